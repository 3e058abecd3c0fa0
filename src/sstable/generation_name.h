// The file name of a generation's Data.db, parsed once at open: its
// layout gates, the base of its sibling component names, and what the
// directory names say. Every step of the open takes it from here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "format/descriptor/version_gate.h"

namespace hx {

// What the file name of Data.db says, parsed once and handed to every step
// of the open.
struct GenerationName {
  VersionGates gates;
  // False for a name that is not Cassandra's: it reads with the default
  // gates and may carry this system's own component headers.
  bool cassandra_named = false;
  // The name without "-Data.db"; none for a non-standard name, which then
  // has no sibling components.
  std::optional<std::string> base;
  // The layout named by the Statistics.db sibling.
  std::optional<VersionGates> statistics_gates;
  // "keyspace.table" from the directory names, when they give one.
  std::optional<std::string> table_name;
  std::uint64_t generation = 0;

  std::optional<std::string> sibling(std::string_view component) const {
    if (!base) return std::nullopt;
    return *base + "-" + std::string(component);
  }
};

// Refuses a Cassandra name of a version this reader does not read (Data.db
// or its Statistics.db sibling); any other name parses, with default gates.
Result<GenerationName> parse_generation_name(const std::string& path);

}  // namespace hx

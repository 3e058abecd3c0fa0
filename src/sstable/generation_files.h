// The files of one generation as TOC.txt lists them: checked for presence
// at open, and stamped (inode, size, modification time) so that a later
// look can tell whether any of them changed since.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace hx {

struct ComponentStamp {
  std::string path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;

  bool operator==(const ComponentStamp&) const = default;
};

// Data.db and, when TOC.txt lies beside it, TOC.txt and every component it
// lists that the reader reads, each stamped. A listed component that is
// missing or cannot be looked at, or a TOC.txt that cannot be read or
// parsed, is an error naming the file: a generation is complete only when
// everything TOC.txt lists is there. The other components TOC.txt may list
// (an index's, parse_toc) are not looked at: nothing here reads them, and
// Cassandra itself reads on without one that is missing.
Result<std::vector<ComponentStamp>> stamp_generation_files(const std::string& data_path);

// Whether a component is among the stamped files (so TOC.txt lists it).
bool stamps_list(const std::vector<ComponentStamp>& stamps, std::string_view component_path);

}  // namespace hx

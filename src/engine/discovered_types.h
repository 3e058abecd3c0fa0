// Column types as a table's SSTable headers declare them, written the way
// CQL writes them, and the user types they carry with their fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "schema/sstable_header.h"
#include "sstable/sstable_reader.h"
#include "types/udt_registry.h"

namespace hx {

struct DiscoveredUdtField {
  std::string name;
  std::string data_type;  // CQL type text
  std::uint64_t position = 0;
  bool nullable = true;
};

struct DiscoveredUdt {
  std::string keyspace;
  std::string name;
  std::vector<DiscoveredUdtField> fields;
};

// The CQL text of a header type text (CQL, or marshal class text holding
// user types), user types by name and nested frozen types written out as
// Cassandra writes them: "map<text, frozen<point>>".
Result<std::string> header_type_to_cql(std::string_view header_type);

// The type text a discovered table schema declares for a header type. A
// non-frozen user type is named as CQL names it from outside its keyspace
// ("ks.address"), so that the CQL type parser reads a user type there, not a
// custom class; every other type keeps the header's text, whose user types
// carry the fields the row decoder needs without a registry.
Result<std::string> schema_type_text(std::string_view header_type, std::string_view keyspace);

// The user types a header type text holds, nested ones included, in the order
// met (each once); `keyspace` is the table's, where Cassandra keeps its types.
Result<std::vector<DiscoveredUdt>> user_types_in(std::string_view header_type, std::string_view keyspace);

// The column types one generation's header declares, for merging the user
// types of a table's generations.
struct DeclaredTypes {
  std::string path;  // the generation's, for messages
  const std::vector<HeaderColumn>* columns = nullptr;
};

// The user types the generations' headers declare, nested ones included,
// each with the longest field list any of them gives, its nested user types
// merged too, under `keyspace` (the table's, where Cassandra keeps its
// types). A user type gains fields at its end and never loses one, so an
// older declaration is the start of a newer one; `generations` come newest
// first, and of declarations of one length the newest names the fields
// (a renamed field keeps its place). Two declarations neither of which is
// the start of the other (a field of another type at one place) cannot both
// be read right: a Schema error names the type and both generations.
Result<UdtRegistry> merged_user_types(const std::vector<DeclaredTypes>& generations, std::string_view keyspace);

// The column types the generations' headers declare, newest generation
// (highest number) first.
std::vector<DeclaredTypes> declared_types_of(const std::vector<std::shared_ptr<const SSTableReader>>& readers);

// The header type text with every user type it holds (nested ones included)
// as `merged` defines it: the text itself when that changes nothing, else
// the class-name text of the merged type.
Result<std::string> merged_type_text(std::string_view header_type, std::string_view keyspace,
                                     const UdtRegistry& merged);

}  // namespace hx

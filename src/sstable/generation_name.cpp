#include "sstable/generation_name.h"

#include "format/descriptor/descriptor.h"
#include "format/descriptor/path_parts.h"
#include "format/descriptor/sstable_paths.h"

namespace hx {

Result<GenerationName> parse_generation_name(const std::string& path) {
  GenerationName name;
  if (auto gates = VersionGates::from_path(path)) {
    name.gates = *gates;
    name.cassandra_named = true;
  } else if (parse_sstable_descriptor(path)) {
    // A name that parses but names a version we don't read is refused; only
    // a name that is not Cassandra's falls back to the default gates.
    return fail(gates.error());
  } else {
    name.gates = VersionGates::default_gates();
  }
  name.base = sstable_base_name(path);
  if (name.base) {
    if (auto g = VersionGates::from_path(sibling_path(path, *name.base + "-Statistics.db"))) {
      name.statistics_gates = *g;
    } else if (g.error().kind() == ErrorKind::UnsupportedVersion) {
      return fail(g.error());
    }
  }
  if (auto names = extract_keyspace_and_table(path)) name.table_name = names->keyspace + "." + names->table;
  name.generation = generation_from_path(path);
  return name;
}

}  // namespace hx

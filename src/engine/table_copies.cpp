#include "engine/table_copies.h"

#include <fmt/format.h>

#include "format/descriptor/sstable_paths.h"
#include "schema/files/schema_file_text.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSnapshotsDir = "snapshots";
constexpr std::string_view kBackupsDir = "backups";

// The table a directory named as Cassandra names a table directory
// (<table>-<32 hex digit id>) holds; none for any other name.
std::optional<std::string> table_of_directory(const fs::path& dir) {
  const std::string name = dir.filename().string();
  // table_name_from_dir names the directory that holds a path: any path
  // inside `dir` names `dir`.
  auto table = table_name_from_dir((dir / kSnapshotsDir).string());
  if (!table || *table == name) return std::nullopt;
  return table;
}

}  // namespace

std::optional<TableCopies> table_copies_of(const fs::path& dir) {
  TableCopies copies;
  fs::path table_dir;
  if (dir.filename() == kBackupsDir) {
    copies.kind = TableCopies::Kind::Backups;
    table_dir = dir.parent_path();
  } else if (dir.parent_path().filename() == kSnapshotsDir) {
    copies.kind = TableCopies::Kind::Snapshot;
    table_dir = dir.parent_path().parent_path();
  } else {
    return std::nullopt;
  }
  auto table = table_of_directory(table_dir);
  const fs::path keyspace_dir = table_dir.parent_path();
  if (!table || keyspace_dir.filename().empty() || keyspace_dir == keyspace_dir.parent_path()) return std::nullopt;
  copies.table = std::move(*table);
  copies.keyspace = keyspace_dir.filename().string();
  copies.data_dir = keyspace_dir.parent_path();
  return copies;
}

std::string table_copies_warning(const fs::path& dir, const TableCopies& copies, std::string_view read_as) {
  const std::string table = copies.keyspace + "." + copies.table;
  return fmt::format(
      "{}: {} of table {}, read here as table {}, not as {}: open {} to read {} as the node has it, or a directory "
      "that holds these files in {}/{}/ to read them as {}",
      path_display(dir), copies.kind == TableCopies::Kind::Snapshot ? "a snapshot" : "the incremental backups", table,
      read_as, table, path_display(copies.data_dir), table, copies.keyspace, copies.table, table);
}

}  // namespace hx

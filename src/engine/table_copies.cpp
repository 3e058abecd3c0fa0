#include "engine/table_copies.h"

#include <fmt/format.h>

#include "cql/select/select_lexer.h"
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

std::string path_list_text(const std::vector<fs::path>& paths) {
  std::string list;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) list += i + 1 == paths.size() ? " and " : ", ";
    list += path_display(paths[i]);
  }
  return list;
}

std::string filed_table_name_text(const FiledTableName& name) {
  if (!name.keyspace) return cql::cql_name_text(name.table);
  return cql::cql_name_text(*name.keyspace) + "." + cql::cql_name_text(name.table);
}

std::string table_copies_warning(const fs::path& dir, const TableCopies& copies, const FiledTableName& read_as,
                                 const std::vector<fs::path>& others, const FiledTableName& alone) {
  const std::string table = filed_table_name_text(FiledTableName{copies.keyspace, copies.table});
  const std::string_view what = copies.kind == TableCopies::Kind::Snapshot ? "a snapshot" : "the incremental backups";
  if (!others.empty()) {
    return fmt::format(
        "{}: {} of table {}, not read here: with the files of {} it would be one table {}, and the files of two "
        "directories are never read as one table; open {} alone to read them as table {}, or {} to read {} as the "
        "node has it",
        path_display(dir), what, table, path_list_text(others), filed_table_name_text(read_as), path_display(dir),
        filed_table_name_text(alone), path_display(copies.data_dir), table);
  }
  return fmt::format(
      "{}: {} of table {}, read here as table {}, not as {}: open {} to read {} as the node has it, or a directory "
      "that holds these files in {}/{}/ to read them as {}",
      path_display(dir), what, table, filed_table_name_text(read_as), table, path_display(copies.data_dir), table,
      copies.keyspace, copies.table, table);
}

}  // namespace hx

/*
 * Recognises a directory of Cassandra's table copies from the names in its path, and words the
 * warning that tells how such copies were read or why they were not. table_copies_of splits the
 * path into tag, table, keyspace and data directory without looking at the disk. Those parts come
 * back inside a CopiesTold, from which table_copies_warning builds one sentence for a lone copy or
 * a combined one for a group. Nothing here keeps state, so the functions can be called in any
 * order.
 */
#include "engine/table_copies.h"

#include <algorithm>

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
  // A name that comes back unchanged had no id to strip, so the directory is not taken for a table
  // directory. Without this test a plain directory that merely contains "backups" would pass as a
  // table.
  if (!table || *table == name) return std::nullopt;
  return table;
}

// Names as a message lists them: "a", "a and b", "a, b and c".
std::string name_list_text(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last name is joined by "and", the ones before it by commas: of three names, index 1 gets
    // ", " and index 2 gets " and ". A single name gets no separator, and an empty list gives an
    // empty text.
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return list;
}

}  // namespace

// Climbs from `dir` one parent at a time: /data/ks/t-<id>/snapshots/s1 gives tag s1, table t,
// keyspace ks and data directory /data. The path must not end in a separator, since its last name
// would then be empty and match nothing.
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
  // The table directory needs a named keyspace directory above it, and that one a parent to serve
  // as data directory. For /t-<id>/backups the keyspace directory would be the root, which has no
  // name, so the answer is none.
  if (!table || keyspace_dir.filename().empty() || keyspace_dir == keyspace_dir.parent_path()) return std::nullopt;
  if (copies.kind == TableCopies::Kind::Snapshot) copies.tag = dir.filename().string();
  copies.table = std::move(*table);
  copies.keyspace = keyspace_dir.filename().string();
  copies.data_dir = keyspace_dir.parent_path();
  return copies;
}

std::string path_list_text(const std::vector<fs::path>& paths) {
  std::vector<std::string> names;
  names.reserve(paths.size());
  for (const fs::path& p : paths) names.push_back(path_display(p));
  return name_list_text(names);
}

std::string filed_table_name_text(const FiledTableName& name) {
  if (!name.keyspace) return cql::cql_name_text(name.table);
  // Each part is quoted on its own, so the dot between them stays outside the quotes and a dot
  // within a name cannot be mistaken for it.
  return cql::cql_name_text(*name.keyspace) + "." + cql::cql_name_text(name.table);
}

namespace {

// The warning of one copies directory alone.
std::string one_copy_warning(const CopiesRead& one, const CopiesTold& told) {
  const TableCopies& copies = one.copies;
  const std::string table = filed_table_name_text(FiledTableName{copies.keyspace, copies.table});
  const std::string_view what = copies.kind == TableCopies::Kind::Snapshot ? "a snapshot" : "the incremental backups";
  // `others` and `alone` are used only in this branch. The sentence has no wording for an empty
  // `others`, so a lone unread copy must come with at least one other directory.
  if (!told.read) {
    return fmt::format(
        "{}: {} of table {}, not read here: with the files of {} it would be one table {}, and the files of two "
        "directories are never read as one table; open {} alone to read them as table {}, or {} to read {} as the "
        "node has it",
        path_display(one.dir), what, table, path_list_text(told.others), filed_table_name_text(one.read_as),
        path_display(one.dir), filed_table_name_text(told.alone), path_display(copies.data_dir), table);
  }
  return fmt::format(
      "{}: {} of table {}, read here as table {}, not as {}: open {} to read {} as the node has it, or a directory "
      "that holds these files in {}/{}/ to read them as {}",
      path_display(one.dir), what, table, filed_table_name_text(one.read_as), table, path_display(copies.data_dir),
      table, copies.keyspace, copies.table, table);
}

}  // namespace

std::string table_copies_warning(const CopiesTold& told) {
  // `copies` must not be empty, as front() is taken here without a check.
  if (told.copies.size() == 1) return one_copy_warning(told.copies.front(), told);
  // Kind, tag and data directory are taken from the first copy and stated for the whole group, so
  // copies that differ in any of these must not be told together.
  const TableCopies& first = told.copies.front().copies;
  const std::string subject = first.kind == TableCopies::Kind::Snapshot
                                  ? fmt::format("The snapshots tagged {}", first.tag)
                                  : std::string("The incremental backups");
  std::vector<std::string> tables;
  std::vector<fs::path> dirs;
  std::vector<std::string> read_as;
  for (const CopiesRead& c : told.copies) {
    std::string table = filed_table_name_text(FiledTableName{c.copies.keyspace, c.copies.table});
    // Two table directories with different ids can give the same table name, which is then listed
    // once, in the order first met. Their directories are both kept, as each is a separate copy.
    if (std::find(tables.begin(), tables.end(), table) == tables.end()) tables.push_back(std::move(table));
    dirs.push_back(c.dir);
    read_as.push_back(path_display(c.dir) + " as " + filed_table_name_text(c.read_as));
  }
  if (!told.read) {
    // The copies may clash among themselves alone, in which case `others` is empty and the phrase
    // is left out.
    const std::string with_others =
        told.others.empty() ? std::string() : " with those of " + path_list_text(told.others);
    // Unread copies are all filed under one table, so the first copy's `read_as` names it for the
    // group.
    return fmt::format(
        "{} of tables {} are not read here: the files of {}{} would be one table {}, and the files of two directories "
        "are never read as one table; open one of these copies alone to read its files as table {}, or {} to read "
        "those tables as the node has them",
        subject, name_list_text(tables), path_list_text(dirs), with_others,
        filed_table_name_text(told.copies.front().read_as), filed_table_name_text(told.alone),
        path_display(first.data_dir));
  }
  return fmt::format(
      "{} of tables {} are read here as tables of their own, not as those tables: {}; open {} to read those tables as "
      "the node has them, or a directory that holds a copy's files in <keyspace>/<table>/ to read them as its table",
      subject, name_list_text(tables), name_list_text(read_as), path_display(first.data_dir));
}

}  // namespace hx

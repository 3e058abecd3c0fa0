#include "engine/unmatched_tables.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>

#include "base/ascii_case.h"
#include "engine/table_copies.h"
#include "schema/files/schema_file_text.h"

namespace hx {
namespace {

// How many tables read without a schema a warning names.
constexpr std::size_t kNamedTables = 10;

// A table of the files filed under a bare name has no keyspace.
std::string name_text(const SSTableKeyspaceTable& table) {
  if (table.keyspace.empty()) return filed_table_name_text(FiledTableName{std::nullopt, table.table});
  return filed_table_name_text(FiledTableName{table.keyspace, table.table});
}

// How the names of a table of the schema and one of the files differ where
// they are likely one table: in the keyspace, in letter case, or both; or
// the files' has no keyspace (it lies in the data directory itself).
struct NameDifference {
  bool keyspace = false;
  bool letter_case = false;
  bool no_keyspace = false;
};

std::optional<NameDifference> likely_same(const SSTableKeyspaceTable& declared, const SSTableKeyspaceTable& filed) {
  if (!ascii_iequals(declared.table, filed.table)) return std::nullopt;
  NameDifference out;
  if (filed.keyspace.empty()) {
    out.no_keyspace = true;
    return out;
  }
  out.keyspace = !ascii_iequals(declared.keyspace, filed.keyspace);
  out.letter_case = declared.table != filed.table || (!out.keyspace && declared.keyspace != filed.keyspace);
  return out;
}

std::string tables_text(const std::vector<const SSTableKeyspaceTable*>& tables) {
  std::string out = tables.size() == 1 ? "table " : "tables ";
  const std::size_t named = std::min(tables.size(), kNamedTables);
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) out += i + 1 == named && named == tables.size() ? " and " : ", ";
    out += name_text(*tables[i]);
  }
  if (named < tables.size()) out += fmt::format(" and {} more", tables.size() - named);
  return out;
}

// The data directory given is the table's directory itself (a writer's
// <keyspace>/<table>/, say), whose generations the walk files by its name
// alone: the directory two levels up reads them by the schema's names,
// when the one above is named as its keyspace.
std::string no_keyspace_cause(const SSTableKeyspaceTable& declared, const SSTableKeyspaceTable& filed,
                              const std::filesystem::path& data_dir) {
  const std::filesystem::path real = canonical_path_or_self(data_dir);
  const std::string keyspace_dir = real.parent_path().filename().string();
  const std::string open = keyspace_dir == declared.keyspace
                               ? fmt::format("open {} (the directory above its keyspace directory)",
                                             path_display(real.parent_path().parent_path()))
                               : fmt::format("open a directory that holds it as {}/{}/", declared.keyspace,
                                             real.filename().string());
  return fmt::format(
      "; the likely cause: {} is a directory of the table's generations itself, and the generations of the directory "
      "given as the path are read as a table of no keyspace, named by it ({}): {} to read them as {}",
      path_display(data_dir), name_text(filed), open, name_text(declared));
}

std::string cause_text(const NameDifference& difference, const SSTableKeyspaceTable& filed) {
  std::vector<std::string> why;
  if (difference.keyspace) {
    why.push_back(
        "a CREATE TABLE that names no keyspace and follows no USE lands in the keyspace of the first qualified CREATE "
        "of its file, else in \"default\"");
  }
  if (difference.letter_case) why.push_back("CQL reads a name not written in double quotes in lower case");
  return fmt::format(
      "; the likely cause: the names differ only in {} ({}): write CREATE TABLE {} to read its files with the schema",
      difference.keyspace && difference.letter_case ? "the keyspace and letter case"
      : difference.keyspace                         ? "the keyspace"
                                                    : "letter case",
      fmt::join(why, "; "), name_text(filed));
}

}  // namespace

std::vector<std::string> unmatched_table_warnings(const std::vector<SSTableKeyspaceTable>& declared_without_files,
                                                  const std::vector<SSTableKeyspaceTable>& read_without_schema,
                                                  const std::filesystem::path& data_dir,
                                                  const std::vector<SSTableKeyspaceTable>& written) {
  std::vector<std::string> out;
  if (read_without_schema.empty()) return out;
  for (const SSTableKeyspaceTable& declared : declared_without_files) {
    std::vector<const SSTableKeyspaceTable*> matching;
    std::optional<NameDifference> difference;
    for (const SSTableKeyspaceTable& filed : read_without_schema) {
      if (auto d = likely_same(declared, filed)) {
        if (!difference) difference = d;
        matching.push_back(&filed);
      }
    }
    const bool is_written = std::find(written.begin(), written.end(), declared) != written.end();
    if (is_written && matching.empty()) continue;
    std::vector<const SSTableKeyspaceTable*> named = matching;
    if (named.empty()) {
      for (const SSTableKeyspaceTable& filed : read_without_schema) named.push_back(&filed);
    }
    out.push_back(fmt::format("Table {} of the schema has no files in {}, while {} of the files {} read without a "
                              "schema{}",
                              name_text(declared), path_display(data_dir), tables_text(named),
                              named.size() == 1 ? "is" : "are",
                              !difference                ? std::string()
                              : difference->no_keyspace ? no_keyspace_cause(declared, *matching.front(), data_dir)
                                                        : cause_text(*difference, *matching.front())));
  }
  return out;
}

}  // namespace hx

// Cassandra's copies of a table's generations, which it keeps inside the
// table's own directory: a snapshot in <table>-<id>/snapshots/<tag>/ (taken
// by `nodetool snapshot`, and before a TRUNCATE or DROP) and incremental
// backups in <table>-<id>/backups/. Neither is the table as the node has it.
//
// A walk from a node's data directory never enters them. A walk from a path
// at or below a table directory (the table or keyspace directory itself, or
// the copy itself given as the data directory) cannot tell them apart from
// tables, and reads them as tables named after their own directories
// (snapshots.<tag>, backups, <tag>): the generations are read, but never as
// the table they copy, nor with another directory's files as one table
// (the snapshots of one tag of two tables, walked from the keyspace
// directory: that table is not read). What is found is said, never changed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hx {

struct TableCopies {
  enum class Kind { Snapshot, Backups };
  Kind kind = Kind::Snapshot;
  std::string tag;       // a snapshot's directory name (the tag it was taken with); empty for backups
  std::string keyspace;  // the name of the directory that holds the table directory
  std::string table;     // the table directory's name without its id
  // The data directory the node reads the table from: the one that holds
  // the keyspace directory.
  std::filesystem::path data_dir;
};

// Which copies `dir` (an absolute path, links resolved) holds, told by its
// names alone: a directory whose parent is "snapshots", or one named
// "backups", inside a directory named as Cassandra names a table's
// (<table>-<32 hex digit id>) that lies inside a keyspace directory. None
// for anything else.
std::optional<TableCopies> table_copies_of(const std::filesystem::path& dir);

// A table name the walk files generations under ("ks.t" from a path, or a
// bare "t") as a statement names it: each part written as CQL must write it
// (`"t-<id>".backups`, `"dropped-1760000000000-t"`).
struct FiledTableName {
  std::optional<std::string> keyspace;
  std::string table;
};
std::string filed_table_name_text(const FiledTableName& name);

// Paths as a message lists them: "a", "a and b", "a, b and c".
std::string path_list_text(const std::vector<std::filesystem::path>& paths);

// One copies directory a walk reads generations from.
struct CopiesRead {
  std::filesystem::path dir;  // links resolved, as warnings name it
  TableCopies copies;
  FiledTableName read_as;  // the table the walk files its generations under
};

// Copies of one kind (one snapshot tag, or the backups) of the tables of one
// data directory, told in one warning: each read as a table of its own, or
// none read, their generations (with those of `others`) filed under one
// table, which is not read.
struct CopiesTold {
  std::vector<CopiesRead> copies;  // at least one, in path order
  bool read = true;
  std::vector<std::filesystem::path> others;  // when not read: the other directories filed under that table
  FiledTableName alone;  // when not read: the table one of the copies opened alone reads as
};

// What an open or a refresh says of copies whose generations it reads:
// what they copy, the table each is read as, and the directory to open to
// read the tables, or how to read the copies as them; copies not read are
// said to be so, with what reads each alone. The text grows with the
// copies told, never with the square of them.
std::string table_copies_warning(const CopiesTold& told);

}  // namespace hx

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
// the table they copy. What is found is said, never changed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hx {

struct TableCopies {
  enum class Kind { Snapshot, Backups };
  Kind kind = Kind::Snapshot;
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

// What an open or a refresh says of copies `dir` whose generations it reads
// as table `read_as`: what they copy, and the directory to open to read
// that table, or how to read the copies as it.
std::string table_copies_warning(const std::filesystem::path& dir, const TableCopies& copies, std::string_view read_as);

}  // namespace hx

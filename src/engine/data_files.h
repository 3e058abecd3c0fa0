// Finding the generations of a data directory and the table each belongs to.
//
// A generation is found through its Data.db file. Cassandra lays a data
// directory out as <data>/<keyspace>/<table>-<32 hex id>/<version>-<n>-<format>-Data.db;
// nothing here requires that layout, other layouts just give other keys.
// The table name of a directory follows the one rule of table_name_from_dir:
// only a trailing "-" plus exactly 32 hexadecimal digits is an id.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "os/platform.h"

namespace hx {

// How many directory levels below the data directory the walk descends:
// keyspace, table, and one level inside a table directory (Cassandra's
// backups/). Snapshots lie deeper and are not part of the live set.
inline constexpr unsigned kDataFileWalkDepth = 3;

// A Data.db file name: at least "-Data.db" long, and not an AppleDouble
// "._" companion that macOS leaves beside copied files.
bool is_data_file_name(std::string_view name);

// Every Data.db path below `dir`, in listing order, depth first (a
// subdirectory's files appear where the subdirectory was met). A directory
// that cannot be listed contributes nothing; an error while reading a
// listing that did open fails the walk. Symbolic links to directories are
// not followed; a link named like a data file is collected like a file.
Result<std::vector<std::filesystem::path>> discover_data_files(const PlatformFs& fs, const std::filesystem::path& dir,
                                                               unsigned depth = kDataFileWalkDepth);

// The Data.db paths directly inside each table directory, directories in
// the order given. A missing or unlistable directory is skipped; an error
// while reading a listing that did open fails the call.
Result<std::vector<std::filesystem::path>> list_table_dir_data_files(const PlatformFs& fs,
                                                                     const std::vector<std::filesystem::path>& dirs);

struct SSTableKeyspaceTable {
  std::string keyspace;
  std::string table;
  bool operator==(const SSTableKeyspaceTable&) const = default;
};

// Keyspace and table of a Data.db path: the table from the directory that
// holds the file, the keyspace from the directory above it; none when
// either directory has no usable name.
std::optional<SSTableKeyspaceTable> sstable_keyspace_table(std::string_view path);

// "keyspace.table" of a path, else the bare table name, else none.
std::optional<std::string> sstable_table_key(std::string_view path);

// The key a data directory walk files a generation under. A table named
// like the data directory itself (`excluded`) is the data directory, not a
// table: then the reader's own table name (`fallback`) is used unless it
// is empty or the placeholder "test_table".
std::optional<std::string> check_sstable_table_key(std::string_view path, std::string_view excluded,
                                                   std::string_view fallback);

// The canonical absolute path (links, "." and ".." resolved), or the path
// unchanged when it cannot be resolved (a dangling link, a vanished file).
std::filesystem::path canonical_path_or_self(const std::filesystem::path& path);

}  // namespace hx

// Finding the generations of a data directory and the table each belongs to.
//
// A generation is found through its Data.db file and published by its
// TOC.txt, unless a transaction log of Cassandra's beside it marks it as an
// operation's leftover (engine/transaction_logs.h). Cassandra lays a data
// directory out as <data>/<keyspace>/<table>-<32 hex id>/<version>-<n>-<format>-Data.db;
// nothing here requires that layout, other layouts just give other keys.
// The table name of a directory follows the one rule of table_name_from_dir:
// only a trailing "-" plus exactly 32 hexadecimal digits is an id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/table_copies.h"
#include "engine/transaction_logs.h"
#include "os/directory.h"
#include "os/platform.h"

namespace hx {

// How many directory levels below the data directory the walk descends:
// keyspace, table, and one level inside a table directory. The copies
// Cassandra keeps in a table directory, backups/ and snapshots/, are not
// part of the live set and are never walked.
inline constexpr unsigned kDataFileWalkDepth = 3;

// A Data.db file name: at least "-Data.db" long, and not an AppleDouble
// "._" companion that macOS leaves beside copied files.
bool is_data_file_name(std::string_view name);

// Cassandra's own keyspaces (system, system_schema, system_auth, ...) hold
// no user tables, and their layouts differ between versions: a directory
// directly below the data directory whose name begins with this is never
// read, whether schema files are given or not.
inline constexpr std::string_view kSystemKeyspacePrefix = "system";

// What a query of a table the set does not hold is told, in Cassandra's
// words ("table ks.t does not exist"); for a table of such a keyspace, that
// those are not read.
std::string missing_table_message(std::string_view table);

// One table directory (a directory two levels below the data directory).
struct TableDirectory {
  std::string full_name;  // keyspace + "." + table
  std::string keyspace;
  std::string table;  // the directory name without a trailing "-<32 hex id>"
  std::filesystem::path path;
  std::uint64_t data_file_count = 0;  // Data.db files directly inside, complete or not

  bool operator==(const TableDirectory&) const = default;
};

struct DataDirectoryScanOptions {
  // When given, only generations whose directory path contains it
  // (case-sensitively) are taken; keyspaces and tables are still reported
  // whole.
  std::optional<std::string> table_filter;
};

// A directory a walk met but could not list.
struct UnlistedDirectory {
  std::filesystem::path path;  // as the walk reached it
  Error error;                 // the failure, naming the directory
};

// A directory a walk listed, held open: the files of its generations are
// opened from it (ScopedDirectoryPin), so a generation is read from the
// directory whose listing found it, whatever has been put in its place
// since (another directory swapped in, a file, a link).
struct ListedDirectory {
  DirHandle handle;
  std::filesystem::path path;  // its canonical path, as the walk resolved it
};

// Where a walk found one of its `data_files`.
struct DataFilePlace {
  std::shared_ptr<const ListedDirectory> dir;
  // The Data.db's canonical path: in the held directory's, or where a link
  // there leads.
  std::filesystem::path canonical;
  // The files of its generation that the directory's listing met: a
  // second look that finds fewer of them finds the generation being
  // removed.
  std::vector<std::string> files;
};

// What one walk of a data directory found.
struct DataDirectoryScan {
  // Directories directly below the data directory, listing order (those
  // links lead to after the others).
  std::vector<std::string> keyspaces;
  std::vector<std::string> table_names;  // full names of `tables`
  std::vector<TableDirectory> tables;    // keyspace by keyspace, listing order, linked ones last
  // The Data.db of every complete generation the filter lets through, in
  // listing order, depth first (through links last).
  std::vector<std::filesystem::path> data_files;
  // Where each of `data_files` was found, in their order.
  std::vector<DataFilePlace> places;
  // Every directory the walk listed, by the path it reached it by (as
  // given, links followed as the walk followed them): a table whose
  // directory is not among them is gone from its directory's listing.
  std::vector<std::filesystem::path> listed;
  // The identity of each of `listed`, in their order: the directory the
  // walk held and read at that path, and which the path still led to once
  // the walk was over.
  std::vector<FileIdentity> listed_identities;
  std::uint64_t data_file_count = 0;  // every Data.db met, complete or not
  // Generations left out because no TOC.txt lies beside their Data.db
  // (unpublished_generation_warning, naming their files), directories that
  // could not be listed, each naming the path, tables' snapshots of one tag
  // or backups whose generations are read as tables of their own, or not
  // read where another directory's would be the same table, one warning for
  // each kind (table_copies_warning), transaction logs whose records of
  // another path were taken as their directory's (engine/transaction_logs.h),
  // and directories met again through a link, not read again.
  std::vector<std::string> warnings;
  // Transaction logs the walk cannot follow: the table of each one's
  // directory is refused with its error, as Cassandra refuses to list it.
  std::vector<RefusedTransactionLog> refused_logs;
  // The directories below the data directory that are there but could not
  // be listed (no permission, an I/O error, a link that cannot be followed),
  // each also named by a warning, links to directories that lead nowhere
  // now (passed over without a warning), and the data directory itself when
  // it is not there: what they hold is unknown, not nothing. A directory
  // gone by the time the walk lists it (removed after the listing that met
  // it) is none of these, and no warning: it holds nothing now.
  std::vector<UnlistedDirectory> unlisted;
};

// The one walk of a data directory, for the open with schema files and
// without. It descends kDataFileWalkDepth levels, never into a Cassandra
// system keyspace, and never into the backups/ or snapshots/ of a table
// directory (one two levels below it). A directory its parent's listing
// meets is read as what that listing names it, whatever else leads to it
// (one directory mounted at two names is read under each). A link to a
// directory is walked as the directory it leads to (a keyspace or table
// directory an operator moved to another disk), its generations filed by
// the link's name, once the tree's own directories are walked (links in
// the order of their paths); what links lead to is read once, known by its
// identity (device and inode): a directory the walk has read already, met
// again through a link (a loop, a second link to one directory), is not
// read again, and a warning names it and where it was read. A link that
// leads nowhere (to nothing, round a loop of links) is passed over, and one
// that cannot be followed for another reason is named as a directory that
// cannot be listed is. Walked from elsewhere (the data
// directory a keyspace or table directory, or a copy itself), such a copy's
// generations are read, the copies of one kind told by one warning
// (table_copies_warning).
// A generation is complete when its TOC.txt
// exists: a Data.db without one (a generation still being copied, or one
// that lost its TOC.txt) is skipped with a warning naming its files and
// never read; a TOC.txt whose
// Data.db is missing is taken as a generation (its open fails, naming the
// missing file); whether the other components TOC.txt lists are all there
// is the open's check, whose error is the generation's. A generation a
// transaction log in its directory marks as a leftover is not taken, and
// nothing is said of it, whatever files it has left; a log that cannot be
// followed is taken as refused (`refused_logs`), and no generation of its
// directory with it. A missing data
// directory holds nothing (`unlisted` names it), one that cannot be listed
// fails the walk; a directory below it that cannot be listed contributes
// nothing but a warning and its place in `unlisted`; an error while reading
// a listing that did open fails the walk, naming the directory. Each
// directory is opened once, from the one above it, and everything in it
// looked up through that descriptor (held in `places` for the opens that
// follow).
//
// The walk is checked once it is over, before anything is taken from it:
// every directory it read must still be where it read it, its path (as
// given, links followed as the walk followed them) leading to the
// directory it listed (the same device and inode), and what a link led to
// must not lie, under a name the walk reads there, in a directory the walk
// listed without reading it (the listing is stale: it was renamed in
// since, or away and back). A directory gone from its path by then
// (nothing of its name in the directory above it, or a file in its place:
// renamed away or removed) is gone, and what the walk read from it is not
// taken, as a walk started then would not meet it; so is a directory a
// listing met that is gone so when the walk opens or lists it, unless a
// directory stands at its path again once the walk is over. Anything else
// has changed under the walk: another directory at a path it read, a link
// there that leads nowhere (what it holds is unknown), a directory back
// where one was gone, a link where a listing met a directory (never
// followed: it could lead anywhere). A walk that finds a change is thrown away and
// done again, 5 times at most with a short pause between; when none finds
// the tree steady, the walk fails with an Io error naming the directory
// that kept changing and how the last walk found it changed. A tree that
// stands still, or only loses directories (a node writing and compacting
// generations, snapshots taken and cleared), is walked once.
Result<DataDirectoryScan> scan_data_directory(const PlatformFs& fs, const std::filesystem::path& data_dir,
                                              const DataDirectoryScanOptions& options = {});

// Whether a walk of `data_dir` meets the directory `dir` (which need not
// exist yet) and reads the generations it holds: `dir` lies at most
// kDataFileWalkDepth levels below `data_dir` (or is it), both made
// canonical, through names the walk descends into (none hidden, no system
// keyspace, no table's backups/ or snapshots/). A directory reached only
// through a link inside `data_dir` is not seen.
bool walk_reaches(const std::filesystem::path& data_dir, const std::filesystem::path& dir);

// The names a walk of `data_dir` files the generations of `dir` under, when
// it reaches them (walk_reaches): a directory below the data directory by
// its own name and that of the directory above it, but one below the data
// directory itself by the data directory's name as given (a keyspace
// directory given as the path, or a link to one), and the data directory's
// own generations by their directory's name alone, with no keyspace.
std::optional<FiledTableName> walk_files_as(const std::filesystem::path& data_dir, const std::filesystem::path& dir);

// Whether `entry` (a Data.db, or a refused transaction log) is among what a
// walk of its own directory takes now: false once a writer has retired the
// generation (its TOC.txt removed, or a log marking it as a leftover) or
// completed the log.
Result<bool> listed_now(const PlatformFs& fs, const std::filesystem::path& entry,
                        const DataDirectoryScanOptions& options = {});

// How the directories one table's generations were found in stand to each
// other. A keyspace directory's <table>/ (as a writer names its table's
// directory) and <table>-<32 hex digit id>/ (as Cassandra names it) hold one
// table, read as one; two of its directories with two different ids hold
// the files of two tables of one name (a table dropped and created again);
// any other directories the walk files under one table (two tables'
// snapshots of one tag, directories of one name in two keyspace
// directories) hold other tables' files. A table's snapshot or backups are
// never one table with anything.
enum class TableDirectories { OneTable, TwoIds, Unrelated };
TableDirectories table_directories_kind(const std::vector<std::filesystem::path>& dirs);

// The directories reads take the table of `table_dir` (a writer's
// <keyspace>/<table>/) from: `table_dir` itself first (whether it exists or
// not), then those of its keyspace directory named <table>-<32 hex digit
// id>/, as Cassandra names the table's, in listing order, a link to a
// directory among them (the walk reads it where it leads; one that leads
// nowhere is none). An error naming the keyspace directory when it is there
// but cannot be listed, or a link there that cannot be followed for another
// reason than leading nowhere (an I/O error).
Result<std::vector<std::filesystem::path>> table_directories(const PlatformFs& fs,
                                                             const std::filesystem::path& table_dir);

// What every open and refresh that meets a generation without its TOC.txt
// says about it (read-only and writable, the same text): the generation
// `base` of `dir` is not read, and the files of it that are there, which
// are left as they are.
std::string unpublished_generation_warning(const std::filesystem::path& dir, std::string_view base,
                                           std::vector<std::string> files);

// The names of `names` that are files of the generation `base` ("nb-5-big":
// base, a "-", a component), in their order.
std::vector<std::string> files_of_generation(const std::vector<std::string>& names, std::string_view base);

// Whether `path` is `dir` or lies below it, name by name, as spelled.
bool at_or_below(const std::filesystem::path& path, const std::filesystem::path& dir);

// The next entry of a listing of `dir`, none at its end; a failure to read
// the listing is an error naming the directory.
Result<std::optional<DirEntry>> next_listed_entry(DirStream& listing, const std::filesystem::path& dir);

// The TOC.txt path beside a Data.db path.
std::filesystem::path toc_path_of(const std::filesystem::path& data_file);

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

// check_sstable_table_key's table as a keyspace and a table, or a bare table
// (keyspace none).
std::optional<FiledTableName> filed_table_name(std::string_view path, std::string_view excluded,
                                               std::string_view fallback);
// The key of such a name: "keyspace.table", or the bare table.
std::string filed_table_key(const FiledTableName& name);

// The data directory's own name (its last component when that is an
// ordinary name, else empty), which the walk's keys never take for a table.
std::string data_directory_own_name(const std::filesystem::path& data_dir);

// The canonical absolute path (links, "." and ".." resolved), or the path
// unchanged when it cannot be resolved (a dangling link, a vanished file).
std::filesystem::path canonical_path_or_self(const std::filesystem::path& path);

}  // namespace hx

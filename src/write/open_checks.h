// What a writable open checks of the write directory before it changes
// anything there (makes data/ or wal/, takes the lock, sweeps what an
// interrupted flush or compaction left, rewrites the log): an open these
// checks refuse leaves the directory as it found it.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "base/error.h"
#include "write/write_engine.h"

namespace hx::write {

// The writer's <keyspace>/ and <keyspace>/<table>/ in data/, where they are
// there, are directories of the write directory: a link there is refused,
// naming it, as generations written through it would lie outside the write
// directory, and its sweeps would reach there. With `files_too`, anything
// else there that is no directory is refused too, as every flush would
// refuse it (the open asks that once it holds the lock: an open of a write
// directory another writer holds is told so first); without, nothing below
// it is looked at.
Status check_own_directories(const WriteEngineConfig& config, bool files_too);

// The table's directories in data/ and the generations they hold, against
// what the writer will write there:
//   - <keyspace>/ and <keyspace>/<table>/ are the writer's own, directories
//     of the write directory: a link there is refused, naming it
//     (check_own_directories);
//   - two <table>-<id>/ beside them with two different ids, both holding
//     generations, are two tables of that name, which every read refuses:
//     refused, naming both, as no write to the table could be read;
//   - every published generation of the table's directories was written
//     under the writer's partitioner (Murmur3Partitioner), or the first
//     flush would leave generations of two partitioners, which no read
//     merges: refused, naming the generation and both partitioners;
//   - the schema must agree with every published generation of the table's
//     directories (check_schema_against_generation), or a flush would write
//     its types beside theirs. Those in `checked` are passed over (a second
//     check after the sweeps opens only what is new); each one checked is
//     added. A generation a retirement record retires, or one that does not
//     open (the read side's to report), is not checked.
// Nothing is written, removed or made.
Status check_table_files(const WriteEngineConfig& config, std::set<std::filesystem::path>& checked);

// "write table <keyspace>.<table> into <its directory>": what a refused
// open says it refuses ("Refusing to <this>: ...").
std::string write_action(const WriteEngineConfig& config);

// The write directory, and every directory on its path, leads somewhere: a
// link among them to a directory that does not exist (a disk not mounted) is
// refused, naming the link and the missing directory its links end at. The
// open makes no directory through a link (the writes belong where it leads,
// once it leads somewhere), and the cause is the missing directory, not the
// link's name being taken. Nothing is written, removed or made.
Status check_write_directory(const WriteEngineConfig& config);

// The write directory's data/, where it is there, is a directory of its
// own: a link there is refused, naming it and saying to link the write
// directory itself instead (which the engine resolves once and holds), as
// nothing is written through a link below the write directory. Nothing is
// written, removed or made.
Status check_data_directory(const WriteEngineConfig& config);

}  // namespace hx::write

// What the transaction logs Cassandra keeps in a table directory say about
// its generations, read as Cassandra's own directory listing reads them
// (format/descriptor/transaction_log.h has the file).
//
// A node retiring a compaction's inputs deletes their files one by one
// (Data.db first) after the log records COMMIT, and the log last; a
// compaction under way has written its output's files before COMMIT. In
// either window the directory holds generations that are not (or not yet)
// part of the table: Cassandra's listing takes them for leftovers, and so
// does the walk here:
// - after COMMIT, the generations the log REMOVEs;
// - after ABORT, or while neither is written and every generation it
//   removes is still whole, the generations it ADDs;
// - neither written while a generation it removes has lost files: a state
//   Cassandra refuses to list the directory in ("inconsistent disk state"),
//   after reading the log once more; refused here the same way.
// A log Cassandra's verification fails (a line that does not parse or whose
// checksum is wrong before the last line, a record repeated or after the
// last, a torn last line while a generation it removes has lost files, text
// that is not UTF-8) stops a node from starting; the table is refused with
// it here, never read without the log.
//
// Records name generations by the absolute path the node wrote them at.
// A node's listing takes only the records whose path lies in the directory
// it lists, both made canonical, so a record may name it through a link (a
// node with several data directories keeps a transaction's log in each of
// them, each with every record); the others say nothing of it, nor does a
// path that is not absolute. A table directory copied elsewhere (a backup,
// another machine, a test) keeps its logs with the node's paths: a record
// whose last directory has this directory's name, or this name and a table
// id (the node's <table>-<id>/ copied as <table>/), and whose generation
// has files here, is taken as this directory's too, and the log is told in
// `warnings`. A record is matched to the files by its
// last part, the generations' common file name prefix, as the node matches
// it. The update time a REMOVE record keeps (the newest modification time
// of the files), which Cassandra checks before it deletes anything, is not
// compared: copies do not keep modification times, and nothing is deleted
// here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "os/platform.h"

namespace hx {

// A log too large for any operation Cassandra runs (a line a generation).
inline constexpr std::uint64_t kMaxTransactionLogSize = std::uint64_t{64} << 20;

// A log that cannot be followed, and why: its directory's table is refused
// with the error.
struct RefusedTransactionLog {
  std::filesystem::path log;
  Error error;
};

struct DirectoryTransactions {
  // The file name prefixes ("oa-1-big-") of the generations the logs mark
  // as leftovers, sorted, each once; every file that begins with one is a
  // leftover.
  std::vector<std::string> leftover_prefixes;
  std::vector<RefusedTransactionLog> refused;
  // Logs whose records of another directory were taken as this one's, each
  // naming the log and where it was written.
  std::vector<std::string> warnings;

  bool leftover(std::string_view file_name) const;
};

// Reads the transaction logs of `dir`, listed anew (after `files`, as
// Cassandra lists them: a log outlives the files it names). `files` are the
// names of the directory's files from the listing before (not its
// directories), in any order. A directory that vanished holds no logs; a log
// that vanished says nothing. An error reading the listing fails, naming
// the directory.
Result<DirectoryTransactions> read_transaction_logs(const PlatformFs& fs, const std::filesystem::path& dir,
                                                    std::vector<std::string> files);

// The file name prefixes ("nb-3-big-") the records of the transaction logs
// in `dir` name, sorted, each once: every record that names one, whatever
// path it was written with and whether or not the log can be followed. A
// writer numbering a new generation there passes over each: a record the
// walk follows would hide it. A missing directory holds none; a log that
// vanished names none, one that is not UTF-8 text none (the walk refuses
// it). An error for a listing or a log that cannot be read, naming it.
Result<std::vector<std::string>> logged_file_prefixes(const PlatformFs& fs, const std::filesystem::path& dir);

}  // namespace hx

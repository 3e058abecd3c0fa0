// Cassandra's transaction logs: the file a node keeps in a table directory
// while an operation (a flush, a compaction, a stream, ...) adds generations
// to it or removes them, and until the files it retires are gone.
//
// File name: "<version>_txn_<operation>_<id>.log" for big generations
// ("nb_txn_compaction_<uuid>.log", "oa_txn_flush_<uuid>.log"; the version is
// the node's newest big version), and from Cassandra 5.0
// "<format>-<version>_txn_<operation>_<id>.log" for others
// ("bti-da_txn_compaction_<uuid>.log").
//
// Content: one record a line, appended and synced one at a time,
//   ADD:[<path>,<update time>,<file count>][<checksum>]     a generation the operation writes
//   REMOVE:[<path>,<update time>,<file count>][<checksum>]  a generation it retires
//   COMMIT:[,0,0][<checksum>]  or  ABORT:[,0,0][<checksum>] last
// <path> is the absolute path of the generation's files up to their
// component name ("/var/lib/cassandra/data/ks/t-<id>/oa-5-big-"); the update
// time is the newest modification time of the files in milliseconds (kept
// for REMOVE only, 0 otherwise), the file count how many files it had. The
// checksum is the CRC-32 of the path's UTF-8 bytes, the type's upper-case
// name, then the update time's low and high 32 bits and the file count, each
// big-endian, of the record as Cassandra keeps it (no path, time or count
// for COMMIT and ABORT, no time for ADD), in decimal.
//
// After COMMIT, the REMOVE generations are leftovers being deleted; after
// ABORT, or while neither is written, the ADD generations are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace hx {

// Whether a file name is a transaction log's, as Cassandra 5.0 matches it
// (which takes every name Cassandra 4.1 writes).
bool is_transaction_log_name(std::string_view name);

enum class TransactionRecordType { Add, Remove, Commit, Abort };

struct TransactionRecord {
  int line = 0;  // 1-based
  // None for a line Cassandra cannot parse; `problem` says why.
  std::optional<TransactionRecordType> type;
  // ADD and REMOVE: the generation's path as the node wrote it, and its last
  // part, the file name prefix every file of the generation begins with
  // ("oa-5-big-"). Empty for COMMIT and ABORT.
  std::string path;
  std::string file_prefix;
  std::int64_t update_time = 0;  // REMOVE only
  std::int32_t file_count = 0;   // ADD and REMOVE only
  // Why Cassandra takes the record as invalid: unparsable, or a checksum
  // that does not match; empty for a valid record.
  std::string problem;

  bool valid() const { return problem.empty(); }
  bool final() const {
    return type == TransactionRecordType::Commit || type == TransactionRecordType::Abort;
  }
};

struct TransactionLog {
  std::vector<TransactionRecord> records;
  // What makes Cassandra stop reading the log before it looks at any file:
  // a record written twice, or a record after COMMIT or ABORT. Empty when
  // there is none.
  std::string damage;
};

// The records of a log's text, read as Cassandra reads them (its lines as
// Files.readAllLines splits them). A line that does not parse, or whose
// checksum does not match, is a record with its problem; a record repeated
// or one after the final record stops the reading with `damage`. Corruption
// for text that is not UTF-8, which Cassandra cannot read at all.
Result<TransactionLog> parse_transaction_log(std::string_view text);

// The text of one record as Cassandra writes it (without its line end), for
// tests and tools.
std::string transaction_record_text(TransactionRecordType type, std::string_view path, std::int64_t update_time,
                                    std::int32_t file_count);

}  // namespace hx

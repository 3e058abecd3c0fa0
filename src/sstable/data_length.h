// Data.db's length against what the other components of its generation
// record of it, checked at open from the file's size alone (no byte of
// Data.db is read). A Data.db cut short (a copy that stopped, a full disk)
// would otherwise open and fail only when a read reaches the missing part,
// or, cut between two partitions, read as a shorter table; one longer than
// its components describe holds bytes no read would reach.
//
// Only what is proven is refused:
// - Statistics.db's partition-size histogram counts every partition in a
//   bucket whose bounds hold its size, so the data (uncompressed) lies
//   between the sums of the bounds. A partition past the last bucket lifts
//   the upper bound.
// - CRC.db holds one checksum per chunk of an uncompressed Data.db, and
//   maybe one more, of no bytes (00000000): Cassandra's writer adds a chunk
//   of nothing when it is synced again after its last data was written, as
//   the output of a compaction, an upgrade or a scrub is when it is opened
//   early.
// - CompressionInfo.db lists the chunks of a compressed Data.db: they hold
//   the uncompressed length it records, maybe followed by one chunk of
//   nothing (as above); the last one starts inside the file and runs to its
//   end, with a checksum of 4 bytes and at least one byte of payload when it
//   holds data, and at most the largest span a compressor makes of a chunk,
//   or of no bytes for a chunk of nothing.
// A cut inside the last chunk or the last partition that leaves these
// bounds is found by the checksum of the read that reaches it.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "sstable/generation_name.h"
#include "sstable/sstable_reader.h"

namespace hx {

// Data.db (`data_length` bytes at `data_path`) against CRC.db at
// `crc_path`, holding `checksums` checksums of `chunk_size`-byte chunks,
// the last of them `last_checksum` (unread when there are none).
// Corruption naming both files, the length found and the one expected.
Status check_length_against_crc(std::string_view data_path, std::uint64_t data_length, std::string_view crc_path,
                                std::uint64_t checksums, std::uint32_t chunk_size, std::uint32_t last_checksum);

// Data.db against CompressionInfo.db and, for a generation Cassandra's
// scheme names whose data starts at the file's start, Statistics.db.
// Corruption naming the files, the length found and the one expected.
Status check_data_length(const SSTableParts& r, const GenerationName& name);

}  // namespace hx

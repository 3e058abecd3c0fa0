// Sequential block reads of Data.db: `read_chunk` hands out the next block
// of a generation, verified.
//
//   compressed generation:   the next chunk (payload + u32 BE CRC-32 of the
//                            payload), with its CRC-32 checked and removed;
//                            the caller decompresses it
//   uncompressed generation: a run of bytes from the current position,
//                            checked against CRC.db chunk by chunk
//   block entries:           blocks of u32 BE size | u32 BE CRC-32 (0: none)
//                            | data, at most 64 MiB each
//
// Every step locks the shared data source only for its own duration, so a
// call assumes that no other holder moves the position in between.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "format/compression/compression_info.h"
#include "format/compression/crc.h"
#include "os/read_at.h"
#include "sstable/data_source.h"
#include "sstable/sstable_reader.h"
#include "types/named_enums.h"

namespace hx {

// Largest block of block entries (64 MiB, inclusive).
inline constexpr std::uint32_t kMaxLegacyBlockSize = 67108864;
// Bytes of the header of a block of entries.
inline constexpr size_t kLegacyBlockHeaderSize = 8;
// Read length of an uncompressed block without CRC.db, and the least of one
// with it.
inline constexpr std::uint64_t kUncompressedBlockSize = 65536;

// The next block, nothing at the end of the data, or an error. `cursor` is
// the index of the next compressed chunk; it moves by one per verified chunk.
// Compressed chunks are read through `chunks` (positional reads of the same
// Data.db; needed only with `compression`) by ChunkReader's own read, so a
// damaged chunk is the Corruption of chunk_corruption naming `data_path`, and
// a failed read the same Io error, whichever route reads it.
Result<std::optional<std::vector<std::uint8_t>>> read_chunk(SharedDataSource& source, const ReadAt* chunks,
                                                            std::string_view data_path, SSTableVersion version,
                                                            const ReaderTuning& settings,
                                                            const CompressionInfo* compression,
                                                            const ChunkChecksums* checksums,
                                                            std::atomic<std::uint64_t>& cursor);

// The same over an opened reader's own data source and components.
Result<std::optional<std::vector<std::uint8_t>>> read_chunk(const SSTableReader& reader,
                                                            std::atomic<std::uint64_t>& cursor);

// The next block from the current position, verified against CRC.db when
// given: one CRC.db-aligned run of at least 64 KiB, or 64 KiB without CRC.db.
Result<std::optional<std::vector<std::uint8_t>>> read_uncompressed_verified(SharedDataSource& source,
                                                                            const ReaderTuning& settings,
                                                                            const ChunkChecksums* checksums);

// Appends Data.db bytes [from, to) to `out`.
Status complete_crc_chunk(SharedDataSource& source, std::uint64_t from, std::uint64_t to,
                          std::vector<std::uint8_t>& out);

// Exactly `total` bytes from the current position, read in pieces.
Result<std::vector<std::uint8_t>> read_exact_yielding(SharedDataSource& source, std::uint64_t total,
                                                      std::uint64_t piece_size);

// True when the three low-order bytes of a block size are printable ASCII:
// a sign of a read that is not aligned on a block header.
bool looks_like_ascii(std::uint32_t block_size);

// An Io error "{context}: {inner}" keeping the inner error's OS error.
Error io_error_with_context(std::string_view context, const Error& inner);

}  // namespace hx

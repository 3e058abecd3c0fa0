// Decompression of one Data.db chunk payload (checksum already removed).
//
// Payloads by algorithm:
//   None     the bytes themselves
//   Lz4      u32 little-endian uncompressed length, then one LZ4 block
//   Snappy   one Snappy raw block (varint length, then the elements)
//   Deflate  one zlib stream (header, Deflate data, verified Adler-32)
//   Zstd     Zstandard frames, decoded to the end of the payload
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "format/compression/compression_algorithm.h"

namespace hx {

// Largest decompressed chunk: a chunk announcing or producing more is
// refused before (LZ4, Snappy) or while (Deflate, Zstd) it is decoded.
inline constexpr std::uint64_t kMaxDecompressedChunk = 134217728;  // 128 MiB

// Storage errors on malformed data or output over the limit.
Result<std::vector<std::uint8_t>> decompress_chunk(CompressionAlgorithm algorithm,
                                                   std::span<const std::uint8_t> payload);

// Decodes the leading bytes of a chunk whose uncompressed length is
// out.size() into `out`, stopping once the first min(want, out.size()) are
// there where the codec can stop early (LZ4, Deflate, Zstd; Snappy decodes
// the whole chunk). A reader that needs only the start of a chunk spares
// itself decoding the rest; what it gets must not pass for the whole chunk.
// With want >= out.size() the whole payload is decoded, as decompress_chunk
// would. A payload that holds fewer bytes than asked for, or (decoded whole)
// more or fewer than out.size(), is Corruption; malformed data Storage.
Status decompress_chunk_prefix(CompressionAlgorithm algorithm, std::span<const std::uint8_t> payload,
                               std::span<std::uint8_t> out, size_t want);

}  // namespace hx

// Test helpers (with test_support's TempDir, read_file and write_file): a
// builder of compressed Data.db + CompressionInfo.db pairs laid out as
// Cassandra writes them (payload, then big-endian CRC-32 of the payload).
// Header-only so the benchmarks can include it too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <lz4.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

#include "format/compression/compression_algorithm.h"
#include "../test_support/file_bytes.h"
#include "../test_support/temp_dir.h"

namespace hx::testing {

using Bytes = std::vector<std::uint8_t>;

using test::read_file;
using test::TempDir;
using test::write_file;

// High byte first: 0x1234 is appended as 12 34.
inline void put_be16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
inline void put_be32(Bytes& out, std::uint32_t v) {
  // The shift count has to be signed, or `s >= 0` would hold forever after the last byte.
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void put_be64(Bytes& out, std::uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
// Writes a 16-bit byte count, then the bytes with no terminator: "LZ4" becomes 00 03 4C 5A 34. The
// string must not exceed 65535 bytes, the most the prefix can express.
inline void put_utf(Bytes& out, const std::string& s) {
  put_be16(out, static_cast<std::uint16_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

inline std::uint32_t crc32_of(const Bytes& b) {
  // The inner call with Z_NULL returns zlib's initial CRC value, which the outer call continues
  // from.
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), b.data(), static_cast<uInt>(b.size())));
}

// One compressed payload, framed as the corresponding Cassandra compressor does.
inline Bytes compress_payload(CompressionAlgorithm algorithm, const Bytes& raw) {
  Bytes out;
  switch (algorithm) {
    case CompressionAlgorithm::Lz4: {
      // The worst-case size for this input, so the compressor cannot run out of room; the four
      // extra bytes hold the length prefix.
      const int bound = LZ4_compressBound(static_cast<int>(raw.size()));
      out.resize(4 + static_cast<size_t>(bound));
      const auto n = static_cast<std::uint32_t>(raw.size());
      // The uncompressed length goes in low byte first, unlike the big-endian helpers above: 16384
      // becomes 00 40 00 00.
      out[0] = static_cast<std::uint8_t>(n);
      out[1] = static_cast<std::uint8_t>(n >> 8);
      out[2] = static_cast<std::uint8_t>(n >> 16);
      out[3] = static_cast<std::uint8_t>(n >> 24);
      const int c = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()), reinterpret_cast<char*>(out.data() + 4),
                                         static_cast<int>(raw.size()), bound);
      out.resize(4 + static_cast<size_t>(c));
      return out;
    }
    case CompressionAlgorithm::Snappy: {
      std::string s;
      // No prefix is added here, because a Snappy stream starts with its own uncompressed length.
      snappy::Compress(reinterpret_cast<const char*>(raw.data()), raw.size(), &s);
      return Bytes(s.begin(), s.end());
    }
    case CompressionAlgorithm::Deflate: {
      // `len` goes in as the buffer's capacity and comes back as the bytes written, hence the
      // second resize.
      uLongf len = compressBound(static_cast<uLong>(raw.size()));
      out.resize(len);
      compress2(out.data(), &len, raw.data(), static_cast<uLong>(raw.size()), Z_DEFAULT_COMPRESSION);
      out.resize(len);
      return out;
    }
    case CompressionAlgorithm::Zstd: {
      out.resize(ZSTD_compressBound(raw.size()));
      const size_t n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3);
      out.resize(n);
      return out;
    }
    case CompressionAlgorithm::None: return raw;
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return raw;
}

// Supplies the class name that build_compressed stores in CompressionInfo.db. None has a name too,
// so uncompressed payloads are still framed as chunks with offsets and checksums.
inline std::string compressor_class(CompressionAlgorithm algorithm) {
  switch (algorithm) {
    case CompressionAlgorithm::Lz4: return "org.apache.cassandra.io.compress.LZ4Compressor";
    case CompressionAlgorithm::Snappy: return "org.apache.cassandra.io.compress.SnappyCompressor";
    case CompressionAlgorithm::Deflate: return "org.apache.cassandra.io.compress.DeflateCompressor";
    case CompressionAlgorithm::Zstd: return "org.apache.cassandra.io.compress.ZstdCompressor";
    case CompressionAlgorithm::None: return "org.apache.cassandra.io.compress.NoopCompressor";
  }
  return "";
}

// CompressionInfo.db bytes in Cassandra's layout.
inline Bytes encode_compression_info(const std::string& class_name, std::uint32_t chunk_length,
                                     std::uint64_t data_length, const std::vector<std::uint64_t>& offsets,
                                     const std::vector<std::pair<std::string, std::string>>& options = {},
                                     std::uint32_t max_compressed_length = 0x7FFFFFFF) {
  Bytes out;
  // The fields have no tags, so their order and widths are the format; moving one shifts
  // everything after it.
  put_utf(out, class_name);
  put_be32(out, static_cast<std::uint32_t>(options.size()));
  for (const auto& [k, v] : options) {
    put_utf(out, k);
    put_utf(out, v);
  }
  put_be32(out, chunk_length);
  put_be32(out, max_compressed_length);
  put_be64(out, data_length);
  put_be32(out, static_cast<std::uint32_t>(offsets.size()));
  // The offsets come last, so the file's final eight bytes are the start of the last chunk.
  for (auto o : offsets) put_be64(out, o);
  return out;
}

struct CompressedFiles {
  Bytes data;             // Data.db
  Bytes compression_info; // CompressionInfo.db
  // Entry i is the uncompressed content of the chunk at offset i, for comparing with what a reader
  // returns.
  std::vector<Bytes> raw_chunks;
};

// Splits `raw` into chunks of `chunk_length`, compresses and frames each.
inline CompressedFiles build_compressed(CompressionAlgorithm algorithm, const Bytes& raw, std::uint32_t chunk_length) {
  CompressedFiles f;
  std::vector<std::uint64_t> offsets;
  // With 10000 bytes and a chunk length of 4096 this makes chunks of 4096, 4096 and 1808 bytes.
  // Empty input gives no chunks and an offset count of 0. The chunk length must not be zero, or
  // the loop would not advance.
  for (size_t at = 0; at < raw.size(); at += chunk_length) {
    Bytes chunk(raw.begin() + static_cast<std::ptrdiff_t>(at),
                raw.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(raw.size(), at + chunk_length)));
    Bytes payload = compress_payload(algorithm, chunk);
    // Taken before the payload is appended, so it points at the payload's start. The gap to the
    // next offset includes the checksum: a first payload of 100 bytes puts the second chunk at
    // 104.
    offsets.push_back(f.data.size());
    f.data.insert(f.data.end(), payload.begin(), payload.end());
    put_be32(f.data, crc32_of(payload));
    f.raw_chunks.push_back(std::move(chunk));
  }
  f.compression_info = encode_compression_info(compressor_class(algorithm), chunk_length, raw.size(), offsets);
  return f;
}

// Compressible pseudo-random text: words from a small vocabulary.
inline Bytes sample_text(size_t size, std::uint32_t seed = 7) {
  static const char* kWords[] = {"cassandra ", "partition ", "clustering ", "tombstone ", "sstable ",
                                 "chunk ",     "0123456789", "halvex ",     "row ",       "cell "};
  // The standard fixes this generator's sequence, so the same size and seed give the same bytes on
  // every platform.
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    // The 10 must equal the number of words in the table above.
    const char* w = kWords[rng() % 10];
    // The size is checked for each character too, so the last word is cut and the result is
    // exactly `size` bytes long.
    for (const char* p = w; *p && out.size() < size; ++p) out.push_back(static_cast<std::uint8_t>(*p));
  }
  return out;
}

}  // namespace hx::testing

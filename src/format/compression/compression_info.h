// CompressionInfo.db: the compressor of a compressed generation, its
// options, the uncompressed chunk length and the Data.db offset of every
// compressed chunk. Only read; this system writes uncompressed generations.
//
// Layout (big-endian; strings are Java writeUTF: u16 length + UTF-8 bytes):
//   class name        writeUTF, simple or fully qualified, not empty
//   option_count      u32, at most 256
//   options           option_count pairs of writeUTF (key, value)
//   chunk_length      u32, 1 .. 256 MiB (uncompressed bytes per chunk)
//   max_compressed_length u32
//   data_length       u64 (uncompressed length of Data.db)
//   chunk_count       u32, 1 .. 1000000
//   chunk offsets     chunk_count u64, strictly ascending
// Bytes after the last offset are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "format/compression/compression_algorithm.h"

namespace hx {

// Bounds of the strict reader.
inline constexpr std::uint32_t kMaxCompressionOptions = 256;
inline constexpr std::uint32_t kMaxCompressionChunkLength = 268435456;  // 256 MiB
inline constexpr std::uint32_t kMaxCompressionChunkCount = 1000000;

struct CompressionInfo {
  std::string algorithm;  // the class name after its last '.'
  std::vector<std::pair<std::string, std::string>> options;
  std::uint32_t chunk_length = 0;
  std::uint32_t max_compressed_length = 0;
  std::uint64_t data_length = 0;
  std::vector<std::uint64_t> chunk_offsets;  // non-empty, strictly ascending

  // The strict reader over the whole file content.
  static Result<CompressionInfo> read(std::span<const std::uint8_t> bytes);
  // InvalidFormat unless the record is usable.
  static Status validate(const CompressionInfo& info);
};

// The shorter layout read by compression discovery, with few checks:
//   name u16 length + UTF-8 | one 0x00 byte, skipped when present |
//   chunk_length u32 | data_length u64 | chunk_count u32 |
//   entries of (u64 offset, u32, u32)
struct LenientCompressionInfo {
  struct Entry {
    std::uint64_t offset = 0;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
  };
  std::string algorithm;
  std::uint32_t chunk_length = 0;
  std::uint64_t data_length = 0;
  std::vector<Entry> entries;

  static Result<LenientCompressionInfo> parse(std::span<const std::uint8_t> bytes);
};

// True for the five compressors this system reads, by simple class name.
bool is_supported_compressor(std::string_view class_name);

}  // namespace hx

/*
 * Decodes the bytes of CompressionInfo.db in two ways. The strict reader goes field by field
 * through small helpers that test the remaining length first, so that a short file is reported
 * with the name of the field it breaks in, and it ends with a check of the whole record. The
 * lenient parser works out byte positions itself and reports most failures as storage errors. Both
 * refuse an unsupported compressor with the same error, before they look at anything after the
 * name.
 */
#include "format/compression/compression_info.h"

#include <array>

#include <fmt/format.h>

#include "format/descriptor/path_parts.h"
#include "base/byte_cursor.h"

namespace hx {
namespace {

// The compressors read, in the order messages list them.
constexpr std::array<std::string_view, 5> kSupportedCompressors = {
    "LZ4Compressor", "SnappyCompressor", "DeflateCompressor", "ZstdCompressor", "NoopCompressor"};

// The text that ends every short-read message of the strict reader.
constexpr std::string_view kShortRead = "failed to fill whole buffer";
// The lenient layout's smallest possible file.
constexpr size_t kLenientMinLength = 20;
// Size of one lenient entry: u64 offset and two u32 words.
constexpr std::uint64_t kLenientEntrySize = 16;

constexpr std::string_view kCompressionInfoWhat = "CompressionInfo.db";

// Returns a view into the argument, so the result lives no longer than the text passed in.
// "a.b.LZ4Compressor" gives "LZ4Compressor"; a name without a dot comes back whole.
std::string_view simple_name(std::string_view class_name) {
  const size_t dot = class_name.rfind('.');
  return dot == std::string_view::npos ? class_name : class_name.substr(dot + 1);
}

// Quotes the name as the file gives it, package included, while the list shows simple names.
Error unsupported(std::string_view class_name) {
  std::string supported;
  for (size_t i = 0; i < kSupportedCompressors.size(); ++i) {
    if (i > 0) supported += ", ";
    supported += kSupportedCompressors[i];
  }
  return Error::unsupported_format(fmt::format(
      "Unsupported compression algorithm '{}' in CompressionInfo.db. Halvex only supports: {}. Cannot decompress "
      "this SSTable.",
      class_name, supported));
}

// `at` must be a valid index into `bytes`. The cast to unsigned char keeps a byte such as 0xff
// from being formatted as a negative number where char is signed.
std::string describe_utf8_error(std::string_view bytes, size_t at) {
  return fmt::format("invalid utf-8 sequence starting at byte index {} (0x{:02x})", at,
                     static_cast<unsigned char>(bytes[at]));
}

// A failed strict read consumes the rest of the input.
Error short_field(ByteCursor& cur, Error e) {
  (void)cur.seek(cur.position() + cur.remaining());
  return e;
}

// Reads a big-endian u16 length and then that many bytes: 00 03 4C 5A 34 gives "LZ4" and moves the
// cursor by five. A length of 0 gives an empty string, which is valid for option keys and values;
// a caller that needs text must test for it.
Result<std::string> read_write_utf(ByteCursor& cur) {
  if (cur.remaining() < 2) {
    return fail(short_field(cur, Error::invalid_format(fmt::format("Failed to read writeUTF length: {}", kShortRead))));
  }
  HX_ASSIGN_OR_RETURN(std::uint16_t n, cur.u16_be());
  if (cur.remaining() < n) {
    return fail(short_field(
        cur, Error::invalid_format(fmt::format("Failed to read writeUTF bytes (len={}): {}", n, kShortRead))));
  }
  HX_ASSIGN_OR_RETURN(auto raw, cur.bytes(n));
  std::string text(reinterpret_cast<const char*>(raw.data()), raw.size());
  // The string is already consumed here, so unlike the short reads above this failure leaves the
  // cursor just behind it.
  if (auto bad = first_invalid_utf8(text)) {
    return fail(Error::invalid_format(
        fmt::format("Invalid UTF-8 in writeUTF string: {}", describe_utf8_error(text, *bad))));
  }
  return text;
}

// `label` is the field name that appears in the message. Testing the length first puts this
// message in place of the cursor's own error.
Result<std::uint32_t> read_u32_field(ByteCursor& cur, std::string_view label) {
  if (cur.remaining() < 4) {
    return fail(short_field(cur, Error::invalid_format(fmt::format("Failed to read {} (u32 BE): {}", label, kShortRead))));
  }
  return cur.u32_be();
}

Result<std::uint64_t> read_u64_field(ByteCursor& cur, std::string_view label) {
  if (cur.remaining() < 8) {
    return fail(short_field(cur, Error::invalid_format(fmt::format("Failed to read {} (u64 BE): {}", label, kShortRead))));
  }
  return cur.u64_be();
}

}  // namespace

// The comparison is case-sensitive and knows class names only: "LZ4" and "lz4compressor" are
// refused here, although compression_algorithm_from_class_name accepts both.
bool is_supported_compressor(std::string_view class_name) {
  const std::string_view simple = simple_name(class_name);
  for (auto s : kSupportedCompressors) {
    if (s == simple) return true;
  }
  return false;
}

// Fields have no fixed positions, since strings of varying length come first, so the reads must
// stay in file order.
Result<CompressionInfo> CompressionInfo::read(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return fail(Error::invalid_format("Empty compression info data"));
  ByteCursor cur(bytes, kCompressionInfoWhat);
  HX_ASSIGN_OR_RETURN(std::string class_name, read_write_utf(cur));
  // Tested before the support check, so that an empty name gets its own message.
  if (class_name.empty()) return fail(Error::invalid_format("Compressor simple name is empty"));
  if (!is_supported_compressor(class_name)) return fail(unsupported(class_name));

  CompressionInfo info;
  // Copied into a string, because simple_name returns a view of the local class_name.
  info.algorithm = std::string(simple_name(class_name));
  HX_ASSIGN_OR_RETURN(std::uint32_t option_count, read_u32_field(cur, "option_count"));
  // The cap must come before the reserve below, or a damaged count could ask for a huge
  // allocation.
  if (option_count > kMaxCompressionOptions) {
    return fail(Error::invalid_format(fmt::format("Unreasonably large option_count: {} (max 256)", option_count)));
  }
  info.options.reserve(option_count);
  for (std::uint32_t i = 0; i < option_count; ++i) {
    auto key = read_write_utf(cur);
    // Tested by hand so that the message can carry the index of the option.
    if (!key) {
      return fail(Error::invalid_format(fmt::format("Failed to read option key {}: {}", i, key.error().to_string())));
    }
    auto value = read_write_utf(cur);
    if (!value) {
      return fail(
          Error::invalid_format(fmt::format("Failed to read option value {}: {}", i, value.error().to_string())));
    }
    // Pairs keep their file order, and a repeated key is kept as a further pair.
    info.options.emplace_back(std::move(*key), std::move(*value));
  }
  HX_ASSIGN_OR_RETURN(info.chunk_length, read_u32_field(cur, "chunk_length"));
  if (info.chunk_length == 0) return fail(Error::invalid_format("chunk_length cannot be zero"));
  if (info.chunk_length > kMaxCompressionChunkLength) {
    return fail(Error::invalid_format(
        fmt::format("chunk_length too large: {} bytes (max 256 MiB)", info.chunk_length)));
  }
  // Any value is accepted for this field and for data_length.
  HX_ASSIGN_OR_RETURN(info.max_compressed_length, read_u32_field(cur, "max_compressed_length"));
  HX_ASSIGN_OR_RETURN(info.data_length, read_u64_field(cur, "data_length"));
  HX_ASSIGN_OR_RETURN(std::uint32_t chunk_count, read_u32_field(cur, "chunk_count"));
  if (chunk_count == 0) return fail(Error::invalid_format("chunk_count cannot be zero"));
  if (chunk_count > kMaxCompressionChunkCount) {
    return fail(Error::invalid_format(fmt::format("chunk_count too large: {} (max 1,000,000)", chunk_count)));
  }
  // Bounded by the count cap (8 MB at most) and by what the file holds.
  info.chunk_offsets.reserve(std::min<std::uint64_t>(chunk_count, cur.remaining() / 8 + 1));
  // A file that claims 1000 chunks but has 16 bytes left reserves 16 / 8 + 1 = 3 slots, reads two
  // offsets and fails at chunk_offset[2].
  for (std::uint32_t j = 0; j < chunk_count; ++j) {
    HX_ASSIGN_OR_RETURN(std::uint64_t offset, read_u64_field(cur, fmt::format("chunk_offset[{}]", j)));
    info.chunk_offsets.push_back(offset);
  }
  // Only the order of the offsets can still fail here; the other conditions were met above.
  HX_TRY(validate(info));
  return info;
}

// Repeats the tests for empty and zero fields, so it also works on a record that read did not
// build.
Status CompressionInfo::validate(const CompressionInfo& info) {
  if (info.algorithm.empty()) return fail(Error::invalid_format("Empty compression algorithm"));
  if (info.chunk_length == 0) return fail(Error::invalid_format("Zero chunk length"));
  if (info.chunk_offsets.empty()) return fail(Error::invalid_format("No chunk offsets"));
  const auto& o = info.chunk_offsets;
  // Equal neighbours fail too: 0, 100, 100 is refused at i = 2. A single offset passes, as there
  // is nothing to compare.
  for (size_t i = 1; i < o.size(); ++i) {
    if (o[i - 1] >= o[i]) {
      return fail(Error::invalid_format(fmt::format(
          "Chunk offsets not in ascending order: offsets[{}]={} <= offsets[{}]={}", i, o[i], i - 1, o[i - 1])));
    }
  }
  return {};
}

Result<LenientCompressionInfo> LenientCompressionInfo::parse(std::span<const std::uint8_t> bytes) {
  const size_t len = bytes.size();
  if (len < kLenientMinLength) return fail(Error::storage("CompressionInfo.db too short"));
  // Every read below is checked against `len` first, for the messages; the
  // cursor checks again.
  ByteCursor cur(bytes, "CompressionInfo.db");
  HX_ASSIGN_OR_RETURN(const std::uint16_t n, cur.u16_be());
  // The two length bytes count as well: in a 20-byte file the name can take at most 18.
  if (size_t{n} + 2 > len) return fail(Error::storage("Invalid algorithm name length in CompressionInfo.db"));
  // Taken from the span directly, so the cursor stays behind the length until the seek below.
  const std::string name(reinterpret_cast<const char*>(bytes.data() + 2), n);
  if (auto bad = first_invalid_utf8(name)) {
    return fail(Error::storage(fmt::format("Invalid UTF-8 in algorithm name: {}", describe_utf8_error(name, *bad))));
  }
  if (!is_supported_compressor(name)) return fail(unsupported(name));
  LenientCompressionInfo info;
  // Four class names are stored in a short form; NoopCompressor is kept as it is.
  if (name == "LZ4Compressor") {
    info.algorithm = "LZ4";
  } else if (name == "ZstdCompressor") {
    info.algorithm = "ZSTD";
  } else if (name == "SnappyCompressor") {
    info.algorithm = "SNAPPY";
  } else if (name == "DeflateCompressor") {
    info.algorithm = "DEFLATE";
  } else {
    info.algorithm = name;
  }
  // `p` is where chunk_length starts. "LZ4Compressor" has 13 bytes, so p is 15, or 16 when byte 15
  // is 0x00.
  size_t p = n + 2;
  if (p < len && bytes[p] == 0x00) p = n + 3;
  if (p + 4 > len) return fail(Error::storage("CompressionInfo.db too short for chunk_length"));
  HX_TRY(cur.seek(p));
  HX_ASSIGN_OR_RETURN(info.chunk_length, cur.u32_be());
  // The limits count from p, which stays put while the cursor moves: chunk_length ends at p + 4,
  // data_length at p + 12 and chunk_count at p + 16.
  if (p + 12 > len) return fail(Error::storage("CompressionInfo.db too short for data_length"));
  HX_ASSIGN_OR_RETURN(info.data_length, cur.u64_be());
  if (p + 16 > len) return fail(Error::storage("CompressionInfo.db too short for chunk_count"));
  HX_ASSIGN_OR_RETURN(const std::uint32_t chunk_count, cur.u32_be());
  // Entries are appended as they are found; the count never sizes anything.
  for (std::uint64_t i = 0; i < chunk_count; ++i) {
    // The first 16 is the size of the three fixed fields, which happens to equal an entry's size.
    // With p = 16, entry 0 starts at 32 and entry 1 at 48. The 64-bit index keeps the product from
    // wrapping for any u32 count.
    const std::uint64_t at = p + kLenientEntrySize + kLenientEntrySize * i;
    // Stops at the first entry that does not fit whole, so the work is bounded by the file's
    // length, whatever the count says.
    if (at + kLenientEntrySize > len) {
      return fail(Error::storage(fmt::format(
          "CompressionInfo.db too short for chunk info: chunk {}, offset {}, data len {}", i, at, len)));
    }
    HX_TRY(cur.seek(at));
    HX_ASSIGN_OR_RETURN(const std::uint64_t offset, cur.u64_be());
    HX_ASSIGN_OR_RETURN(const std::uint32_t a, cur.u32_be());
    HX_ASSIGN_OR_RETURN(const std::uint32_t b, cur.u32_be());
    info.entries.push_back({offset, a, b});
  }
  // A count of zero succeeds with no entries, unlike in the strict reader.
  return info;
}

}  // namespace hx

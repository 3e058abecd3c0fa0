#include "format/compression/decompress.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include <fmt/format.h>
#include <lz4.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

namespace hx {
namespace {

// Bytes of the LZ4 payload's length prefix.
constexpr size_t kLz4LengthPrefix = 4;
// An LZ4 block expands at most 255-fold (each length byte adds 255), plus
// a few bytes of the last sequence.
constexpr std::uint64_t kLz4MaxExpansion = 256;
constexpr std::uint64_t kLz4ExpansionSlack = 64;
// Output growth step of the streaming decoders.
constexpr size_t kStreamStep = 64 * 1024;

using Bytes = std::vector<std::uint8_t>;

// The length an LZ4 payload's prefix announces (little-endian).
std::uint32_t lz4_announced(std::span<const std::uint8_t> payload) {
  return std::uint32_t{payload[0]} | (std::uint32_t{payload[1]} << 8) | (std::uint32_t{payload[2]} << 16) |
         (std::uint32_t{payload[3]} << 24);
}

// The block of an LZ4 payload, its length prefix checked.
Result<std::span<const std::uint8_t>> lz4_block(std::span<const std::uint8_t> payload) {
  if (payload.size() < kLz4LengthPrefix) return fail(Error::storage("Invalid LZ4 data: too short"));
  const std::uint32_t announced = lz4_announced(payload);
  if (announced > kMaxDecompressedChunk) {
    return fail(Error::storage(fmt::format("Decompression bomb protection: size {} exceeds limit {} (128MB)",
                                           announced, kMaxDecompressedChunk)));
  }
  const auto block = payload.subspan(kLz4LengthPrefix);
  if (block.empty()) return fail(Error::storage("LZ4 decompression failed: empty block"));
  if (block.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return fail(Error::storage("LZ4 decompression failed: block too large"));
  }
  return block;
}

// What an inflate() call's return code says about the stream: fine to go
// on (Z_OK, or Z_BUF_ERROR with input left), or damaged.
Status inflate_status(int rc, const z_stream& zs) {
  if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
    return fail(Error::storage("Deflate decompression failed: corrupt deflate stream (unexpected end of stream)"));
  }
  if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) {
    return fail(Error::storage(
        fmt::format("Deflate decompression failed: {}", zs.msg != nullptr ? zs.msg : "corrupt deflate stream")));
  }
  return {};
}

Result<Bytes> decompress_lz4(std::span<const std::uint8_t> payload) {
  HX_ASSIGN_OR_RETURN(const auto block, lz4_block(payload));
  const std::uint32_t announced = lz4_announced(payload);
  // No block produces more than kLz4MaxExpansion bytes per input byte, so a
  // larger announcement cannot be filled: the buffer is sized by what the
  // block can produce, which decodes the same bytes without zero-filling
  // up to 128 MiB for a damaged length prefix.
  const std::uint64_t producible = std::uint64_t{block.size()} * kLz4MaxExpansion + kLz4ExpansionSlack;
  const auto capacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(announced, producible));
  Bytes out(capacity);
  const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
                                    static_cast<int>(block.size()), static_cast<int>(capacity));
  if (n < 0) {
    return fail(Error::storage(fmt::format(
        "LZ4 decompression failed: malformed block or output larger than the announced {} bytes (error at input "
        "byte {})",
        announced, -n - 1)));
  }
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<Bytes> decompress_snappy(std::span<const std::uint8_t> payload) {
  const auto* in = reinterpret_cast<const char*>(payload.data());
  if (payload.empty()) return fail(Error::storage("Snappy (raw) decompression failed: empty input"));
  size_t announced = 0;
  if (!snappy::GetUncompressedLength(in, payload.size(), &announced) ||
      announced > std::numeric_limits<std::uint32_t>::max()) {
    return fail(Error::storage("Snappy (raw) length decode failed: corrupt input"));
  }
  if (announced > kMaxDecompressedChunk) {
    return fail(Error::storage(fmt::format("Decompression bomb protection: advertised size {} exceeds limit {} (128MB)",
                                           announced, kMaxDecompressedChunk)));
  }
  Bytes out(announced);
  if (!snappy::RawUncompress(in, payload.size(), reinterpret_cast<char*>(out.data()))) {
    return fail(Error::storage("Snappy (raw) decompression failed: corrupt input"));
  }
  return out;
}

// Reads up to the limit plus one byte, so an oversized stream is seen.
constexpr size_t kStreamCap = kMaxDecompressedChunk + 1;

// A zlib inflate stream over one chunk's payload, ended when it goes out of
// scope. zlib's state points back at the stream, so it stays where it is.
struct InflateStream {
  z_stream zs{};
  bool started = false;

  InflateStream() = default;
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  ~InflateStream() {
    if (started) inflateEnd(&zs);
  }

  Status start(std::span<const std::uint8_t> payload) {
    if (payload.empty()) return fail(Error::storage("Invalid Deflate data: empty chunk"));
    if (inflateInit(&zs) != Z_OK) return fail(Error::storage("Deflate decompression failed: decoder init failed"));
    started = true;
    zs.next_in = const_cast<Bytef*>(payload.data());
    zs.avail_in = static_cast<uInt>(std::min<size_t>(payload.size(), std::numeric_limits<uInt>::max()));
    return {};
  }
};

Result<Bytes> decompress_deflate(std::span<const std::uint8_t> payload) {
  InflateStream stream;
  HX_TRY(stream.start(payload));
  z_stream& zs = stream.zs;
  Bytes out;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (out.size() >= kStreamCap) break;
    const size_t old = out.size();
    const size_t step = std::min(std::max(kStreamStep, payload.size() * 4), kStreamCap - old);
    out.resize(old + step);
    zs.next_out = out.data() + old;
    zs.avail_out = static_cast<uInt>(step);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(old + (step - zs.avail_out));
    if (rc == Z_STREAM_END) break;
    HX_TRY(inflate_status(rc, zs));
  }
  if (out.size() > kMaxDecompressedChunk) {
    return fail(Error::storage(fmt::format("Decompression bomb protection: Deflate output exceeds limit {} (128MB)",
                                           kMaxDecompressedChunk)));
  }
  return out;
}

using ZstdStream = std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream*)>;

Result<ZstdStream> new_zstd_stream() {
  ZstdStream ds(ZSTD_createDStream(), ZSTD_freeDStream);
  if (!ds) return fail(Error::storage("Zstd decoder init failed: allocation failed"));
  if (const size_t r = ZSTD_initDStream(ds.get()); ZSTD_isError(r)) {
    return fail(Error::storage(fmt::format("Zstd decoder init failed: {}", ZSTD_getErrorName(r))));
  }
  return ds;
}

Result<Bytes> decompress_zstd(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return fail(Error::storage("Invalid Zstd data: empty chunk"));
  HX_ASSIGN_OR_RETURN(const ZstdStream ds, new_zstd_stream());
  ZSTD_inBuffer in{payload.data(), payload.size(), 0};
  Bytes out;
  size_t last = 1;  // 0 once a frame is complete
  while (out.size() < kStreamCap) {
    const size_t old = out.size();
    const size_t step = std::min(std::max(kStreamStep, payload.size() * 4), kStreamCap - old);
    out.resize(old + step);
    ZSTD_outBuffer ob{out.data() + old, step, 0};
    last = ZSTD_decompressStream(ds.get(), &ob, &in);
    out.resize(old + ob.pos);
    if (ZSTD_isError(last)) {
      return fail(Error::storage(fmt::format("Zstd decompression failed: {}", ZSTD_getErrorName(last))));
    }
    // Done when all input is consumed and either the last frame is complete
    // or the decoder had room left (it holds nothing back). Calling again
    // after a complete frame would start a new one, so stop right there.
    if (in.pos == in.size && (last == 0 || ob.pos < step)) break;
  }
  if (out.size() > kMaxDecompressedChunk) {
    return fail(Error::storage(fmt::format("Decompression bomb protection: Zstd output exceeds limit {} (128MB)",
                                           kMaxDecompressedChunk)));
  }
  if (last != 0) return fail(Error::storage("Zstd decompression failed: truncated frame"));
  return out;
}

Error wrong_length(size_t got, size_t expected) {
  return Error::corruption(fmt::format("the payload decoded to {} bytes, expected {}", got, expected));
}

Error short_prefix(size_t got, size_t want) {
  return Error::corruption(fmt::format("the payload holds {} bytes, short of the {} asked for", got, want));
}

Status lz4_prefix(std::span<const std::uint8_t> payload, std::span<std::uint8_t> out, size_t want) {
  HX_ASSIGN_OR_RETURN(const auto block, lz4_block(payload));
  const std::uint32_t announced = lz4_announced(payload);
  // A chunk announcing another length than its place gives it is judged
  // whole, as decompress_chunk judges it, so that the same damage fails
  // alike whether a read wanted all of the chunk or its start.
  if (announced != out.size()) want = out.size();
  if (out.size() > kMaxDecompressedChunk) {
    return fail(Error::storage(fmt::format("Decompression bomb protection: size {} exceeds limit {} (128MB)",
                                           out.size(), kMaxDecompressedChunk)));
  }
  const auto* in = reinterpret_cast<const char*>(block.data());
  auto* to = reinterpret_cast<char*>(out.data());
  const int capacity = static_cast<int>(std::min<size_t>(announced, out.size()));
  if (want >= out.size()) {
    // Whole: a block producing more than the chunk holds fails for want of room.
    const int n = LZ4_decompress_safe(in, to, static_cast<int>(block.size()), capacity);
    if (n < 0) {
      return fail(Error::storage(fmt::format(
          "LZ4 decompression failed: malformed block or output larger than the announced {} bytes (error at "
          "input byte {})",
          capacity, -n - 1)));
    }
    if (static_cast<size_t>(n) != out.size()) return fail(wrong_length(static_cast<size_t>(n), out.size()));
    return {};
  }
  const int n = LZ4_decompress_safe_partial(in, to, static_cast<int>(block.size()), static_cast<int>(want), capacity);
  if (n < 0) {
    return fail(Error::storage(
        fmt::format("LZ4 decompression failed: malformed block (error at input byte {})", -n - 1)));
  }
  if (static_cast<size_t>(n) < want) return fail(short_prefix(static_cast<size_t>(n), want));
  return {};
}

Status deflate_prefix(std::span<const std::uint8_t> payload, std::span<std::uint8_t> out, size_t want) {
  InflateStream stream;
  HX_TRY(stream.start(payload));
  z_stream& zs = stream.zs;
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(want);
  while (zs.avail_out > 0) {
    const uInt before_in = zs.avail_in;
    const uInt before_out = zs.avail_out;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    HX_TRY(inflate_status(rc, zs));
    if (zs.avail_in == before_in && zs.avail_out == before_out) break;
  }
  const size_t got = want - zs.avail_out;
  if (got < want) return fail(short_prefix(got, want));
  return {};
}

Status zstd_prefix(std::span<const std::uint8_t> payload, std::span<std::uint8_t> out, size_t want) {
  if (payload.empty()) return fail(Error::storage("Invalid Zstd data: empty chunk"));
  HX_ASSIGN_OR_RETURN(const ZstdStream ds, new_zstd_stream());
  ZSTD_inBuffer in{payload.data(), payload.size(), 0};
  ZSTD_outBuffer ob{out.data(), want, 0};
  while (ob.pos < want) {
    const size_t before_in = in.pos;
    const size_t before_out = ob.pos;
    const size_t last = ZSTD_decompressStream(ds.get(), &ob, &in);
    if (ZSTD_isError(last)) {
      return fail(Error::storage(fmt::format("Zstd decompression failed: {}", ZSTD_getErrorName(last))));
    }
    // All input taken and nothing more coming out: the payload ends here.
    if (in.pos == before_in && ob.pos == before_out) break;
  }
  if (ob.pos < want) return fail(short_prefix(ob.pos, want));
  return {};
}

}  // namespace

Result<std::vector<std::uint8_t>> decompress_chunk(CompressionAlgorithm algorithm,
                                                   std::span<const std::uint8_t> payload) {
  switch (algorithm) {
    case CompressionAlgorithm::Lz4: return decompress_lz4(payload);
    case CompressionAlgorithm::Snappy: return decompress_snappy(payload);
    case CompressionAlgorithm::Deflate: return decompress_deflate(payload);
    case CompressionAlgorithm::Zstd: return decompress_zstd(payload);
    case CompressionAlgorithm::None: break;
  }
  return Bytes(payload.begin(), payload.end());
}

Status decompress_chunk_prefix(CompressionAlgorithm algorithm, std::span<const std::uint8_t> payload,
                               std::span<std::uint8_t> out, size_t want) {
  if (algorithm == CompressionAlgorithm::Lz4) return lz4_prefix(payload, out, want);
  if (want < out.size()) {
    if (algorithm == CompressionAlgorithm::Deflate) return deflate_prefix(payload, out, want);
    if (algorithm == CompressionAlgorithm::Zstd) return zstd_prefix(payload, out, want);
  }
  if (algorithm == CompressionAlgorithm::None) {
    if (payload.size() != out.size()) return fail(wrong_length(payload.size(), out.size()));
    std::memcpy(out.data(), payload.data(), payload.size());
    return {};
  }
  if (algorithm == CompressionAlgorithm::Snappy) {
    // No partial decode: the whole chunk, straight into `out`.
    const auto* in = reinterpret_cast<const char*>(payload.data());
    size_t announced = 0;
    if (payload.empty() || !snappy::GetUncompressedLength(in, payload.size(), &announced)) {
      return fail(Error::storage("Snappy (raw) length decode failed: corrupt input"));
    }
    if (announced != out.size()) return fail(wrong_length(announced, out.size()));
    if (!snappy::RawUncompress(in, payload.size(), reinterpret_cast<char*>(out.data()))) {
      return fail(Error::storage("Snappy (raw) decompression failed: corrupt input"));
    }
    return {};
  }
  // A whole Deflate or Zstd chunk must show where its stream ends: decoded
  // as decompress_chunk decodes it.
  HX_ASSIGN_OR_RETURN(const Bytes whole, decompress_chunk(algorithm, payload));
  if (whole.size() != out.size()) return fail(wrong_length(whole.size(), out.size()));
  std::memcpy(out.data(), whole.data(), whole.size());
  return {};
}

}  // namespace hx

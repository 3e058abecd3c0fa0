// CompressionInfo.db, strict and lenient, and the chunk decompressors.
#include "format/compression/compression_info.h"
#include "format/compression/decompress.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  auto input = hxfuzz::bytes_of(data, size);
  // Validation needs a parsed value, so it runs only on input the strict reader accepts.
  if (auto info = hx::CompressionInfo::read(input)) (void)hx::CompressionInfo::validate(*info);
  (void)hx::LenientCompressionInfo::parse(input);
  // Each algorithm gets the whole input as one chunk, whatever the parsers above made of it;
  // errors are dropped.
  for (auto a : {hx::CompressionAlgorithm::Lz4, hx::CompressionAlgorithm::Snappy, hx::CompressionAlgorithm::Deflate,
                 hx::CompressionAlgorithm::Zstd}) {
    (void)hx::decompress_chunk(a, input);
  }
  return 0;
}

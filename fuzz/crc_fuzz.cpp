// CRC.db: the chunk size and one checksum per chunk.
#include "format/compression/crc.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const auto bytes = hxfuzz::bytes_of(data, size);
  (void)hx::parse_crc_db(bytes);
  (void)hx::decode_crc_header(bytes);
  return 0;
}

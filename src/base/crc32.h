// CRC-32 with the IEEE polynomial (zlib's crc32, Java's CRC32), as
// Cassandra stores it after every compressed chunk and in CRC.db.
#pragma once

#include <cstdint>
#include <span>

namespace hx {

// The CRC-32 of `bytes`, continuing from `crc` (0 for a fresh checksum).
// Uses carry-less multiplication where the CPU has it; checksumming sits on
// every chunk read, next to decompression.
std::uint32_t crc32_ieee(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// The same without the 512-bit carry-less multiply, which crc32_ieee uses
// where the CPU has it; for tests of the narrower routine on such a CPU.
std::uint32_t crc32_ieee_narrow(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

}  // namespace hx

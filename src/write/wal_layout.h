// The bytes of the log's file header and frames (write/wal.h gives the
// layout), shared by the writer and the scan.
#pragma once

#include <cstdint>
#include <span>

#include "base/crc32.h"
#include "base/error.h"
#include "write/wal.h"

namespace hx::write {

inline std::uint32_t wal_u32_le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t wal_u64_le(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(wal_u32_le(p)) | (static_cast<std::uint64_t>(wal_u32_le(p + 4)) << 32);
}

inline void wal_put_u32_le(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void wal_put_u64_le(std::uint8_t* p, std::uint64_t v) {
  wal_put_u32_le(p, static_cast<std::uint32_t>(v));
  wal_put_u32_le(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// The salt after `salt`: its low half, which every frame carries, is never
// zero, so the zeros of a preallocated file never look like a frame's.
inline std::uint64_t next_wal_salt(std::uint64_t salt) {
  do {
    ++salt;
  } while (static_cast<std::uint32_t>(salt) == 0);
  return salt;
}

// Bytes of the file header the CRC covers.
inline constexpr std::size_t kWalHeaderCheckedBytes = 16;

inline Bytes wal_file_header(std::uint64_t salt) {
  Bytes h(kWalFileHeaderBytes, 0);
  wal_put_u32_le(h.data(), kWalMagic);
  h[4] = kWalFormatVersion;
  wal_put_u64_le(h.data() + 8, salt);
  wal_put_u32_le(h.data() + kWalHeaderCheckedBytes,
                 crc32_ieee(std::span<const std::uint8_t>(h).first(kWalHeaderCheckedBytes)));
  return h;
}

// The CRC a frame of `payload` carries under `salt`.
inline std::uint32_t wal_frame_crc(std::uint64_t salt, std::span<const std::uint8_t> payload) {
  std::uint8_t prefix[12];
  wal_put_u64_le(prefix, salt);
  wal_put_u32_le(prefix + 8, static_cast<std::uint32_t>(payload.size()));
  return crc32_ieee(payload, crc32_ieee(prefix));
}

// Fills the kWalFrameHeaderBytes at `header` for `payload`.
inline void seal_wal_frame(std::uint8_t* header, std::uint64_t salt, std::span<const std::uint8_t> payload) {
  wal_put_u32_le(header, static_cast<std::uint32_t>(payload.size()));
  wal_put_u32_le(header + 4, static_cast<std::uint32_t>(salt));
  wal_put_u32_le(header + 8, wal_frame_crc(salt, payload));
}

inline void append_wal_frame(Bytes& out, std::uint64_t salt, std::span<const std::uint8_t> payload) {
  const std::size_t at = out.size();
  out.resize(at + kWalFrameHeaderBytes);
  seal_wal_frame(out.data() + at, salt, payload);
  out.insert(out.end(), payload.begin(), payload.end());
}

}  // namespace hx::write

// The writing twin of ByteCursor: appends big-endian integers, vints and raw
// bytes to a growing buffer. Little-endian appends exist for the few fields
// Cassandra writes in native order (Summary.db offsets and positions).
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/vint.h"

namespace hx {

class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(std::vector<std::uint8_t> initial) : out_(std::move(initial)) {}

  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16_be(std::uint16_t v) { be(v, 2); }
  void u32_be(std::uint32_t v) { be(v, 4); }
  void u64_be(std::uint64_t v) { be(v, 8); }
  void i32_be(std::int32_t v) { be(static_cast<std::uint32_t>(v), 4); }
  void i64_be(std::int64_t v) { be(static_cast<std::uint64_t>(v), 8); }
  void f64_be(double v) { be(std::bit_cast<std::uint64_t>(v), 8); }
  void u32_le(std::uint32_t v) { le(v, 4); }
  void u64_le(std::uint64_t v) { le(v, 8); }
  void unsigned_vint(std::uint64_t v) { write_unsigned_vint(v, out_); }
  void signed_vint(std::int64_t v) { write_unsigned_vint(zigzag_encode(v), out_); }
  void bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void text(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }

  size_t size() const { return out_.size(); }
  const std::vector<std::uint8_t>& view() const { return out_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  void be(std::uint64_t v, int n) {
    for (int s = (n - 1) * 8; s >= 0; s -= 8) out_.push_back(static_cast<std::uint8_t>(v >> s));
  }
  void le(std::uint64_t v, int n) {
    for (int s = 0; s < n * 8; s += 8) out_.push_back(static_cast<std::uint8_t>(v >> s));
  }

  std::vector<std::uint8_t> out_;
};

}  // namespace hx

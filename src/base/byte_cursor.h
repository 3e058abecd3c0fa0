// One bounds-checked reader over a byte span. Every read checks what remains
// and fails with a Corruption error naming the structure, the absolute
// offset and the limit; nothing ever reads past the span.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace hx {

class ByteCursor {
 public:
  // `what` names the file or structure for messages; `base_offset` is the
  // absolute offset of data[0] within it.
  ByteCursor(std::span<const std::uint8_t> data, std::string_view what, std::uint64_t base_offset = 0)
      : data_(data), what_(what), base_(base_offset) {}

  size_t position() const { return pos_; }
  std::uint64_t offset() const { return base_ + pos_; }  // absolute
  size_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ == data_.size(); }
  std::span<const std::uint8_t> rest() const { return data_.subspan(pos_); }
  std::string_view what() const { return what_; }

  Result<std::uint8_t> u8() {
    if (pos_ >= data_.size()) return fail(short_read(1));
    return data_[pos_++];
  }
  Result<std::uint16_t> u16_be();
  Result<std::uint32_t> u32_be();
  Result<std::uint64_t> u64_be();
  Result<std::int32_t> i32_be();
  Result<std::int64_t> i64_be();
  Result<std::uint64_t> unsigned_vint() {
    if (pos_ < data_.size()) {
      const std::uint8_t first = data_[pos_];
      // One byte holds values below 128, by far the most common in row data.
      if (first < 0x80) {
        ++pos_;
        return first;
      }
      // The count of leading 1-bits is the count of bytes that follow.
      const int extra = std::countl_one(first);
      if (extra < 8 && static_cast<size_t>(extra) < remaining()) {
        std::uint64_t v = first & (0xFFu >> (extra + 1));
        for (int i = 1; i <= extra; ++i) v = (v << 8) | data_[pos_ + i];
        pos_ += static_cast<size_t>(extra) + 1;
        return v;
      }
    }
    return unsigned_vint_slow();
  }
  Result<std::int64_t> signed_vint();
  // A view of the next n bytes (no copy).
  Result<std::span<const std::uint8_t>> bytes(std::uint64_t n) {
    if (n > remaining()) return fail(short_read(n));
    auto out = data_.subspan(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return out;
  }
  Status skip(std::uint64_t n) {
    if (n > remaining()) return fail(short_read(n));
    pos_ += static_cast<size_t>(n);
    return {};
  }
  Status seek(size_t position);

  // Fails unless at least n bytes remain; `field` names what needs them.
  Status require(std::uint64_t n, std::string_view field = {}) const {
    if (n <= remaining()) return {};
    return fail(short_read(n, field));
  }
  // A Corruption error at the current offset.
  Error corruption(std::string_view message) const;

 private:
  // The error of a read of n bytes that do not remain.
  Error short_read(std::uint64_t n, std::string_view field = {}) const;
  Result<std::uint64_t> unsigned_vint_slow();

  std::span<const std::uint8_t> data_;
  std::string_view what_;
  std::uint64_t base_;
  size_t pos_ = 0;
};

}  // namespace hx

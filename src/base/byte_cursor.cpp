/*
 * Reads big-endian integers and vints from a byte span, moving the position only once a read has
 * succeeded. Fixed-width signed reads take the unsigned value and reinterpret its bits. Failures
 * become Corruption errors whose offsets include base_.
 */
#include "base/byte_cursor.h"

#include <fmt/format.h>

#include "base/vint.h"

namespace hx {

Error ByteCursor::short_read(std::uint64_t n, std::string_view field) const {
  return Error::corruption(fmt::format("{}: truncated{}{}: need {} bytes at offset {}, limit {}", what_,
                                       field.empty() ? "" : " ", field, n, offset(), base_ + data_.size()));
}

Error ByteCursor::corruption(std::string_view message) const {
  return Error::corruption(fmt::format("{}: {} at offset {}", what_, message, offset()));
}

Result<std::uint16_t> ByteCursor::u16_be() {
  HX_TRY(require(2));
  const auto v = static_cast<std::uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
  pos_ += 2;
  return v;
}

Result<std::uint32_t> ByteCursor::u32_be() {
  HX_TRY(require(4));
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | data_[pos_ + i];
  pos_ += 4;
  return v;
}

Result<std::uint64_t> ByteCursor::u64_be() {
  HX_TRY(require(8));
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | data_[pos_ + i];
  pos_ += 8;
  return v;
}

Result<std::int32_t> ByteCursor::i32_be() {
  HX_ASSIGN_OR_RETURN(auto v, u32_be());
  return static_cast<std::int32_t>(v);
}

Result<std::int64_t> ByteCursor::i64_be() {
  HX_ASSIGN_OR_RETURN(auto v, u64_be());
  return static_cast<std::int64_t>(v);
}

// Reached from unsigned_vint() at the end of the data, when too few bytes remain, or for a first
// byte of 0xFF, which eight more follow.
Result<std::uint64_t> ByteCursor::unsigned_vint_slow() {
  auto r = read_unsigned_vint(rest());
  if (!r) return fail(corruption("truncated unsigned vint"));
  // The unread tail gives the new position: 10 bytes in all with 7 left means 3.
  pos_ = data_.size() - r->rest.size();
  return r->value;
}

Result<std::int64_t> ByteCursor::signed_vint() {
  auto r = read_signed_vint(rest());
  if (!r) return fail(corruption("truncated signed vint"));
  pos_ = data_.size() - r->rest.size();
  return r->value;
}

// `position` counts from the start of the span, not from base_; the span's size is accepted and
// leaves the cursor at its end.
Status ByteCursor::seek(size_t position) {
  if (position > data_.size()) {
    return fail(Error::corruption(fmt::format("{}: seek to offset {} beyond limit {}", what_, base_ + position,
                                              base_ + data_.size())));
  }
  pos_ = position;
  return {};
}

}  // namespace hx

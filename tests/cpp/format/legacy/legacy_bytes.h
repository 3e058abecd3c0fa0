// A little builder of hand-made bytes for the legacy decoders' tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "base/vint.h"

namespace hx::legacy::testing {

struct ByteBuilder {
  std::vector<std::uint8_t> out;

  ByteBuilder& raw(std::initializer_list<std::uint8_t> bytes) {
    out.insert(out.end(), bytes);
    return *this;
  }
  ByteBuilder& raw(const std::vector<std::uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return *this;
  }
  ByteBuilder& vint(std::uint64_t v) {
    write_unsigned_vint(v, out);
    return *this;
  }
  ByteBuilder& be(std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  // A vint length and the bytes.
  ByteBuilder& sized(std::string_view text) {
    vint(text.size());
    out.insert(out.end(), text.begin(), text.end());
    return *this;
  }
  ByteBuilder& sized(const std::vector<std::uint8_t>& bytes) {
    vint(bytes.size());
    return raw(bytes);
  }
};

}  // namespace hx::legacy::testing

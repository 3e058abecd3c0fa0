// The values of the common fixed-width, text and blob types, decoded
// straight into a Value reused from the previous row. Inline: row decoding
// calls it once per cell and clustering value, and a call per value showed
// in scans.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <variant>

#include "base/utf8_validation.h"
#include "types/cql_type.h"
#include "types/value.h"

namespace hx::scalar_in_place {

// A date is stored as an unsigned day number whose value 2^31 is 1970-01-01.
inline constexpr std::uint32_t kDateEpochDay = 1u << 31;

template <typename T>
inline T load_be(const std::uint8_t* p) {
  using U = std::make_unsigned_t<T>;
  U v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (sizeof(U) > 1 && std::endian::native == std::endian::little) v = std::byteswap(v);
  return static_cast<T>(v);
}

// Resets a value reused from the previous cell without building a
// temporary (a Value{} is zero-filled whole, which shows in a scan).
inline void set_null(Value& v) {
  if (!v.is_null()) v.payload.emplace<0>();
}

// Assigns over a payload of the same kind: replacing it through emplace
// would first destroy it by a call through the variant's table.
template <Value::Kind K, typename T>
inline void put(Value& v, T x) {
  constexpr auto index = static_cast<std::size_t>(K);
  if (auto* p = std::get_if<index>(&v.payload)) {
    *p = x;
  } else {
    v.payload.emplace<index>(x);
  }
}

// True when no byte has its high bit set: text that needs no further UTF-8
// check. Short values are read in a few overlapping words.
inline bool all_ascii(const std::uint8_t* p, size_t n) {
  std::uint64_t acc = 0;
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      acc |= w;
    }
    std::uint64_t w;
    std::memcpy(&w, p + n - 8, 8);
    acc |= w;
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    acc = a | b;
  } else {
    for (size_t i = 0; i < n; ++i) acc |= p[i];
  }
  return (acc & 0x8080808080808080ull) == 0;
}

inline bool valid_text(std::span<const std::uint8_t> bytes) {
  return all_ascii(bytes.data(), bytes.size()) || is_valid_utf8(bytes);
}

// Decodes into `out` as decode_cassandra_value would. False, with `out`
// untouched, for any other type and for bytes that type's decoder would
// refuse or read as Empty.
[[gnu::always_inline]] inline bool decode(const CqlType& type, std::span<const std::uint8_t> bytes, Value& out) {
  using K = CqlType::Kind;
  using VK = Value::Kind;
  const std::uint8_t* p = bytes.data();
  const size_t n = bytes.size();
  switch (type.kind) {
    case K::Boolean:
      if (n != 1) return false;
      put<VK::Boolean>(out, p[0] != 0);
      return true;
    case K::TinyInt:
      if (n != 1) return false;
      put<VK::TinyInt>(out, static_cast<std::int8_t>(p[0]));
      return true;
    case K::SmallInt:
      if (n != 2) return false;
      put<VK::SmallInt>(out, load_be<std::int16_t>(p));
      return true;
    case K::Int:
      if (n != 4) return false;
      put<VK::Integer>(out, load_be<std::int32_t>(p));
      return true;
    case K::BigInt:
      if (n != 8) return false;
      put<VK::BigInt>(out, load_be<std::int64_t>(p));
      return true;
    case K::Float:
      if (n != 4) return false;
      put<VK::Float32>(out, std::bit_cast<float>(load_be<std::uint32_t>(p)));
      return true;
    case K::Double:
      if (n != 8) return false;
      put<VK::Float>(out, std::bit_cast<double>(load_be<std::uint64_t>(p)));
      return true;
    case K::Timestamp:
      if (n != 8) return false;
      put<VK::Timestamp>(out, load_be<std::int64_t>(p));
      return true;
    case K::Date:
      if (n != 4) return false;
      put<VK::Date>(out, static_cast<std::int32_t>(load_be<std::uint32_t>(p) - kDateEpochDay));
      return true;
    case K::Time:
      if (n != 8) return false;
      put<VK::Time>(out, load_be<std::int64_t>(p));
      return true;
    case K::Uuid:
    case K::TimeUuid: {
      if (n != sizeof(Uuid)) return false;
      Uuid u;
      std::memcpy(u.data(), p, sizeof(Uuid));
      put<VK::Uuid>(out, u);
      return true;
    }
    case K::Text:
    case K::Ascii:
    case K::Varchar: {
      if (!valid_text(bytes)) return false;
      const char* chars = reinterpret_cast<const char*>(p);
      if (auto* s = std::get_if<static_cast<std::size_t>(VK::Text)>(&out.payload)) {
        // Over the previous row's text, which nearly always has the room.
        s->resize_and_overwrite(n, [chars, n](char* to, size_t) {
          if (n != 0) std::memcpy(to, chars, n);  // an empty value may have no bytes at all
          return n;
        });
      } else {
        out.payload.emplace<static_cast<std::size_t>(VK::Text)>(chars, n);
      }
      return true;
    }
    case K::Blob:
      if (auto* b = std::get_if<static_cast<std::size_t>(VK::Blob)>(&out.payload)) {
        b->assign(p, p + n);
      } else {
        out.payload.emplace<static_cast<std::size_t>(VK::Blob)>(p, p + n);
      }
      return true;
    default:
      return false;
  }
}

}  // namespace hx::scalar_in_place

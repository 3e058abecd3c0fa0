// TEMPORARY local stand-in (not committed): native types only.
#include "format/values/cell_value.h"

namespace hx {

std::optional<std::uint32_t> fixed_value_length(const CqlType& t) {
  using K = CqlType::Kind;
  switch (t.kind) {
    case K::Boolean: return 1;
    case K::Int: case K::Float: return 4;
    case K::BigInt: case K::Double: case K::Timestamp: return 8;
    case K::Uuid: case K::TimeUuid: return 16;
    case K::Frozen: return fixed_value_length(t.args[0]);
    default: return std::nullopt;
  }
}

Result<Value> decode_cassandra_value(const CqlType& t, std::span<const std::uint8_t> b, const ValueDecodeContext&,
                                     std::string_view) {
  using K = CqlType::Kind;
  auto be = [&](size_t n) { std::uint64_t v = 0; for (size_t i = 0; i < n; ++i) v = (v << 8) | b[i]; return v; };
  if (b.empty() && fixed_value_length(t)) return Value::null();
  switch (t.kind) {
    case K::Int: return Value::integer(static_cast<std::int32_t>(be(4)));
    case K::BigInt: return Value::bigint(static_cast<std::int64_t>(be(8)));
    case K::Text: case K::Ascii: case K::Varchar: return Value::text(std::string(b.begin(), b.end()));
    case K::SmallInt: return Value::of<Value::Kind::SmallInt>(static_cast<std::int16_t>(be(2)));
    case K::Boolean: return Value::boolean(b[0] != 0);
    default: return Value::blob(Bytes(b.begin(), b.end()));
  }
}

}  // namespace hx

/*
 * Builds Arrow types from CQL types by recursion and turns big-endian integer bytes into 128-bit
 * decimals. cql_type_to_arrow strips frozen wrappers, picks by kind and comes back to itself for
 * element types, mostly through nullable_field. Both numeric conversions read their bytes with
 * read_signed and then hold the value to 38 digits; the decimal one also scales it up to scale 9,
 * testing the limit before it multiplies.
 */
#include "export/arrow_types.h"

#include <arrow/status.h>
#include <arrow/type.h>
#include <fmt/format.h>

namespace hx::exporting {
namespace {

using Kind = CqlType::Kind;

// The result refers into `type`, so it lives no longer than the argument. A Frozen without
// arguments comes back as it is and reaches the Frozen case of the switch.
const CqlType& without_frozen(const CqlType& type) {
  const CqlType* t = &type;
  while (t->kind == Kind::Frozen && !t->args.empty()) t = &t->args[0];
  return *t;
}

// 10^n for 0 <= n <= 38, exactly.
constexpr __int128 power_of_ten(int n) {
  // 38 is the last safe exponent: 10^38 is below 2^127 (about 1.7 x 10^38), while 10^39 would
  // overflow the signed type.
  __int128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

constexpr __int128 kMaxMagnitude = power_of_ten(kDecimalPrecision) - 1;

// A big-endian two's-complement integer that fits 128 bits, or nothing when
// its magnitude is 2^127 or more (beyond every value the export keeps).
std::optional<__int128> read_signed(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return __int128{0};
  const std::uint8_t sign_byte = (bytes[0] & 0x80) != 0 ? 0xFF : 0x00;
  // Leading bytes that only repeat the sign add nothing to the value.
  std::size_t start = 0;
  // A sign byte goes only if the next byte still shows the same sign: 00 00 80 is cut to 00 80
  // (128), since 80 alone would read as -128. The last byte always stays.
  while (start + 1 < bytes.size() && bytes[start] == sign_byte &&
         ((bytes[start + 1] & 0x80) != 0) == (sign_byte == 0xFF)) {
    ++start;
  }
  if (bytes.size() - start > 16) return std::nullopt;
  // Starting from the sign's bits extends short input to 128 bits: the single byte 85 gives
  // ...FF85, which is -123. Unsigned, so the shifts may push high bits out without overflow.
  unsigned __int128 u = sign_byte == 0xFF ? ~static_cast<unsigned __int128>(0) : 0;
  for (std::size_t i = start; i < bytes.size(); ++i) u = (u << 8) | bytes[i];
  return static_cast<__int128>(u);
}

bool in_range(__int128 v) { return v <= kMaxMagnitude && v >= -kMaxMagnitude; }

std::shared_ptr<arrow::Field> nullable_field(std::string name, const CqlType& type) {
  return arrow::field(std::move(name), cql_type_to_arrow(type), /*nullable=*/true);
}

}  // namespace

std::shared_ptr<arrow::DataType> cql_type_to_arrow(const CqlType& input) {
  const CqlType& type = without_frozen(input);
  switch (type.kind) {
    case Kind::Boolean: return arrow::boolean();
    case Kind::TinyInt: return arrow::int8();
    case Kind::SmallInt: return arrow::int16();
    case Kind::Int: return arrow::int32();
    case Kind::BigInt:
    case Kind::Counter: return arrow::int64();
    case Kind::Float: return arrow::float32();
    case Kind::Double: return arrow::float64();
    case Kind::Decimal: return arrow::decimal128(kDecimalPrecision, kDecimalScale);
    case Kind::Varint: return arrow::decimal128(kDecimalPrecision, 0);
    case Kind::Text:
    case Kind::Ascii:
    case Kind::Varchar: return arrow::utf8();
    case Kind::Blob: return arrow::binary();
    case Kind::Timestamp: return arrow::timestamp(arrow::TimeUnit::MILLI, "UTC");
    case Kind::Date: return arrow::date32();
    case Kind::Time: return arrow::time64(arrow::TimeUnit::NANO);
    // Only the storage type; export_field adds the UUID extension metadata for top-level columns.
    case Kind::Uuid:
    case Kind::TimeUuid: return arrow::fixed_size_binary(16);
    case Kind::Inet:
    case Kind::Duration:
    case Kind::Custom:
    case Kind::UdtName: return arrow::utf8();
    case Kind::List:
    case Kind::Set:
      if (type.args.empty()) return arrow::utf8();
      return arrow::list(nullable_field("item", type.args[0]));
    case Kind::Map:
      if (type.args.size() < 2) return arrow::utf8();
      // Arrow map keys cannot be null, so the key field does not go through nullable_field.
      return std::make_shared<arrow::MapType>(arrow::field("key", cql_type_to_arrow(type.args[0]), false),
                                              nullable_field("value", type.args[1]), /*keys_sorted=*/false);
    case Kind::Tuple: {
      if (type.args.empty()) return arrow::utf8();
      arrow::FieldVector fields;
      fields.reserve(type.args.size());
      for (std::size_t i = 0; i < type.args.size(); ++i) fields.push_back(nullable_field(fmt::format("field_{}", i), type.args[i]));
      return arrow::struct_(std::move(fields));
    }
    case Kind::Udt: {
      if (type.args.empty()) return arrow::utf8();
      arrow::FieldVector fields;
      fields.reserve(type.args.size());
      for (std::size_t i = 0; i < type.args.size(); ++i) {
        // Members beyond the end of field_names get an empty name, so the struct keeps one field
        // per type argument.
        fields.push_back(nullable_field(i < type.field_names.size() ? type.field_names[i] : std::string(), type.args[i]));
      }
      return arrow::struct_(std::move(fields));
    }
    case Kind::Frozen: return arrow::utf8();  // a Frozen without inner type
  }
  return arrow::utf8();
}

Error convert_error(std::string text) { return Error::type_conversion(std::move(text)); }

// column_failure recognises a mismatch by this Schema kind; another kind would leave the error
// unexplained to the user.
Error kind_mismatch_error(std::string text) { return Error::schema(std::move(text)); }

Error convert_arrow_error(const arrow::Status& status) {
  return Error::type_conversion("Arrow error: " + status.ToString());
}

Result<__int128> decimal_to_decimal128(std::int32_t scale, std::span<const std::uint8_t> unscaled) {
  if (unscaled.empty()) return __int128{0};
  // Decided before the bytes are read, so a zero written as the byte 00 at scale 10 is refused
  // too.
  if (scale > kDecimalScale) {
    return fail(convert_error(fmt::format(
        "decimal scale {} exceeds the fixed export scale 9; refusing to truncate (would lose precision)", scale)));
  }
  const Error range_error = convert_error("Decimal value exceeds Decimal128(38, 9) range after rescaling");
  const std::optional<__int128> read = read_signed(unscaled);
  if (!read || !in_range(*read)) return fail(range_error);
  const __int128 v = *read;
  // Zero must leave before the shift check, which holds only for nonzero values: 0 at scale -100
  // is still 0.
  if (v == 0) return v;
  // In 64 bits: 9 - scale overflows 32 bits for scales near the minimum.
  const std::int64_t shift = std::int64_t{kDecimalScale} - scale;
  // A nonzero value times 10^39 or more is beyond 38 digits: decided before
  // any power is formed, so a scale of -2^31 costs nothing.
  if (shift > kDecimalPrecision) return fail(range_error);
  const __int128 factor = power_of_ten(static_cast<int>(shift));
  // Dividing the limit first keeps the product from overflowing. For 12345 at scale 2 the shift is
  // 7 and the limit 10^31 - 1, so the result is 123450000000, or 123.45 at scale 9. At shift 38
  // the limit is 0.
  const __int128 limit = kMaxMagnitude / factor;
  if (v > limit || v < -limit) return fail(range_error);
  return v * factor;
}

std::optional<__int128> varint_to_decimal128(std::span<const std::uint8_t> bytes) {
  const std::optional<__int128> v = read_signed(bytes);
  // Values from 10^38 up to 2^127 - 1 can be read but have 39 digits, so the range check is still
  // needed.
  if (!v || !in_range(*v)) return std::nullopt;
  return v;
}

}  // namespace hx::exporting

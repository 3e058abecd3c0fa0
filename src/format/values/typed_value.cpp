/*
 * Decodes the bytes of one value into a Value by its native type id, and turns a failed decode
 * into a Corruption error with an offset. One entry point takes the span as a whole column value,
 * the other as a value within a longer sequence; they differ only where a value needs its own
 * length there, and share the scalar decoder for the rest. Collections, tuples and user types pass
 * the depth check of the second entry before they go to their own decoders. A successful parse
 * returns the unread rest beside the value, and leftover bytes are not an error here, so the
 * caller must go on from that rest or check that it is empty.
 */
#include "format/values/typed_value.h"

#include <limits>
#include <string>

#include <fmt/format.h>

#include "format/values/byte_parsing.h"
#include "format/values/collections.h"
#include "format/values/udt.h"
#include "base/vint.h"
#include "base/utf8_validation.h"

namespace hx {
namespace {

using namespace typed_detail;

constexpr std::uint32_t kValueDateEpochOffset = 1u << 31;  // the stored value 2^31 is day 0

// `make` gets a bare pointer and checks nothing, so it may read at most `width` bytes, which the
// size test guarantees. Longer input is accepted: six bytes for a width of 4 give a value from the
// first four and a rest of two.
template <typename T>
ParseResult<Value> fixed(ByteSpan input, size_t width, T&& make) {
  if (input.size() < width) return parse_fail(input, ParseCode::Eof);
  return Parsed<Value>{input.subspan(width), make(input.data())};
}

// [length by parse_length][bytes]
ParseResult<ByteSpan> length_prefixed(ByteSpan input) {
  auto len = parse_length(input);
  if (!len) return std::unexpected(len.error());
  const auto n = static_cast<size_t>(len->value);
  // Must come before first(n) and subspan(n), which are undefined beyond the end of a span.
  if (len->rest.size() < n) return parse_fail(len->rest, ParseCode::Eof);
  return Parsed<ByteSpan>{len->rest.subspan(n), len->rest.first(n)};
}

ParseResult<Value> parse_text(ByteSpan input) {
  if (!is_valid_utf8(input)) return parse_fail(input, ParseCode::Verify);
  // last(0) is the empty span at the end of the input rather than a default one, so a later
  // failure at this rest still has an address within the buffer.
  return Parsed<Value>{input.last(0), Value::text(std::string(input.begin(), input.end()))};
}

// All three parts are read as 64-bit vints, but months and days are kept in 32 bits. A value out
// of range, such as 2147483648 months, fails at the start of its own vint instead of being cut by
// the cast; nanos keep all 64 bits.
ParseResult<Value> parse_duration(ByteSpan input) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  auto months = read_signed_vint(input);
  if (!months) return std::unexpected(months.error());
  if (months->value < kMin || months->value > kMax) return parse_fail(input, ParseCode::Verify);
  auto days = read_signed_vint(months->rest);
  if (!days) return std::unexpected(days.error());
  if (days->value < kMin || days->value > kMax) return parse_fail(months->rest, ParseCode::Verify);
  auto nanos = read_signed_vint(days->rest);
  if (!nanos) return std::unexpected(nanos.error());
  return Parsed<Value>{nanos->rest, Value::duration(static_cast<std::int32_t>(months->value),
                                                    static_cast<std::int32_t>(days->value), nanos->value)};
}

// The type byte after the time decides what follows, so the shortest tombstone has 9 bytes, and
// one of type 3 takes 8 + 1 + 8 = 17.
ParseResult<Value> parse_tombstone(ByteSpan input) {
  constexpr size_t kTimeBytes = 8;
  if (input.size() < kTimeBytes) return parse_fail(input, ParseCode::Eof);
  TombstoneInfo info;
  info.deletion_time = load_be<std::int64_t>(input.data());
  ByteSpan rest = input.subspan(kTimeBytes);
  if (rest.empty()) return parse_fail(rest, ParseCode::Eof);
  const std::uint8_t type = rest[0];
  rest = rest.subspan(1);
  switch (type) {
    case 0: info.tombstone_type = TombstoneType::RowTombstone; break;
    case 1: info.tombstone_type = TombstoneType::CellTombstone; break;
    case 2: {
      info.tombstone_type = TombstoneType::RangeTombstone;
      if (rest.empty()) return parse_fail(rest, ParseCode::Eof);
      const bool has_bounds = rest[0] != 0;
      rest = rest.subspan(1);
      // With a zero flag nothing more is read and the range bounds stay as TombstoneInfo
      // initialises them.
      if (has_bounds) {
        auto start = length_prefixed(rest);
        if (!start) return std::unexpected(start.error());
        auto end = length_prefixed(start->rest);
        if (!end) return std::unexpected(end.error());
        info.range_start = RowKey{Bytes(start->value.begin(), start->value.end())};
        info.range_end = RowKey{Bytes(end->value.begin(), end->value.end())};
        rest = end->rest;
      }
      break;
    }
    case 3:
      info.tombstone_type = TombstoneType::TtlExpiration;
      if (rest.size() < 8) return parse_fail(rest, ParseCode::Eof);
      info.ttl = load_be<std::int64_t>(rest.data());
      rest = rest.subspan(8);
      break;
    default:
      return parse_fail(rest, ParseCode::Verify);
  }
  return Parsed<Value>{rest, Value::tombstone(std::move(info))};
}

// The ids whose layout is the same in both entry points.
ParseResult<Value> parse_scalar(ByteSpan input, NativeTypeId id) {
  using Id = NativeTypeId;
  switch (id) {
    // Blob, text and decimal carry no total length and take the whole span, so a caller with more
    // data behind such a value must cut the span to size first.
    case Id::Blob:
      return Parsed<Value>{input.last(0), Value::blob(Bytes(input.begin(), input.end()))};
    case Id::Ascii:
    case Id::Text:
      return parse_text(input);
    case Id::Boolean:
      return fixed(input, 1, [](const std::uint8_t* p) { return Value::boolean(p[0] != 0); });
    case Id::TinyInt:
      return fixed(input, 1, [](const std::uint8_t* p) { return Value::tinyint(static_cast<std::int8_t>(p[0])); });
    case Id::SmallInt:
      return fixed(input, 2, [](const std::uint8_t* p) { return Value::smallint(load_be<std::int16_t>(p)); });
    case Id::Int:
      return fixed(input, 4, [](const std::uint8_t* p) { return Value::integer(load_be<std::int32_t>(p)); });
    case Id::BigInt:
      return fixed(input, 8, [](const std::uint8_t* p) { return Value::bigint(load_be<std::int64_t>(p)); });
    case Id::Counter:
      return fixed(input, 8, [](const std::uint8_t* p) { return Value::counter(load_be<std::int64_t>(p)); });
    case Id::Timestamp:
      return fixed(input, 8, [](const std::uint8_t* p) { return Value::timestamp(load_be<std::int64_t>(p)); });
    case Id::Time:
      return fixed(input, 8, [](const std::uint8_t* p) { return Value::time(load_be<std::int64_t>(p)); });
    case Id::Float:
      return fixed(input, 4, [](const std::uint8_t* p) { return Value::float32(load_float_be(p)); });
    case Id::Double:
      return fixed(input, 8, [](const std::uint8_t* p) { return Value::float64(load_double_be(p)); });
    case Id::Date:
      return fixed(input, 4, [](const std::uint8_t* p) {
        // The subtraction is unsigned so that it wraps instead of overflowing: stored 2^31 gives
        // day 0, and 2^31 - 1 gives 0xFFFFFFFF, which the cast turns into day -1.
        return Value::date(static_cast<std::int32_t>(load_be<std::uint32_t>(p) - kValueDateEpochOffset));
      });
    case Id::Uuid:
    case Id::TimeUuid:
      return fixed(input, 16, [](const std::uint8_t* p) {
        Uuid u;
        std::copy(p, p + 16, u.begin());
        return Value::uuid(u);
      });
    case Id::Decimal: {
      // Four bytes alone are enough and give an empty unscaled part. Bytes 00 00 00 02 04 D2 give
      // scale 2 and unscaled 1234, that is 12.34.
      if (input.size() < 4) return parse_fail(input, ParseCode::Eof);
      const auto scale = load_be<std::int32_t>(input.data());
      return Parsed<Value>{input.last(0), Value::decimal(scale, Bytes(input.begin() + 4, input.end()))};
    }
    // Only the sequence form arrives here, as parse_simple_value handles both ids itself.
    case Id::Varint:
    case Id::Inet: {
      auto bytes = length_prefixed(input);
      if (!bytes) return std::unexpected(bytes.error());
      Bytes copy(bytes->value.begin(), bytes->value.end());
      return Parsed<Value>{bytes->rest, id == Id::Varint ? Value::varint(std::move(copy)) : Value::inet(std::move(copy))};
    }
    case Id::Duration:
      return parse_duration(input);
    case Id::Tombstone:
      return parse_tombstone(input);
    // Custom and the composite ids are taken by both entry points beforehand. An id added to the
    // enum without a case here fails at run time with MapRes.
    default:
      return parse_fail(input, ParseCode::MapRes);
  }
}

}  // namespace

ParseResult<Value> parse_simple_value(ByteSpan input, NativeTypeId id, const TypedValueContext& context, int depth) {
  switch (id) {
    case NativeTypeId::Custom:
      return Parsed<Value>{input.last(0), Value::blob(Bytes(input.begin(), input.end()))};
    // A whole column value is its bytes, as Cassandra stores it: no length
    // of its own (that belongs to values inside a typed sequence).
    case NativeTypeId::Varint:
      return Parsed<Value>{input.last(0), Value::varint(Bytes(input.begin(), input.end()))};
    case NativeTypeId::Inet:
      // The span is the whole address, so its size alone tells IPv4 from IPv6; an empty span fails
      // too.
      if (input.size() != 4 && input.size() != 16) return parse_fail(input, ParseCode::Verify);
      return Parsed<Value>{input.last(0), Value::inet(Bytes(input.begin(), input.end()))};
    case NativeTypeId::List:
    case NativeTypeId::Map:
    case NativeTypeId::Set:
    case NativeTypeId::Udt:
    case NativeTypeId::Tuple:
      // The depth is passed on unchanged, because this is still the same value and not one nested
      // in it.
      return parse_typed_value(input, id, context, depth);
    default:
      return parse_scalar(input, id);
  }
}

ParseResult<Value> parse_typed_value(ByteSpan input, NativeTypeId id, const TypedValueContext& context, int depth) {
  // Bounds the recursion between this function and the composite decoders: depth 32 is still
  // decoded, 33 fails.
  if (depth > kMaxValueNesting) return parse_fail(input, ParseCode::TooDeep);
  switch (id) {
    case NativeTypeId::Custom: {
      auto bytes = length_prefixed(input);
      if (!bytes) return std::unexpected(bytes.error());
      return Parsed<Value>{bytes->rest, Value::blob(Bytes(bytes->value.begin(), bytes->value.end()))};
    }
    case NativeTypeId::List:
    case NativeTypeId::Set:
      return parse_list_value(input, id == NativeTypeId::Set, context, depth);
    case NativeTypeId::Map:
      return parse_map_value(input, context, depth);
    case NativeTypeId::Tuple:
      return parse_tuple_value(input, context, depth);
    case NativeTypeId::Udt:
      return parse_udt_value(input, context, depth);
    default:
      return parse_scalar(input, id);
  }
}

Error typed_value_error(const ParseFailure& failure, ByteSpan input) {
  // Compared as addresses: the failure may point into another buffer.
  const auto begin = reinterpret_cast<std::uintptr_t>(input.data());
  const auto at = reinterpret_cast<std::uintptr_t>(failure.at);
  // The end counts as inside, since missing bytes are reported just past the last one: a tombstone
  // cut after its time fails at offset 8 of 8. A null or foreign address is reported as the
  // input's size.
  const bool inside = failure.at != nullptr && at >= begin && at <= begin + input.size();
  const size_t offset = inside ? static_cast<size_t>(at - begin) : input.size();
  if (failure.code == ParseCode::TooDeep) {
    return Error::corruption(
        fmt::format("value nesting too deep (max {}) at offset {}", kMaxValueNesting, offset));
  }
  return Error::corruption(fmt::format("malformed value ({}) at offset {} of {} bytes",
                                       parse_code_name(failure.code), offset, input.size()));
}

}  // namespace hx

/*
 * Decodes the bytes of one value according to its type. Decoding enters at depth 0 and passes
 * through one dispatcher, which checks the nesting, unwraps frozen types, settles zero-length
 * input and then switches on the kind. Scalars are checked for length and read big-endian here,
 * while collections, tuples, user types and vectors go to their own decoders with the depth handed
 * on. Bytes that do not fit the type become a Corruption error that names the element. The
 * fixed-length query is separate: it looks at the type alone and reads no value.
 */
#include "format/values/cell_value.h"

#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/byte_cursor.h"
#include "base/utf8_validation.h"
#include "format/values/vector_shape.h"
#include "format/values/counter_context.h"
#include "format/values/value_decoder.h"
#include "types/cql_type.h"
#include "types/udt_registry.h"

namespace hx {
namespace value_detail {
namespace {

using K = CqlType::Kind;

// A date is stored as an unsigned day number whose value 2^31 is 1970-01-01.
constexpr std::uint32_t kCellDateEpochDay = 1u << 31;
constexpr size_t kDecimalScaleBytes = 4;
constexpr size_t kIpv4Bytes = 4;
constexpr size_t kIpv6Bytes = 16;
constexpr size_t kUuidBytes = 16;

// The caller must have checked that sizeof(T) bytes are there. Bytes are gathered in the unsigned
// type and converted at the end, so the sign comes out right: FF FE read as int16 is 0xFFFE, which
// is -2.
template <typename T>
T load_be(const std::uint8_t* p) {
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<U>((v << 8) | p[i]);
  return static_cast<T>(v);
}

// The width is exact, so surplus bytes are refused as well as missing ones. The reads that follow
// a call have no bound check of their own and depend on it.
Result<void> require_width(const CqlType& type, Bytes bytes, size_t width, std::string_view what) {
  if (bytes.size() == width) return {};
  return fail(value_error(what, type, fmt::format("needs {} bytes, got {}", width, bytes.size())));
}

Result<Value> decode_duration(const CqlType& type, Bytes bytes, std::string_view what) {
  ByteCursor cursor(bytes, what);
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // A failure is handed down the chain: once a vint cannot be read, the later ones are not
  // attempted and `nanos` holds the error. Testing `nanos` alone therefore covers all three.
  auto months = cursor.signed_vint();
  auto days = months ? cursor.signed_vint() : months;
  auto nanos = days ? cursor.signed_vint() : days;
  if (!nanos) return fail(value_error(what, type, "ends inside its months, days and nanoseconds"));
  if (!cursor.at_end()) return fail(value_error(what, type, "has bytes after its nanoseconds"));
  // A vint can carry 64 bits, so the range has to be tested before the casts below, which would
  // otherwise drop the high bits. Nanoseconds keep all 64 bits.
  if (*months < kMin || *months > kMax || *days < kMin || *days > kMax) {
    return fail(value_error(what, type, "has months or days beyond 32 bits"));
  }
  return Value::duration(static_cast<std::int32_t>(*months), static_cast<std::int32_t>(*days), *nanos);
}

Result<Value> decode_text(const CqlType& type, Bytes bytes, std::string_view what) {
  if (!is_valid_utf8(bytes)) return fail(value_error(what, type, "is not valid UTF-8"));
  return Value::text(std::string(bytes.begin(), bytes.end()));
}

// The result points into the caller's tree and is valid only as long as `type` is.
const CqlType* unfrozen_ptr(const CqlType& type) {
  const CqlType* t = &type;
  while (t->kind == K::Frozen && !t->args.empty()) t = &t->args[0];
  return t;
}

// Types whose zero-length value is an ordinary value of their own kind.
bool empty_is_ordinary(const CqlType& type) {
  switch (type.kind) {
    case K::Text:
    case K::Ascii:
    case K::Varchar:
    case K::Blob: return true;
    default: return false;
  }
}

// A user type named but not filled in, or a Custom bare name the keyspace's
// user types define.
bool names_user_type(const CqlType& type, const ValueDecodeContext& context) {
  // The kind is enough for a UdtName. A Custom name counts only if the registry defines it, since
  // otherwise it is a class whose bytes are kept as they are.
  if (type.kind == K::UdtName) return true;
  if (type.kind != K::Custom) return false;
  return context.udts != nullptr && context.udts->lookup_udt(context.keyspace, type.name) != nullptr;
}

}  // namespace

// `problem` completes the sentence after "value", so it starts with a verb, as in "needs 4 bytes,
// got 3". An empty `what` drops the colon too.
Error value_error(std::string_view what, const CqlType& type, std::string_view problem) {
  return Error::corruption(fmt::format("{}{}{} value {}", what, what.empty() ? "" : ": ", cql_type_debug(type), problem));
}

Result<Value> decode_at(const CqlType& type, Bytes bytes, const ValueDecodeContext& context, std::string_view what,
                        int depth) {
  // Frozen wrappers count as levels too. A depth equal to the limit is still decoded.
  if (depth > kMaxDecodeNesting) {
    return fail(value_error(what, type, fmt::format("nests deeper than {} levels", kMaxDecodeNesting)));
  }
  // Comes before the test for no bytes, so a zero-length frozen list is Frozen around Empty and
  // not a bare Empty.
  if (type.kind == K::Frozen) {
    if (type.args.size() != 1) return fail(value_error(what, type, "has a frozen type without an inner type"));
    HX_ASSIGN_OR_RETURN(Value inner, decode_at(type.args[0], bytes, context, what, depth + 1));
    return Value::frozen(std::move(inner));
  }
  // Has to come before the switch, where an int of no bytes would fail its width check. Text and
  // blob types pass on and give an empty string or blob.
  if (bytes.empty() && !empty_is_ordinary(type)) {
    // Cassandra accepts a zero-length value for most types; it is neither
    // null nor zero. A tuple or user type of no bytes is not one whose
    // elements are all null either: it orders before that one. A Custom
    // class other than a vector or a user type keeps its bytes.
    HX_ASSIGN_OR_RETURN(const auto vector, vector_shape(type));
    if (type.kind == K::Custom && !vector && type.name != "empty" && !names_user_type(type, context)) {
      return Value::blob({});
    }
    return Value::empty();
  }
  const std::uint8_t* p = bytes.data();
  switch (type.kind) {
    case K::Boolean:
      HX_TRY(require_width(type, bytes, 1, what));
      return Value::boolean(p[0] != 0);
    case K::TinyInt:
      HX_TRY(require_width(type, bytes, 1, what));
      return Value::tinyint(static_cast<std::int8_t>(p[0]));
    case K::SmallInt:
      HX_TRY(require_width(type, bytes, 2, what));
      return Value::smallint(load_be<std::int16_t>(p));
    case K::Int:
      HX_TRY(require_width(type, bytes, 4, what));
      return Value::integer(load_be<std::int32_t>(p));
    case K::BigInt:
      HX_TRY(require_width(type, bytes, 8, what));
      return Value::bigint(load_be<std::int64_t>(p));
    // The bytes are a context of shards and not a plain 8-byte number, so there is no width check
    // here.
    case K::Counter: {
      HX_ASSIGN_OR_RETURN(const std::int64_t total, counter_context_total(bytes, what));
      return Value::counter(total);
    }
    case K::Float:
      HX_TRY(require_width(type, bytes, 4, what));
      return Value::float32(std::bit_cast<float>(load_be<std::uint32_t>(p)));
    case K::Double:
      HX_TRY(require_width(type, bytes, 8, what));
      return Value::float64(std::bit_cast<double>(load_be<std::uint64_t>(p)));
    case K::Timestamp:
      HX_TRY(require_width(type, bytes, 8, what));
      return Value::timestamp(load_be<std::int64_t>(p));
    case K::Date:
      HX_TRY(require_width(type, bytes, 4, what));
      // The subtraction is unsigned and wraps, and the cast then gives the sign: 0x80000001
      // becomes 1, which is 1970-01-02, and 0x7FFFFFFF becomes 0xFFFFFFFF, or -1, which is
      // 1969-12-31.
      return Value::date(static_cast<std::int32_t>(load_be<std::uint32_t>(p) - kCellDateEpochDay));
    case K::Time:
      HX_TRY(require_width(type, bytes, 8, what));
      return Value::time(load_be<std::int64_t>(p));
    case K::Uuid:
    case K::TimeUuid: {
      HX_TRY(require_width(type, bytes, kUuidBytes, what));
      Uuid u;
      std::memcpy(u.data(), p, kUuidBytes);
      return Value::uuid(u);
    }
    case K::Decimal:
      // The first four bytes are the scale and the rest is the unscaled integer, kept as raw
      // bytes. 00 00 00 02 04 D2 has scale 2 and unscaled 1234, so it means 12.34. Exactly four
      // bytes pass, with an empty unscaled part.
      if (bytes.size() < kDecimalScaleBytes) {
        return fail(value_error(what, type, fmt::format("needs at least 4 bytes, got {}", bytes.size())));
      }
      return Value::decimal(load_be<std::int32_t>(p), ::hx::Bytes(bytes.begin() + kDecimalScaleBytes, bytes.end()));
    case K::Varint: return Value::varint(::hx::Bytes(bytes.begin(), bytes.end()));
    case K::Inet:
      // There is no family marker in the bytes; the length alone tells IPv4 from IPv6.
      if (bytes.size() != kIpv4Bytes && bytes.size() != kIpv6Bytes) {
        return fail(value_error(what, type, fmt::format("needs 4 or 16 bytes, got {}", bytes.size())));
      }
      return Value::inet(::hx::Bytes(bytes.begin(), bytes.end()));
    case K::Duration: return decode_duration(type, bytes, what);
    case K::Text:
    case K::Ascii:
    case K::Varchar: return decode_text(type, bytes, what);
    case K::Blob: return Value::blob(::hx::Bytes(bytes.begin(), bytes.end()));
    case K::List:
    case K::Set: return decode_list_or_set(type, bytes, context, what, depth);
    case K::Map: return decode_map(type, bytes, context, what, depth);
    case K::Tuple: return decode_tuple(type, bytes, context, what, depth);
    case K::Udt:
    case K::UdtName: return decode_user_type(type, bytes, context, what, depth);
    case K::Custom: {
      // The order matters: a vector is also Custom, so it is recognised first, then a registered
      // user type, then "empty". Only what is left is kept as a blob.
      HX_ASSIGN_OR_RETURN(const auto vector, vector_shape(type));
      if (vector) return decode_vector(type, vector->element, vector->dimension, bytes, context, what, depth);
      if (names_user_type(type, context)) return decode_user_type(type, bytes, context, what, depth);
      // Zero bytes were answered before the switch, so whatever arrives here has bytes that this
      // type cannot have.
      if (type.name == "empty") return fail(value_error(what, type, fmt::format("has {} bytes", bytes.size())));
      return Value::blob(::hx::Bytes(bytes.begin(), bytes.end()));
    }
    case K::Frozen: break;  // handled above
  }
  // The switch has no default, so a compiler can warn about a kind without a case; at run time
  // such a kind ends here as an error.
  return fail(value_error(what, type, "has a type this decoder does not know"));
}

}  // namespace value_detail

std::optional<std::uint32_t> fixed_value_length(const CqlType& type) {
  using K = CqlType::Kind;
  const CqlType& t = *value_detail::unfrozen_ptr(type);
  switch (t.kind) {
    case K::Boolean: return 1;
    case K::Int:
    case K::Float: return 4;
    case K::BigInt:
    case K::Double:
    case K::Timestamp: return 8;
    case K::Uuid:
    case K::TimeUuid: return 16;
    case K::Custom: {
      // EmptyType values are always zero bytes long.
      if (t.name == "empty") return 0;
      auto vector = vector_shape(t);
      // A vector name that cannot be read counts as having no fixed length here. The error itself
      // appears when a value of the type is decoded.
      if (!vector || !*vector) return std::nullopt;
      const auto element = fixed_value_length((*vector)->element);
      if (!element) return std::nullopt;
      // The element's length may itself come from a vector: vector<vector<float, 2>, 3> is 4 * 2 =
      // 8, then 8 * 3 = 24. The product is taken in 64 bits because 16 bytes times the largest
      // dimension does not fit in 32, and a total beyond the int32 range is reported as not fixed.
      const std::uint64_t total = std::uint64_t{*element} * (*vector)->dimension;
      if (total > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
      return static_cast<std::uint32_t>(total);
    }
    // Cassandra writes these with a length, as its serializers do not claim a
    // fixed width for them: tinyint, smallint, date and time (added after the
    // format fixed its widths), counter (a context of shards) and the rest.
    default: return std::nullopt;
  }
}

Result<Value> decode_cassandra_value(const CqlType& type, std::span<const std::uint8_t> bytes,
                                     const ValueDecodeContext& context, std::string_view what) {
  return value_detail::decode_at(type, bytes, context, what, 0);
}

}  // namespace hx

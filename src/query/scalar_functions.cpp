#include "query/scalar_functions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/ascii_case.h"
#include "query/literal_text.h"
#include "query/value_ops.h"
#include "types/cassandra_json_text.h"
#include "types/cql_type.h"
#include "types/exact_number.h"
#include "types/value_text.h"

namespace hx::query {

namespace {

using K = Value::Kind;

constexpr std::int64_t kMillisPerDay = 86'400'000;
// 100-nanosecond intervals between 1582-10-15, where version-1 uuid time
// starts, and the Unix epoch.
constexpr std::int64_t kUuidEpochOffset = 0x01b21dd213814000LL;

Error unsupported_arguments(std::string_view name) {
  return Error::query_execution("Function " + std::string(name) + " does not take these arguments");
}

// The 60-bit timestamp of a version-1 uuid.
std::int64_t uuid_timestamp(const Uuid& u) {
  auto byte = [&](int i) { return static_cast<std::uint64_t>(u[static_cast<std::size_t>(i)]); };
  const std::uint64_t time_low = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  const std::uint64_t time_mid = byte(4) << 8 | byte(5);
  const std::uint64_t time_hi = (byte(6) & 0x0F) << 8 | byte(7);
  return static_cast<std::int64_t>(time_hi << 48 | time_mid << 32 | time_low);
}

// The version-1 uuid of a 60-bit timestamp and a clock-and-node word.
Uuid timeuuid_of(std::int64_t timestamp, std::uint64_t clock_and_node) {
  const auto t = static_cast<std::uint64_t>(timestamp);
  // The top 16 bits are not masked to make room for the version, as
  // Cassandra's conversion does not mask them: a timestamp before 1582 (a
  // negative one) keeps its high bits there.
  const std::uint64_t msb = (t & 0xFFFFFFFFULL) << 32 | ((t >> 32) & 0xFFFF) << 16 | 0x1000 | ((t >> 48) & 0xFFFF);
  Uuid out{};
  for (int i = 0; i < 8; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(msb >> (56 - 8 * i));
    out[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(clock_and_node >> (56 - 8 * i));
  }
  return out;
}

std::optional<std::int64_t> millis_of(const Value& v) {
  switch (v.kind()) {
    case K::Timestamp: return v.get<K::Timestamp>();
    case K::Date: return static_cast<std::int64_t>(v.get<K::Date>()) * kMillisPerDay;
    case K::Text: return parse_timestamp_literal(v.get<K::Text>());
    case K::BigInt: return v.get<K::BigInt>();
    case K::Uuid: return (uuid_timestamp(v.get<K::Uuid>()) - kUuidEpochOffset) / 10'000;  // 60 bits: no overflow
    default: return std::nullopt;
  }
}

// Java's narrowing of a double to an integer type: NaN is 0, values beyond
// the range saturate at its ends.
template <typename T>
T saturate(double d) {
  if (std::isnan(d)) return 0;
  if (d <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(d);
}

std::optional<double> double_of(const Value& v) {
  if (v.kind() == K::Float) return v.get<K::Float>();
  if (v.kind() == K::Float32) return v.get<K::Float32>();
  if (is_integer_kind(v.kind())) return static_cast<double>(integer_of(v));
  if (auto exact = ExactNumber::of(v)) return exact->as_double();
  return std::nullopt;
}

// A number as Java's Number.longValue gives it: integers as they are,
// floating-point numbers truncated with saturation, varints and decimals
// truncated to their low 64 bits.
std::optional<std::int64_t> long_of(const Value& v) {
  if (is_integer_kind(v.kind())) return integer_of(v);
  if (v.kind() == K::Float || v.kind() == K::Float32) return saturate<std::int64_t>(*double_of(v));
  if (auto exact = ExactNumber::of(v)) {
    ExactNumber whole = *exact;
    if (whole.scale() > 0) {
      for (std::int32_t i = 0; i < whole.scale(); ++i) whole.divide_truncating(10);
    }
    return whole.as_int64();
  }
  return std::nullopt;
}

bool text_target(std::string_view type) {
  return ascii_iequals(type, "text") || ascii_iequals(type, "varchar") || ascii_iequals(type, "ascii");
}

// The types Cassandra's cast to text (and to ascii, but for ascii itself)
// takes, in the order its message lists them.
constexpr CqlType::Kind kCastToTextSources[] = {
    CqlType::Kind::Ascii,    CqlType::Kind::BigInt,   CqlType::Kind::Boolean, CqlType::Kind::Counter,
    CqlType::Kind::Date,     CqlType::Kind::Decimal,  CqlType::Kind::Double,  CqlType::Kind::Float,
    CqlType::Kind::Inet,     CqlType::Kind::Int,      CqlType::Kind::SmallInt, CqlType::Kind::Time,
    CqlType::Kind::Timestamp, CqlType::Kind::TimeUuid, CqlType::Kind::TinyInt, CqlType::Kind::Uuid,
    CqlType::Kind::Varint,
};

Error no_cast_signature(std::string_view type) {
  const std::string target = ascii_lower(type);
  const std::string function = "system.cast_as_" + target;
  std::string signatures;
  for (const CqlType::Kind source : kCastToTextSources) {
    if (target == "ascii" && source == CqlType::Kind::Ascii) continue;
    if (!signatures.empty()) signatures += ", ";
    signatures += fmt::format("{} : ({}) -> {}", function, cql_type_text(CqlType(source)), target);
  }
  return Error::query_execution(fmt::format(
      "Invalid call to function {}, none of its type signatures match (known type signatures: {})", function,
      signatures));
}

Result<Value> cast_to(const Value& v, std::string_view type) {
  const bool floating = v.kind() == K::Float || v.kind() == K::Float32;
  auto integer = [&](auto make, auto narrow) -> Result<Value> {
    if (floating) return make(narrow(*double_of(v)));
    auto n = long_of(v);
    if (!n) return fail(unsupported_arguments("cast"));
    return make(static_cast<decltype(narrow(0.0))>(*n));
  };
  // An empty value casts to null, as Cassandra 5.0 casts it.
  if (v.kind() == K::Empty) return Value::null();
  if (text_target(type)) {
    if (ascii_iequals(type, "varchar") && v.kind() != K::Text) {
      return fail(Error::query_execution("Cannot cast a " + std::string(value_type_name(v.kind())) + " to varchar"));
    }
    if (auto text = cassandra_cast_text(v)) return Value::text(std::move(*text));
    return fail(no_cast_signature(type));
  }
  if (ascii_iequals(type, "bigint")) {
    return integer([](std::int64_t n) { return Value::bigint(n); }, saturate<std::int64_t>);
  }
  if (ascii_iequals(type, "int")) {
    return integer([](std::int32_t n) { return Value::integer(n); }, saturate<std::int32_t>);
  }
  if (ascii_iequals(type, "smallint")) {
    return integer([](std::int16_t n) { return Value::smallint(n); }, [](double d) { return static_cast<std::int16_t>(saturate<std::int32_t>(d)); });
  }
  if (ascii_iequals(type, "tinyint")) {
    return integer([](std::int8_t n) { return Value::tinyint(n); }, [](double d) { return static_cast<std::int8_t>(saturate<std::int32_t>(d)); });
  }
  if (ascii_iequals(type, "double")) {
    if (auto d = double_of(v)) return Value::float64(*d);
  }
  if (ascii_iequals(type, "float")) {
    if (auto d = double_of(v)) return Value::float32(static_cast<float>(*d));
  }
  return fail(Error::query_execution("Cannot cast a " + std::string(value_type_name(v.kind())) + " to " +
                                     std::string(type)));
}

Bytes big_endian(std::uint64_t bits, int bytes) {
  Bytes out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  return out;
}

}  // namespace

Status check_cast_argument(const CqlType& argument, std::string_view type, std::string_view argument_text) {
  if (!text_target(type)) return {};
  const CqlType* source = &argument;
  while (source->kind == CqlType::Kind::Frozen && !source->args.empty()) source = &source->args.front();
  // A cast to the argument's own type is the argument itself; varchar is
  // text.
  const bool to_ascii = ascii_iequals(type, "ascii");
  if (source->kind == (to_ascii ? CqlType::Kind::Ascii : CqlType::Kind::Text)) return {};
  // Cassandra casts to the types it names text and ascii, not to varchar.
  if (ascii_iequals(type, "varchar")) {
    return fail(Error::query_execution(fmt::format("{} cannot be cast to varchar", argument_text)));
  }
  const bool taken = std::find(std::begin(kCastToTextSources), std::end(kCastToTextSources), source->kind) !=
                     std::end(kCastToTextSources);
  if (!taken || (to_ascii && source->kind == CqlType::Kind::Ascii)) return fail(no_cast_signature(type));
  return {};
}

Result<Value> call_scalar_function(std::string_view written, const std::vector<Value>& args, const ResultRow&) {
  // Cassandra 5.0 names its conversions in snake case too (text_as_blob
  // beside textAsBlob): one function under either name.
  std::string name;
  for (char c : written) {
    if (c != '_') name.push_back(c);
  }
  auto is = [&](std::string_view n) { return ascii_iequals(name, n); };
  if (is("cast")) {
    if (args.size() != 2 || args[1].kind() != K::Text) return fail(unsupported_arguments(written));
    if (args[0].is_null()) return Value::null();
    return cast_to(args[0], args[1].get<K::Text>());
  }
  if (args.size() != 1) return fail(unsupported_arguments(written));
  const Value& v = args[0];
  // Cassandra 5.0 writes an empty value (of a type that has one apart from
  // its no-bytes text or blob) as JSON null, as it writes no value.
  if (is("tojson")) return Value::text(v.kind() == K::Empty ? "null" : cassandra_json_text(nullptr, v));
  if (v.is_null()) return Value::null();
  // blobAs<type>: the blob's bytes as a value of the type; no bytes at all
  // are the type's empty value, as Cassandra reads them.
  if (is("blobasint") || is("blobasbigint")) {
    if (v.kind() != K::Blob) return fail(unsupported_arguments(written));
    const Bytes& b = v.get<K::Blob>();
    const std::size_t width = is("blobasint") ? 4 : 8;
    if (b.empty()) return Value::empty();
    if (b.size() != width) {
      return fail(Error::query_execution(fmt::format("Expected {} or 0 byte {} ({})", width,
                                                     width == 4 ? "int" : "long", b.size())));
    }
    std::uint64_t bits = 0;
    for (std::uint8_t byte : b) bits = bits << 8 | byte;
    if (width == 4) return Value::integer(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
    return Value::bigint(static_cast<std::int64_t>(bits));
  }
  // <type>AsBlob: a value's bytes as a blob, an empty value's none at all.
  const bool as_blob = name.size() > 6 && ascii_iequals(std::string_view(name).substr(name.size() - 6), "asblob");
  if (as_blob && v.kind() == K::Empty) return Value::blob({});
  // Any other function of an empty value gives nothing, as Cassandra's
  // functions of a value read from no bytes do.
  if (v.kind() == K::Empty) return Value::null();
  if (is("blobastext") || is("blobasvarchar") || is("blobasascii")) {
    if (v.kind() != K::Blob) return fail(unsupported_arguments(written));
    const Bytes& b = v.get<K::Blob>();
    return Value::text(std::string(b.begin(), b.end()));
  }
  if (is("textasblob") || is("varcharasblob") || is("asciiasblob")) {
    if (v.kind() != K::Text) return fail(unsupported_arguments(written));
    const std::string& t = v.get<K::Text>();
    return Value::blob(Bytes(t.begin(), t.end()));
  }
  if (is("intasblob") && v.kind() == K::Integer) {
    return Value::blob(big_endian(static_cast<std::uint32_t>(v.get<K::Integer>()), 4));
  }
  // An integer literal arrives as a bigint; one that fits an int is an int.
  if (is("intasblob") && v.kind() == K::BigInt && v.get<K::BigInt>() >= INT32_MIN && v.get<K::BigInt>() <= INT32_MAX) {
    return Value::blob(big_endian(static_cast<std::uint32_t>(static_cast<std::int32_t>(v.get<K::BigInt>())), 4));
  }
  if (is("bigintasblob") && v.kind() == K::BigInt) {
    return Value::blob(big_endian(static_cast<std::uint64_t>(v.get<K::BigInt>()), 8));
  }
  if (is("todate")) {
    if (v.kind() == K::Date) return v;
    auto ms = millis_of(v);
    if (!ms || v.kind() == K::Text || v.kind() == K::BigInt) return fail(unsupported_arguments(written));
    // Cassandra truncates toward zero here (TimeUnit.toDays): a moment
    // before 1970 falls on the day after the one it is in.
    return Value::date(static_cast<std::int32_t>(*ms / kMillisPerDay));
  }
  if (is("totimestamp")) {
    if (v.kind() == K::Timestamp) return v;
    auto ms = millis_of(v);
    if (!ms || v.kind() == K::Text || v.kind() == K::BigInt) return fail(unsupported_arguments(written));
    return Value::timestamp(*ms);
  }
  if (is("tounixtimestamp")) {
    auto ms = millis_of(v);
    if (!ms || v.kind() == K::Text || v.kind() == K::BigInt) return fail(unsupported_arguments(written));
    return Value::bigint(*ms);
  }
  if (is("maxtimeuuid") || is("mintimeuuid")) {
    auto ms = millis_of(v);
    if (!ms || v.kind() == K::Uuid || v.kind() == K::Date) return fail(unsupported_arguments(written));
    const bool max = is("maxtimeuuid");
    // The last and first uuids of the millisecond, with Cassandra's extreme
    // clock-and-node words.
    // In wrapping 64-bit arithmetic, as Cassandra's own conversion computes
    // it: a millisecond count far outside the uuid's 60-bit range gives the
    // same uuid as there, never undefined behaviour.
    const auto timestamp = static_cast<std::int64_t>(static_cast<std::uint64_t>(*ms) * 10'000U +
                                                     static_cast<std::uint64_t>(kUuidEpochOffset) +
                                                     (max ? 9'999U : 0U));
    return Value::uuid(timeuuid_of(timestamp, max ? 0x7f7f7f7f7f7f7f7fULL : 0x8080808080808080ULL));
  }
  return fail(Error::query_execution("Unknown function " + std::string(written)));
}

}  // namespace hx::query

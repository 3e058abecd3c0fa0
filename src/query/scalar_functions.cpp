#include "query/scalar_functions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/ascii_case.h"
#include "base/hex_text.h"
#include "base/utf8_validation.h"
#include "types/literal_text.h"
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
// The Unix milliseconds of 1582-10-15.
constexpr std::int64_t kUuidEpochMillis = -12'219'292'800'000LL;

Error unsupported_arguments(std::string_view name) {
  return Error::query_execution("Function " + std::string(name) + " does not take these arguments");
}

// Cassandra's blobAs<type> takes a value of any type as its bytes; here
// only a blob is read.
Error bytes_of_other_kind(std::string_view name, const Value& v) {
  return Error::query_execution(
      fmt::format("Function {} is not supported for a {} argument", name, value_type_name(v.kind())));
}

// Cassandra's refusal of a blobAs<type> call whose bytes are no value of
// the type (`type` as the function's name ends with it).
Error not_of_type(std::string_view name, std::string_view type, const Bytes& bytes) {
  std::string hex;
  append_hex_lower(hex, bytes);
  return Error::query_execution(
      fmt::format("In call to function system.{}, value 0x{} is not a valid binary representation for type {}",
                  ascii_lower(name), hex, type));
}

// blobAsText, blobAsVarchar and blobAsAscii: the blob's bytes as a text,
// when they are one of the type the function names (UTF-8, or ASCII for
// ascii), as Cassandra validates them before it answers; a text value holds
// UTF-8 only, whatever door it leaves by. `type` is the CQL type the name
// ends with.
Result<Value> text_of_bytes(std::string_view name, std::string_view type, const Bytes& bytes) {
  const bool valid = type == "ascii" ? std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; })
                                     : is_valid_utf8(bytes);
  if (!valid) return fail(not_of_type(name, type, bytes));
  return Value::text(std::string(bytes.begin(), bytes.end()));
}

// The count of 100-nanosecond intervals since 1582-10-15 that a timeuuid
// holds, as Cassandra's TimeUUID reads it back: the whole 64 bits of
// time_hi_and_version, time_mid and time_low put back in order, with only
// the version bit (bit 12 of time_hi_and_version) cleared. A count outside
// the 60 bits of the uuid's time (before 1582, or after 5236) keeps its top
// bits in the version nibble when Cassandra writes it (see timeuuid_of), and
// so reads back whole, as a signed count, but for that one bit.
std::int64_t uuid_timestamp(const Uuid& u) {
  auto byte = [&](int i) { return static_cast<std::uint64_t>(u[static_cast<std::size_t>(i)]); };
  const std::uint64_t time_low = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  const std::uint64_t time_mid = byte(4) << 8 | byte(5);
  const std::uint64_t time_hi = (byte(6) << 8 | byte(7)) & ~std::uint64_t{0x1000};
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
    case K::Uuid: {
      // As Cassandra reads a timeuuid's time: its count since 1582 in whole
      // microseconds (truncated toward zero), moved to the Unix epoch, then
      // in milliseconds truncated toward zero, so that a moment before 1970
      // rounds up to its millisecond. A tenth of the count plus the epoch's
      // offset stays far inside 64 bits. Every function and cast that takes
      // a timeuuid's time, of a literal or of a stored value, reads it here.
      const std::int64_t micros = uuid_timestamp(v.get<K::Uuid>()) / 10 + kUuidEpochMillis * 1'000;
      return micros / 1'000;
    }
    default: return std::nullopt;
  }
}

// The day of a moment as Cassandra's toDate finds it
// (Duration.ofMillis(ms).toDays()): the whole seconds, rounded down, then
// the days, truncated toward zero, so that a moment before 1970 falls on
// the day after the one it is in, unless it is within the first second of
// its day.
std::int64_t day_of(std::int64_t millis) {
  const std::int64_t seconds = millis / 1'000 - (millis % 1'000 < 0 ? 1 : 0);
  return seconds / 86'400;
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

bool is_floating(const Value& v) { return v.kind() == K::Float || v.kind() == K::Float32; }
bool is_exact(const Value& v) { return v.kind() == K::Varint || v.kind() == K::Decimal; }

double floating_of(const Value& v) { return v.kind() == K::Float ? v.get<K::Float>() : v.get<K::Float32>(); }

// The conversions of Java's Number that Cassandra's casts between number
// types call, each rounding or cutting the exact value once: a double or
// float the nearest one (a long is no double on its way to a float), an
// integer type the low bits of the long value (longValue: a float or double
// truncated and saturated, a varint or decimal the low 64 bits of its
// integer part) or, from a float or double, of the int value (byteValue and
// shortValue cut intValue, which saturates at the int's ends).
std::optional<double> double_of(const Value& v) {
  if (is_floating(v)) return floating_of(v);
  if (is_integer_kind(v.kind())) return static_cast<double>(integer_of(v));
  if (is_exact(v)) return ExactNumber::of(v)->as_double();
  return std::nullopt;
}

std::optional<float> float_of(const Value& v) {
  if (v.kind() == K::Float32) return v.get<K::Float32>();
  if (v.kind() == K::Float) return static_cast<float>(v.get<K::Float>());
  if (is_integer_kind(v.kind())) return static_cast<float>(integer_of(v));
  if (is_exact(v)) return ExactNumber::of(v)->as_float();
  return std::nullopt;
}

std::optional<std::int64_t> long_of(const Value& v) {
  if (is_integer_kind(v.kind())) return integer_of(v);
  if (is_floating(v)) return saturate<std::int64_t>(floating_of(v));
  if (is_exact(v)) return ExactNumber::of(v)->long_value();
  return std::nullopt;
}

template <typename T>
std::optional<T> narrow(const Value& v) {
  if (sizeof(T) < sizeof(std::int64_t) && is_floating(v)) return static_cast<T>(saturate<std::int32_t>(floating_of(v)));
  if (auto n = long_of(v)) return static_cast<T>(*n);
  return std::nullopt;
}

// CAST(x AS decimal): BigDecimal.valueOf of an integer's long, a varint's
// own integer, and the decimal a float or double writes (Float.toString,
// Double.toString), which a NaN or an infinity has not.
Result<Value> decimal_of(const Value& v) {
  if (v.kind() == K::Decimal) return v;
  if (v.kind() == K::Varint) return Value::decimal(0, v.get<K::Varint>());
  if (is_integer_kind(v.kind())) return ExactNumber::of(Value::bigint(integer_of(v)))->as_decimal();
  if (!is_floating(v)) return fail(unsupported_arguments("cast"));
  const std::string text = *cassandra_cast_text(v);
  if (auto exact = ExactNumber::parse(text)) return exact->as_decimal();
  const char first = text.front() == '-' ? text[1] : text.front();
  return fail(Error::query_execution(fmt::format(
      "Character {} is neither a decimal digit number, decimal point, nor \"e\" notation exponential mark.", first)));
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

// The number types: each casts to each other one.
constexpr CqlType::Kind kNumberTypes[] = {
    CqlType::Kind::BigInt, CqlType::Kind::Counter,  CqlType::Kind::Decimal, CqlType::Kind::Double,
    CqlType::Kind::Float,  CqlType::Kind::Int,      CqlType::Kind::SmallInt, CqlType::Kind::TinyInt,
    CqlType::Kind::Varint,
};

bool is_number_type(CqlType::Kind kind) {
  return std::find(std::begin(kNumberTypes), std::end(kNumberTypes), kind) != std::end(kNumberTypes);
}

// Whether a cast to `target` takes `source` as a value of one of its
// argument types, the only one that reads it: a bigint as a timestamp (to
// date), a timestamp as a varint (to bigint) or as a bigint (to varint).
// Where two could (a timestamp to int: as a bigint or a varint) the call is
// ambiguous.
bool read_as_cast_source(CqlType::Kind target, CqlType::Kind source) {
  using C = CqlType::Kind;
  if (source == C::Timestamp) return target == C::BigInt || target == C::Varint;
  return source == C::BigInt && target == C::Date;
}

Error no_cast_signature(std::string_view type, const std::vector<CqlType::Kind>& sources) {
  const std::string target = ascii_lower(type);
  const std::string function = "system.cast_as_" + target;
  std::string signatures;
  for (const CqlType::Kind source : sources) {
    if (!signatures.empty()) signatures += ", ";
    signatures += fmt::format("{} : ({}) -> {}", function, cql_type_text(CqlType(source)), target);
  }
  return Error::query_execution(fmt::format(
      "Invalid call to function {}, none of its type signatures match (known type signatures: {})", function,
      signatures));
}

Result<Value> cast_to(const Value& v, std::string_view written_type) {
  // An empty value casts to null, as Cassandra 5.0 casts it.
  if (v.kind() == K::Empty) return Value::null();
  const std::string type = ascii_lower(written_type);
  if (text_target(type)) {
    if (type == "varchar" && v.kind() != K::Text) {
      return fail(Error::query_execution("Cannot cast a " + std::string(value_type_name(v.kind())) + " to varchar"));
    }
    if (auto text = cassandra_cast_text(v)) return Value::text(std::move(*text));
    return fail(no_cast_signature(type, cast_sources(type == "ascii" ? CqlType::Kind::Ascii : CqlType::Kind::Text)));
  }
  std::optional<Value> out;
  if (type == "int") {
    if (auto n = narrow<std::int32_t>(v)) out = Value::integer(*n);
  } else if (type == "smallint") {
    if (auto n = narrow<std::int16_t>(v)) out = Value::smallint(*n);
  } else if (type == "tinyint") {
    if (auto n = narrow<std::int8_t>(v)) out = Value::tinyint(*n);
  } else if (type == "double") {
    if (auto d = double_of(v)) out = Value::float64(*d);
  } else if (type == "float") {
    if (auto f = float_of(v)) out = Value::float32(*f);
  } else if (type == "varint" && v.kind() == K::Varint) {
    return v;
  } else if (type == "bigint" || type == "varint") {
    // longValue(), a varint's from BigInteger.valueOf; a timestamp is its
    // milliseconds.
    const auto n = v.kind() == K::Timestamp ? std::optional(v.get<K::Timestamp>()) : long_of(v);
    if (n) out = type == "bigint" ? Value::bigint(*n) : ExactNumber::of(Value::bigint(*n))->as_varint();
  } else if (type == "decimal") {
    return decimal_of(v);
  } else if (type == "date" && v.kind() != K::Date) {
    // toDate and toTimestamp, as Cassandra's casts between the time types
    // call them; a bigint is a timestamp's milliseconds.
    const Value moment = v.kind() == K::BigInt ? Value::timestamp(v.get<K::BigInt>()) : v;
    if (moment.kind() == K::Timestamp || moment.kind() == K::Uuid) {
      return call_scalar_function("todate", {moment}, ResultRow{});
    }
  } else if (type == "timestamp" && v.kind() != K::Timestamp) {
    if (v.kind() == K::Date || v.kind() == K::Uuid) return call_scalar_function("totimestamp", {v}, ResultRow{});
  }
  if (out) return *std::move(out);
  if (const auto target = parse_cql_type(type); target && is_number_type(target->kind) && type != "counter") {
    return fail(unsupported_arguments("cast"));
  }
  // A cast to the value's own type is the value.
  static constexpr std::pair<std::string_view, K> kOwnKinds[] = {
      {"date", K::Date},       {"timestamp", K::Timestamp}, {"boolean", K::Boolean}, {"blob", K::Blob},
      {"inet", K::Inet},       {"duration", K::Duration},   {"time", K::Time},       {"uuid", K::Uuid},
      {"timeuuid", K::Uuid},   {"counter", K::Counter},
  };
  for (const auto& [name, kind] : kOwnKinds) {
    if (type == name && v.kind() == kind) return v;
  }
  return fail(Error::query_execution("Cannot cast a " + std::string(value_type_name(v.kind())) + " to " +
                                     std::string(written_type)));
}

Bytes big_endian(std::uint64_t bits, int bytes) {
  Bytes out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  return out;
}

}  // namespace

bool is_native_function_not_computed(std::string_view written) {
  const std::string name = ascii_lower(written);
  static constexpr std::string_view kNames[] = {
      "abs",           "collection_avg",   "collection_count",       "collection_max",       "collection_min",
      "collection_sum", "countrows",       "count_rows",             "current_date",         "current_time",
      "current_timestamp", "current_timeuuid", "currentdate",        "currenttime",          "currenttimestamp",
      "currenttimeuuid", "exp",            "floor",                  "from_json",            "fromjson",
      "log",           "log10",            "map_keys",               "map_values",           "mask_default",
      "mask_hash",     "mask_inner",       "mask_null",              "mask_outer",           "mask_replace",
      "now",           "round",            "similarity_cosine",      "similarity_dot_product", "similarity_euclidean",
      "uuid",
  };
  if (std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames)) return true;
  // blobAs<type> and <type>AsBlob, in either spelling, of the types whose
  // bytes are not converted here.
  static constexpr std::string_view kBlobTypes[] = {
      "boolean", "counter", "date", "decimal", "double", "duration", "empty", "float",
      "inet",    "smallint", "time", "timestamp", "timeuuid", "tinyint", "uuid", "varint",
  };
  for (const std::string_view type : kBlobTypes) {
    for (const std::string& spelled : {"blobas" + std::string(type), "blob_as_" + std::string(type),
                                       std::string(type) + "asblob", std::string(type) + "_as_blob"}) {
      if (name == spelled) return true;
    }
  }
  return false;
}

Error function_not_computed(std::string_view name) {
  return Error::query_execution(fmt::format("Function {} is not supported", name));
}

std::vector<CqlType::Kind> cast_sources(CqlType::Kind target) {
  using C = CqlType::Kind;
  if (is_number_type(target) && target != C::Counter) {
    std::vector<C> out;
    for (C kind : kNumberTypes) {
      if (kind != target) out.push_back(kind);
    }
    return out;
  }
  if (target == C::Date) return {C::Timestamp, C::TimeUuid};
  if (target == C::Timestamp) return {C::Date, C::TimeUuid};
  if (target == C::Text || target == C::Ascii) {
    std::vector<C> out;
    for (C kind : kCastToTextSources) {
      if (kind != target) out.push_back(kind);
    }
    return out;
  }
  return {};
}

std::optional<std::string_view> cast_function_target(std::string_view name) {
  // The types Cassandra has a cast function to, as its names spell them.
  static constexpr std::string_view kTargets[] = {"ascii",  "bigint", "date", "decimal",  "double",    "float",
                                                  "int",    "smallint", "text", "timestamp", "tinyint", "varint"};
  constexpr std::string_view kSnake = "cast_as_";
  constexpr std::string_view kLegacy = "castAs";
  for (const std::string_view target : kTargets) {
    if (name.starts_with(kSnake) && name.substr(kSnake.size()) == target) return target;
    // castAsInt: the type capitalised.
    if (name.starts_with(kLegacy) && name.size() == kLegacy.size() + target.size() &&
        name[kLegacy.size()] == static_cast<char>(target.front() - 'a' + 'A') &&
        name.substr(kLegacy.size() + 1) == target.substr(1)) {
      return target;
    }
  }
  return std::nullopt;
}

Status check_cast_argument(const CqlType& argument, std::string_view written_type, std::string_view argument_text) {
  const CqlType* source = &argument;
  while (source->kind == CqlType::Kind::Frozen && !source->args.empty()) source = &source->args.front();
  const std::string type = ascii_lower(written_type);
  CqlType::Kind target = CqlType::Kind::Text;
  if (type == "ascii") {
    target = CqlType::Kind::Ascii;
  } else if (type == "varchar") {
    // Cassandra casts to the types it names text and ascii, not to varchar,
    // which is text.
    if (source->kind == CqlType::Kind::Text) return {};
    return fail(Error::query_execution(fmt::format("{} cannot be cast to varchar", argument_text)));
  } else if (type != "text") {
    auto parsed = parse_cql_type(type);
    // A type only its values can tell is left to them.
    if (!parsed) return {};
    target = parsed->kind;
  }
  // A cast to the argument's own type is the argument itself.
  if (source->kind == target) return {};
  const std::vector<CqlType::Kind> sources = cast_sources(target);
  if (sources.empty()) return fail(Error::query_execution(fmt::format("{} cannot be cast to {}", argument_text, type)));
  if (std::find(sources.begin(), sources.end(), source->kind) != sources.end() ||
      read_as_cast_source(target, source->kind)) {
    return {};
  }
  // A timestamp reads as a bigint and as a varint: either cast would take it.
  if (source->kind == CqlType::Kind::Timestamp && is_number_type(target)) {
    const std::string function = "system.cast_as_" + type;
    return fail(Error::query_execution(fmt::format(
        "Ambiguous call to function {0} (can be matched by following signatures: {0} : (bigint) -> {1}, {0} : "
        "(varint) -> {1}): use type casts to disambiguate",
        function, type)));
  }
  return fail(no_cast_signature(type, sources));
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
  if (const auto target = cast_function_target(written)) {
    if (args.size() != 1) return fail(unsupported_arguments(written));
    if (args[0].is_null()) return Value::null();
    return cast_to(args[0], *target);
  }
  if (is_native_function_not_computed(written)) return fail(function_not_computed(written));
  if (args.size() != 1) return fail(unsupported_arguments(written));
  const Value& v = args[0];
  // Cassandra 5.0 writes an empty value (of a type that has one apart from
  // its no-bytes text or blob) as JSON null, as it writes no value.
  if (is("tojson")) return Value::text(v.kind() == K::Empty ? "null" : cassandra_json_text(nullptr, v));
  if (v.is_null()) return Value::null();
  // blobAs<type>: the blob's bytes as a value of the type; no bytes at all
  // are the type's empty value, as Cassandra reads them.
  if (is("blobasint") || is("blobasbigint")) {
    if (v.kind() != K::Blob) return fail(bytes_of_other_kind(written, v));
    const Bytes& b = v.get<K::Blob>();
    const std::size_t width = is("blobasint") ? 4 : 8;
    if (b.empty()) return Value::empty();
    if (b.size() != width) return fail(not_of_type(written, width == 4 ? "int" : "bigint", b));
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
  // Each name beside the type it ends with.
  static constexpr std::pair<std::string_view, std::string_view> kBlobsAsText[] = {
      {"blobastext", "text"}, {"blobasvarchar", "varchar"}, {"blobasascii", "ascii"}};
  for (const auto& [function, type] : kBlobsAsText) {
    if (!is(function)) continue;
    if (v.kind() != K::Blob) return fail(bytes_of_other_kind(written, v));
    return text_of_bytes(written, type, v.get<K::Blob>());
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
  // A timestamp is a bigint's bytes: Cassandra passes one where a bigint is
  // expected.
  if (is("bigintasblob") && v.kind() == K::Timestamp) {
    return Value::blob(big_endian(static_cast<std::uint64_t>(v.get<K::Timestamp>()), 8));
  }
  if (is("todate")) {
    if (v.kind() == K::Date) return v;
    auto ms = millis_of(v);
    if (!ms || v.kind() == K::Text || v.kind() == K::BigInt) return fail(unsupported_arguments(written));
    return Value::date(static_cast<std::int32_t>(day_of(*ms)));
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

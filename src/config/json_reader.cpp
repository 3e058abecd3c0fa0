/*
 * Reads a `Config` from JSON text by recursive descent over a `JsonScanner`. `parse_config_json`
 * starts at the root record; `read_record` then follows tables of fields, whose entries call the
 * readers for scalars, enumerations and nested records. A record may be written as an object with
 * keys or as an array in table order. Errors travel upwards as values and the first one ends the
 * read, so a caller never gets a half-filled `Config`. Some errors are raised without a position
 * and get one from `fix_position` on the way out.
 */
#include "config/json_reader.h"

#include <array>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "config/defaults.h"
#include "config/json_scanner.h"

namespace hx {
namespace {

// Type words that reading errors use for each kind of scalar field.
constexpr std::string_view kU64 = "u64";
constexpr std::string_view kU32 = "u32";
constexpr std::string_view kI32 = "i32";
constexpr std::string_view kUsize = "usize";
constexpr std::string_view kF64 = "f64";
constexpr std::string_view kBool = "a boolean";
constexpr std::string_view kVariantIdentifier = "variant identifier";
constexpr std::string_view kUnit = "unit";

constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// Largest record (StorageConfig) has 15 fields.
constexpr std::size_t kMaxRecordFields = 16;

// An unexpected value converts to a `JsonRead` of whatever type the caller returns, so this one
// helper serves every reader here.
std::unexpected<JsonReadError> failure(JsonReadError e) { return std::unexpected(std::move(e)); }

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// Stores a read value in its field, or passes the error on and leaves the field untouched. The
// field tables use it to turn readers of different types into the single `JsonRead<void>`
// signature they need.
template <typename V, typename F>
JsonRead<void> into(JsonRead<V> r, F& dst) {
  if (!r) return failure(std::move(r).error());
  dst = std::move(*r);
  return {};
}

// ---------------------------------------------------------------- scalars

JsonRead<bool> read_bool(JsonScanner& s) {
  const auto c = s.skip_whitespace();
  if (!c) return failure(s.peek_error("EOF while parsing a value"));
  JsonRead<void> r;
  bool value = false;
  // The first letter selects the word and is consumed, so only the rest is left to match: "rue"
  // after `t`, "alse" after `f`.
  if (*c == 't') {
    s.eat();
    r = s.parse_ident("rue");
    value = true;
  } else if (*c == 'f') {
    s.eat();
    r = s.parse_ident("alse");
  } else {
    r = failure(s.invalid_type_here(kBool));
  }
  if (!r) return failure(s.fix_position(std::move(r).error()));
  return value;
}

// An integer of type T from a number already read; the errors are placed by
// the caller.
template <typename T>
JsonRead<T> integer_from(const JsonNumber& n, std::string_view word) {
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned:
      // For a 32-bit signed field the limit is 2147483647, so 3000000000 leaves the switch and
      // becomes an "invalid value" error. For a 64-bit unsigned field this test never fails.
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) break;
      return static_cast<T>(n.u);
    case JsonNumber::Kind::Signed:
      // An unsigned field has no branch here, so a number of this kind is refused as an invalid
      // value. A signed field is checked against its lower bound alone, which relies on the
      // scanner using this kind only for negative numbers.
      if constexpr (std::is_signed_v<T>) {
        if (n.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) return static_cast<T>(n.i);
      }
      break;
    // A float is a wrong type rather than a wrong value, even when it is whole, so an integer
    // field does not accept it.
    case JsonNumber::Kind::Float:
      return failure(JsonScanner::unpositioned(fmt::format("invalid type: {}, expected {}", n.describe(), word)));
  }
  return failure(JsonScanner::unpositioned(fmt::format("invalid value: {}, expected {}", n.describe(), word)));
}

// A number of any JSON form at the cursor, or the invalid-type error for
// `word` when something else stands there.
JsonRead<JsonNumber> read_number(JsonScanner& s, std::string_view word) {
  const auto c = s.skip_whitespace();
  if (!c) return failure(s.peek_error("EOF while parsing a value"));
  // The minus sign is consumed here and its presence passed on as `false`. A first digit, in
  // contrast, is left for `parse_number` to read. Other starts, such as `+` or `.`, count as a
  // wrong type.
  if (*c == '-') {
    s.eat();
    return s.parse_number(false);
  }
  if (is_digit(*c)) return s.parse_number(true);
  return failure(s.invalid_type_here(word));
}

// Errors from scanning the number and from fitting it into T meet at one exit, where
// `fix_position` sees both. `integer_from` has no access to the scanner and cannot place its own
// errors.
template <typename T>
JsonRead<T> read_integer(JsonScanner& s, std::string_view word) {
  auto n = read_number(s, word);
  JsonRead<T> r = n ? integer_from<T>(*n, word) : failure(std::move(n).error());
  if (!r) return failure(s.fix_position(std::move(r).error()));
  return r;
}

JsonRead<std::uint64_t> read_u64(JsonScanner& s) { return read_integer<std::uint64_t>(s, kU64); }
// The same 64-bit read as `read_u64` on every platform; only the type word in the error text
// differs.
JsonRead<std::uint64_t> read_usize(JsonScanner& s) { return read_integer<std::uint64_t>(s, kUsize); }
JsonRead<std::uint32_t> read_u32(JsonScanner& s) { return read_integer<std::uint32_t>(s, kU32); }
JsonRead<std::int32_t> read_i32(JsonScanner& s) { return read_integer<std::int32_t>(s, kI32); }

JsonRead<double> read_f64(JsonScanner& s) {
  auto n = read_number(s, kF64);
  if (!n) return failure(s.fix_position(std::move(n).error()));
  // Integers are accepted for a floating-point field, so 1 reads as 1.0. Above 2^53 the conversion
  // may round: 9007199254740993 becomes 9007199254740992. Whether the number makes sense for its
  // field is not checked here.
  switch (n->kind) {
    case JsonNumber::Kind::Unsigned: return static_cast<double>(n->u);
    case JsonNumber::Kind::Signed: return static_cast<double>(n->i);
    case JsonNumber::Kind::Float: break;
  }
  return n->f;
}

// null is none; anything else must be a usize.
JsonRead<std::optional<std::uint64_t>> read_optional_usize(JsonScanner& s) {
  // At the end of the text the scanner returns none, which does not equal 'n', so that case falls
  // through to `read_usize` and is reported there. Once an `n` is seen the value must be null;
  // there is no way back to a number.
  if (s.skip_whitespace() == 'n') {
    s.eat();
    if (auto r = s.parse_ident("ull"); !r) return failure(std::move(r).error());
    return std::optional<std::uint64_t>();
  }
  auto v = read_usize(s);
  if (!v) return failure(std::move(v).error());
  return std::optional<std::uint64_t>(*v);
}

// ----------------------------------------------------------- enumerations

// The variant texts of an enumeration, in declaration order; variant i of
// the enumeration has the value i.
template <typename E, std::size_t N>
struct EnumNames {
  std::array<std::string_view, N> names;
};

// Builds the variant list by asking the name function for the values 0 to N-1, so reading accepts
// exactly the texts that config.cpp writes. The enumerators must therefore run from 0 without gaps
// and N must be their count. Too small an N would refuse the last variants; too large an N would
// add "?" as an accepted text.
template <typename E, std::size_t N>
EnumNames<E, N> enum_names(std::string_view (*name)(E)) {
  EnumNames<E, N> variants{};
  for (std::size_t i = 0; i < N; ++i) variants.names[i] = name(static_cast<E>(i));
  return variants;
}

// The variant name as a JSON string at the cursor.
template <typename E, std::size_t N>
JsonRead<E> read_variant_name(JsonScanner& s, const EnumNames<E, N>& variants) {
  const auto c = s.skip_whitespace();
  if (!c) return failure(s.peek_error("EOF while parsing a value"));
  JsonRead<E> r;
  if (*c == '"') {
    s.eat();
    auto text = s.parse_string();
    if (!text) return failure(std::move(text).error());
    // The error is prepared first and replaced if a name matches. For "lz4" nothing matches, as
    // case counts, and the message reads: unknown variant `lz4`, expected one of `None`, `Lz4`,
    // `Snappy`, `Deflate`, `Zstd`.
    r = failure(JsonScanner::unpositioned(fmt::format("unknown variant `{}`, expected {}", *text, one_of(variants.names))));
    for (std::size_t i = 0; i < N; ++i) {
      if (variants.names[i] == *text) r = static_cast<E>(i);
    }
  } else {
    r = failure(s.invalid_type_here(kVariantIdentifier));
  }
  if (!r) return failure(s.fix_position(std::move(r).error()));
  return r;
}

// A variant is "Name" or {"Name": null}.
template <typename E, std::size_t N>
JsonRead<E> read_enum(JsonScanner& s, const EnumNames<E, N>& variants) {
  // Only the first character is looked at before choosing the form. A string goes straight to
  // `read_variant_name`; an opening brace starts the object form handled below.
  const auto c = s.skip_whitespace();
  if (!c) return failure(s.peek_error("EOF while parsing a value"));
  if (*c == '"') return read_variant_name(s, variants);
  if (*c != '{') return failure(s.peek_error("expected value"));

  if (auto r = s.enter_nesting(); !r) return failure(std::move(r).error());
  s.eat();
  // The variant is the object's one key.
  if (const auto k = s.skip_whitespace(); k && *k != '"' && *k != '}') {
    // A closing brace is let through the test above, so an empty object is reported by
    // `read_variant_name` as lacking a variant identifier rather than as having a bad key.
    return failure(s.peek_error("key must be a string"));
  }
  auto variant = read_variant_name(s, variants);
  if (!variant) return variant;
  if (auto r = s.parse_colon(); !r) return failure(std::move(r).error());
  const auto v = s.skip_whitespace();
  if (!v) return failure(s.peek_error("EOF while parsing a value"));
  // The variants carry no data, so null is the only value allowed: {"Lz4": null} is read, {"Lz4":
  // 1} is an invalid type.
  if (*v == 'n') {
    s.eat();
    if (auto r = s.parse_ident("ull"); !r) return failure(std::move(r).error());
  } else {
    return failure(s.fix_position(s.invalid_type_here(kUnit)));
  }
  s.leave_nesting();
  const auto close = s.skip_whitespace();
  if (!close) return failure(s.error("EOF while parsing an object"));
  // Anything but the closing brace is refused, including a comma, so a second key can never follow
  // the variant.
  if (*close != '}') return failure(s.error("expected value"));
  s.eat();
  return variant;
}

// The counts must match the enumerations in config.h. These lists are filled by function calls at
// program start, so a parse run from another file's static initialiser could find them still
// empty.
const auto kCompressionAlgorithms = enum_names<CompressionAlgorithm, 5>(compression_algorithm_name);
const auto kSyncModes = enum_names<SyncMode, 3>(sync_mode_name);
const auto kDiskAccessModes = enum_names<DiskAccessMode, 4>(disk_access_mode_name);
const auto kPrefetchModes = enum_names<PrefetchMode, 4>(prefetch_mode_name);
const auto kCachePolicies = enum_names<CachePolicy, 3>(cache_policy_name);

// ---------------------------------------------------------------- records

enum class Presence : std::uint8_t {
  Required,   // absent: "missing field" (object) or "invalid length" (array)
  Defaulted,  // absent: takes its default, also when an array ends early
  Optional,   // absent from an object: none; an array must still hold it
};

// Describes one field of a record: its key, what its absence means, and how to read it into the
// record. The readers are plain function pointers, so the lambdas in the tables cannot capture
// anything.
template <typename T>
struct FieldShape {
  std::string_view key;
  Presence presence;
  JsonRead<void> (*read)(JsonScanner&, T&);
  // Called without a null test, so each Defaulted entry must supply one; the other entries pass
  // nullptr.
  void (*fill_default)(T&);  // Defaulted fields only
};

template <typename T>
struct RecordShape {
  std::string_view expected;  // "struct StorageConfig"
  // Only a view of the table, which must outlive the shape; the tables below are namespace-scope
  // constants for that reason.
  std::span<const FieldShape<T>> fields;
  // Time spans refuse keys other than their own and say so in their array
  // length messages without a count.
  bool is_time_span = false;
  // An optional last step on the whole record, run once all fields have been read or defaulted.
  // Its failure fails the record.
  JsonRead<void> (*finish)(T&) = nullptr;
};

// Gives the expected part of a length error, such as "struct CompactionConfig with 1 element" or
// "struct StorageConfig with 15 elements". For a time span it is just "struct Duration".
template <typename T>
std::string length_text(const RecordShape<T>& shape) {
  if (shape.is_time_span) return std::string(shape.expected);
  const std::size_t n = shape.fields.size();
  return fmt::format("{} with {} element{}", shape.expected, n, n == 1 ? "" : "s");
}

// Reads the keys and values after an opening brace that `read_record` has already consumed. It
// stops in front of the closing brace and leaves that to `end_object`. Keys may come in any order.
template <typename T>
JsonRead<T> visit_object(JsonScanner& s, const RecordShape<T>& shape) {
  T value{};
  // Indexed by position in the field table, so a record with more than `kMaxRecordFields` fields
  // would write past its end. Raise that constant before adding such a record.
  std::array<bool, kMaxRecordFields> seen{};
  bool first = true;
  while (true) {
    const auto c = s.skip_whitespace();
    if (!c) return failure(s.peek_error("EOF while parsing an object"));
    if (*c == '}') break;
    if (first) {
      first = false;
      if (*c != '"') return failure(s.peek_error("key must be a string"));
    } else if (*c == ',') {
      s.eat();
      const auto k = s.skip_whitespace();
      if (!k) return failure(s.peek_error("EOF while parsing a value"));
      // After a comma another key must follow, so {"secs": 1,} is refused here instead of ending
      // the loop normally.
      if (*k == '}') return failure(s.peek_error("trailing comma"));
      if (*k != '"') return failure(s.peek_error("key must be a string"));
    } else {
      return failure(s.peek_error("expected `,` or `}`"));
    }
    s.eat();
    auto key = s.parse_string();
    if (!key) return failure(std::move(key).error());

    // The field count stands for "no such key", since it is one past the last valid index.
    std::size_t index = shape.fields.size();
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      if (shape.fields[i].key == *key) index = i;
    }
    if (index == shape.fields.size()) {
      if (shape.is_time_span) {
        std::array<std::string_view, kMaxRecordFields> names{};
        for (std::size_t i = 0; i < shape.fields.size(); ++i) names[i] = shape.fields[i].key;
        return failure(JsonScanner::unpositioned(fmt::format(
            "unknown field `{}`, expected {}", *key, one_of(std::span(names.data(), shape.fields.size())))));
      }
      // Other records skip an unknown key along with its value, whatever that value is. Such keys
      // are not recorded in `seen`, so repeating one is no error, while repeating a known key is.
      if (auto r = s.parse_colon(); !r) return failure(std::move(r).error());
      if (auto r = s.ignore_value(); !r) return failure(std::move(r).error());
      continue;
    }
    // Checked before the second value is read, so a repeated key fails even if both values are
    // equal.
    if (seen[index]) return failure(JsonScanner::unpositioned(fmt::format("duplicate field `{}`", *key)));
    seen[index] = true;
    if (auto r = s.parse_colon(); !r) return failure(std::move(r).error());
    if (auto r = shape.fields[index].read(s, value); !r) return failure(std::move(r).error());
  }
  // Absent fields are handled in table order, so when several required ones are missing the error
  // names the first in the table, regardless of the order of the keys in the text.
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (seen[i]) continue;
    const FieldShape<T>& f = shape.fields[i];
    switch (f.presence) {
      case Presence::Required:
        return failure(JsonScanner::unpositioned(fmt::format("missing field `{}`", f.key)));
      case Presence::Defaulted: f.fill_default(value); break;
      case Presence::Optional: break;  // stays none
    }
  }
  // Must come after the loop above, because the step may combine several fields and needs all of
  // them settled.
  if (shape.finish) {
    if (auto r = shape.finish(value); !r) return failure(std::move(r).error());
  }
  return value;
}

// Reads elements by position, so the order of the field table is the array format. The loop ends
// after the last field; whatever follows it is left to `end_array`.
template <typename T>
JsonRead<T> visit_array(JsonScanner& s, const RecordShape<T>& shape) {
  T value{};
  bool first = true;
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    const FieldShape<T>& f = shape.fields[i];
    const auto c = s.skip_whitespace();
    if (!c) return failure(s.peek_error("EOF while parsing a list"));
    bool present = false;
    // The bracket is not consumed, so once the array ends early each remaining field meets it
    // again. A storage array of 9 elements is complete, as its last six fields are defaulted; one
    // of 8 stops at the required `sync_mode`.
    if (*c == ']') {
      present = false;
    } else if (first) {
      first = false;
      present = true;
    } else if (*c == ',') {
      s.eat();
      const auto d = s.skip_whitespace();
      if (!d) return failure(s.peek_error("EOF while parsing a value"));
      if (*d == ']') return failure(s.peek_error("trailing comma"));
      present = true;
    } else {
      return failure(s.peek_error("expected `,` or `]`"));
    }
    if (present) {
      if (auto r = f.read(s, value); !r) return failure(std::move(r).error());
    } else if (f.presence == Presence::Defaulted) {
      f.fill_default(value);
    } else {
      // The length reported is the index of the field that could not be filled, counting defaulted
      // ones before it. A query array holding only `max_execution_time` defaults the two result
      // limits and fails at `plan_cache_size` with "invalid length 3".
      return failure(JsonScanner::unpositioned(fmt::format("invalid length {}, expected {}", i, length_text(shape))));
    }
  }
  if (shape.finish) {
    if (auto r = shape.finish(value); !r) return failure(std::move(r).error());
  }
  return value;
}

// A record from an object or an array. Errors raised without a position are
// placed after the closing bracket has been dealt with.
template <typename T>
JsonRead<T> read_record(JsonScanner& s, const RecordShape<T>& shape) {
  const auto c = s.skip_whitespace();
  if (!c) return failure(s.peek_error("EOF while parsing a value"));
  JsonRead<T> ret;
  if (*c == '[' || *c == '{') {
    const bool array = *c == '[';
    // Entered before the bracket is consumed and left again below on success and failure alike, so
    // the depth stays balanced for the enclosing record.
    if (auto r = s.enter_nesting(); !r) return failure(std::move(r).error());
    s.eat();
    ret = array ? visit_array(s, shape) : visit_object(s, shape);
    s.leave_nesting();
    // The closing bracket is looked at even after a failure inside, so that
    // an unplaced error points past it; its own error counts only if the
    // record itself was read.
    auto end = array ? s.end_array() : s.end_object();
    // A failure inside the record takes precedence over one at its closing bracket, since the
    // latter is often just a consequence of stopping early.
    if (ret && !end) ret = failure(std::move(end).error());
  } else {
    ret = failure(s.invalid_type_here(shape.expected));
  }
  if (!ret) return failure(s.fix_position(std::move(ret).error()));
  return ret;
}

// Field tables, innermost records first. Each entry reads one field of the
// record into place.
#define HX_CONFIG_FIELD(Record, field, presence, read_expr, fill)                                         \
  FieldShape<Record> {                                                                                     \
    #field, presence, [](JsonScanner& s, Record& r) -> JsonRead<void> { return into(read_expr, r.field); }, \
        fill                                                                                              \
  }

// Shorthands that keep the rows of the field tables on one line.
constexpr auto R = Presence::Required;
constexpr auto D = Presence::Defaulted;
constexpr auto O = Presence::Optional;

// The macro takes the JSON key from the member's name, so renaming a member in config.h changes
// the accepted JSON. Row order is the order of the array form: [300, 0] is 300 seconds and 0
// nanoseconds.
const FieldShape<TimeSpan> kTimeSpanFields[] = {
    HX_CONFIG_FIELD(TimeSpan, secs, R, read_u64(s), nullptr),
    HX_CONFIG_FIELD(TimeSpan, nanos, R, read_u32(s), nullptr),
};

// Nanoseconds of a second or more carry into the seconds.
JsonRead<void> normalize_time_span(TimeSpan& t) {
  // With secs 1 and nanos 2500000000 the carry is 2, giving 3 seconds and 500000000 nanoseconds.
  // As `nanos` has 32 bits, the carry is at most 4.
  const std::uint64_t carry = t.nanos / kNanosPerSecond;
  // Compared before adding, because unsigned addition would wrap silently. The largest possible
  // `secs` is still accepted as long as the carry is 0.
  if (t.secs > std::numeric_limits<std::uint64_t>::max() - carry) {
    return failure(JsonScanner::unpositioned("overflow deserializing Duration"));
  }
  t.secs += carry;
  t.nanos %= kNanosPerSecond;
  return {};
}

// The `true` makes this the one shape that rejects unknown keys and leaves the count out of its
// length errors.
const RecordShape<TimeSpan> kTimeSpanShape{"struct Duration", kTimeSpanFields, true, normalize_time_span};

JsonRead<TimeSpan> read_time_span(JsonScanner& s) { return read_record(s, kTimeSpanShape); }

const FieldShape<CompactionConfig> kCompactionFields[] = {
    HX_CONFIG_FIELD(CompactionConfig, auto_compaction, R, read_bool(s), nullptr),
};
// Leaving out the last two members gives the usual behaviour: unknown keys are skipped and no
// final step runs.
const RecordShape<CompactionConfig> kCompactionShape{"struct CompactionConfig", kCompactionFields};

const FieldShape<CompressionConfig> kCompressionFields[] = {
    HX_CONFIG_FIELD(CompressionConfig, enabled, R, read_bool(s), nullptr),
    HX_CONFIG_FIELD(CompressionConfig, algorithm, R, read_enum(s, kCompressionAlgorithms), nullptr),
    HX_CONFIG_FIELD(CompressionConfig, level, R, read_i32(s), nullptr),
    HX_CONFIG_FIELD(CompressionConfig, min_block_size, R, read_u32(s), nullptr),
};
const RecordShape<CompressionConfig> kCompressionShape{"struct CompressionConfig", kCompressionFields};

// The first nine fields are required. The defaulted ones must stay at the end, or an array could
// no longer leave them out. They use the same constants as `default_config_for`, so an omitted
// field and a default configuration agree.
const FieldShape<StorageConfig> kStorageFields[] = {
    HX_CONFIG_FIELD(StorageConfig, max_sstable_size, R, read_u64(s), nullptr),
    HX_CONFIG_FIELD(StorageConfig, memtable_size_threshold, R, read_u64(s), nullptr),
    HX_CONFIG_FIELD(StorageConfig, compaction, R, read_record(s, kCompactionShape), nullptr),
    HX_CONFIG_FIELD(StorageConfig, block_size, R, read_u32(s), nullptr),
    HX_CONFIG_FIELD(StorageConfig, compression, R, read_record(s, kCompressionShape), nullptr),
    HX_CONFIG_FIELD(StorageConfig, enable_bloom_filters, R, read_bool(s), nullptr),
    HX_CONFIG_FIELD(StorageConfig, bloom_filter_fp_rate, R, read_f64(s), nullptr),
    HX_CONFIG_FIELD(StorageConfig, io_threads, R, read_usize(s), nullptr),
    HX_CONFIG_FIELD(StorageConfig, sync_mode, R, read_enum(s, kSyncModes), nullptr),
    HX_CONFIG_FIELD(StorageConfig, use_mmap, D, read_bool(s),
                    [](StorageConfig& r) { r.use_mmap = kDefaultUseMmap; }),
    HX_CONFIG_FIELD(StorageConfig, mmap_min_size_bytes, D, read_usize(s),
                    [](StorageConfig& r) { r.mmap_min_size_bytes = kDefaultMmapMinSizeBytes; }),
    HX_CONFIG_FIELD(StorageConfig, disk_access_mode, D, read_enum(s, kDiskAccessModes),
                    [](StorageConfig& r) { r.disk_access_mode = kDefaultDiskAccessMode; }),
    HX_CONFIG_FIELD(StorageConfig, direct_io_memory_fraction, D, read_f64(s),
                    [](StorageConfig& r) { r.direct_io_memory_fraction = kDefaultDirectIoMemoryFraction; }),
    HX_CONFIG_FIELD(StorageConfig, prefetch, D, read_enum(s, kPrefetchModes),
                    [](StorageConfig& r) { r.prefetch = kDefaultPrefetch; }),
    HX_CONFIG_FIELD(StorageConfig, direct_io_prefetch_bytes, D, read_usize(s),
                    [](StorageConfig& r) { r.direct_io_prefetch_bytes = kDefaultDirectIoPrefetchBytes; }),
};
const RecordShape<StorageConfig> kStorageShape{"struct StorageConfig", kStorageFields};

const FieldShape<CacheConfig> kCacheFields[] = {
    HX_CONFIG_FIELD(CacheConfig, enabled, R, read_bool(s), nullptr),
    HX_CONFIG_FIELD(CacheConfig, max_size, R, read_u64(s), nullptr),
    HX_CONFIG_FIELD(CacheConfig, policy, R, read_enum(s, kCachePolicies), nullptr),
};
// Shared by the block, row and query caches, so a field added here becomes required in all three.
const RecordShape<CacheConfig> kCacheShape{"struct CacheConfig", kCacheFields};

const FieldShape<AllocatorConfig> kAllocatorFields[] = {
    HX_CONFIG_FIELD(AllocatorConfig, use_custom, R, read_bool(s), nullptr),
    HX_CONFIG_FIELD(AllocatorConfig, small_pool_size, R, read_u64(s), nullptr),
    HX_CONFIG_FIELD(AllocatorConfig, large_pool_size, R, read_u64(s), nullptr),
};
const RecordShape<AllocatorConfig> kAllocatorShape{"struct AllocatorConfig", kAllocatorFields};

const FieldShape<MemoryConfig> kMemoryFields[] = {
    HX_CONFIG_FIELD(MemoryConfig, max_memory, R, read_u64(s), nullptr),
    HX_CONFIG_FIELD(MemoryConfig, block_cache, R, read_record(s, kCacheShape), nullptr),
    HX_CONFIG_FIELD(MemoryConfig, row_cache, R, read_record(s, kCacheShape), nullptr),
    HX_CONFIG_FIELD(MemoryConfig, query_cache, R, read_record(s, kCacheShape), nullptr),
    HX_CONFIG_FIELD(MemoryConfig, allocator, R, read_record(s, kAllocatorShape), nullptr),
};
const RecordShape<MemoryConfig> kMemoryShape{"struct MemoryConfig", kMemoryFields};

const FieldShape<ParallelQueryConfig> kParallelFields[] = {
    HX_CONFIG_FIELD(ParallelQueryConfig, enabled, R, read_bool(s), nullptr),
    HX_CONFIG_FIELD(ParallelQueryConfig, max_threads, R, read_usize(s), nullptr),
    HX_CONFIG_FIELD(ParallelQueryConfig, min_parallel_rows, R, read_u64(s), nullptr),
};
const RecordShape<ParallelQueryConfig> kParallelShape{"struct ParallelQueryConfig", kParallelFields};

// The last three fields become none when absent from an object. They do not take the values that
// `default_config_for` gives them, unlike the two result limits, which do get their defaults.
const FieldShape<QueryConfig> kQueryFields[] = {
    HX_CONFIG_FIELD(QueryConfig, max_execution_time, R, read_time_span(s), nullptr),
    HX_CONFIG_FIELD(QueryConfig, max_result_rows, D, read_u64(s),
                    [](QueryConfig& r) { r.max_result_rows = kDefaultMaxResultRows; }),
    HX_CONFIG_FIELD(QueryConfig, max_result_bytes, D, read_u64(s),
                    [](QueryConfig& r) { r.max_result_bytes = kDefaultMaxResultBytes; }),
    HX_CONFIG_FIELD(QueryConfig, plan_cache_size, R, read_usize(s), nullptr),
    HX_CONFIG_FIELD(QueryConfig, enable_optimization, R, read_bool(s), nullptr),
    HX_CONFIG_FIELD(QueryConfig, parallel, R, read_record(s, kParallelShape), nullptr),
    HX_CONFIG_FIELD(QueryConfig, query_cache_size, O, read_optional_usize(s), nullptr),
    HX_CONFIG_FIELD(QueryConfig, query_parallelism, O, read_optional_usize(s), nullptr),
    HX_CONFIG_FIELD(QueryConfig, analyze_iterations, O, read_optional_usize(s), nullptr),
};
const RecordShape<QueryConfig> kQueryShape{"struct QueryConfig", kQueryFields};

const FieldShape<BackgroundTaskConfig> kBackgroundFields[] = {
    HX_CONFIG_FIELD(BackgroundTaskConfig, enable_stats, R, read_bool(s), nullptr),
    HX_CONFIG_FIELD(BackgroundTaskConfig, stats_interval, R, read_time_span(s), nullptr),
    HX_CONFIG_FIELD(BackgroundTaskConfig, enable_cleanup, R, read_bool(s), nullptr),
    HX_CONFIG_FIELD(BackgroundTaskConfig, cleanup_interval, R, read_time_span(s), nullptr),
};
const RecordShape<BackgroundTaskConfig> kBackgroundShape{"struct BackgroundTaskConfig", kBackgroundFields};

const FieldShape<PerformanceConfig> kPerformanceFields[] = {
    HX_CONFIG_FIELD(PerformanceConfig, enable_metrics, R, read_bool(s), nullptr),
    HX_CONFIG_FIELD(PerformanceConfig, metrics_interval, R, read_time_span(s), nullptr),
    HX_CONFIG_FIELD(PerformanceConfig, enable_profiling, R, read_bool(s), nullptr),
    HX_CONFIG_FIELD(PerformanceConfig, background_tasks, R, read_record(s, kBackgroundShape), nullptr),
};
const RecordShape<PerformanceConfig> kPerformanceShape{"struct PerformanceConfig", kPerformanceFields};

// All four sections are required, so an empty object fails with "missing field `storage`". The
// shapes named here must be defined earlier in the file, which is why the root comes last.
const FieldShape<Config> kConfigFields[] = {
    HX_CONFIG_FIELD(Config, storage, R, read_record(s, kStorageShape), nullptr),
    HX_CONFIG_FIELD(Config, memory, R, read_record(s, kMemoryShape), nullptr),
    HX_CONFIG_FIELD(Config, query, R, read_record(s, kQueryShape), nullptr),
    HX_CONFIG_FIELD(Config, performance, R, read_record(s, kPerformanceShape), nullptr),
};
const RecordShape<Config> kConfigShape{"struct Config", kConfigFields};

#undef HX_CONFIG_FIELD

// Carries the scanner's message and position over unchanged into the error type that callers of
// `parse_config_json` receive.
ConfigJsonError to_config_error(JsonReadError e) { return ConfigJsonError{std::move(e.message), e.line, e.column}; }

}  // namespace

std::string ConfigJsonError::to_string() const { return fmt::format("{} at line {} column {}", message, line, column); }

std::expected<Config, ConfigJsonError> parse_config_json(std::string_view text) {
  JsonScanner s(text);
  auto config = read_record(s, kConfigShape);
  if (!config) return std::unexpected(to_config_error(std::move(config).error()));
  // The root record may be complete while text still follows it, so the end is checked separately
  // and a failure there discards the record.
  if (auto end = s.end_of_text(); !end) return std::unexpected(to_config_error(std::move(end).error()));
  // The values have been checked only against their types, so a rate of 5.0 gets through; the
  // configuration's own rules are left to `Config::validate()`. The result holds no views into
  // `text`.
  return std::move(*config);
}

}  // namespace hx

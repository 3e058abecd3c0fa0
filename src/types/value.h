// The in-memory form of one CQL value, used everywhere: decoded cells and
// keys, mutations and the WAL, query results, Parquet export, Python.
//
// A Value is a tagged union of 28 kinds. The kind's position is its
// serialised index (the WAL writes it as the variant number), so the order of
// `Value::Kind` and of the payload variant must never change.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "base/box.h"

namespace hx {

using Bytes = std::vector<std::uint8_t>;
using Uuid = std::array<std::uint8_t, 16>;
// A uuid's version: the high half of its seventh byte. A timeuuid's is
// kTimeUuidVersion.
inline constexpr int kTimeUuidVersion = 1;
inline int uuid_version(const Uuid& uuid) { return uuid[6] >> 4; }
// A time of day is nanoseconds since midnight, in [0, kNanosPerDay).
inline constexpr std::int64_t kNanosPerDay = 86'400'000'000'000;
// JSON documents keep object keys in insertion order; numbers are held as
// unsigned, signed (negative) or float, as the reader produced them. Only the
// declaration is seen here: code that builds or walks a document includes
// "types/json_value.h".
using JsonValue = nlohmann::ordered_json;

// The Json payload. Unlike the general Box, every member that copies, moves
// or destroys the document is defined out of line, where the whole JSON type
// is known, so that this header (included nearly everywhere) stays light.
template <>
class Box<JsonValue> {
 public:
  Box();
  Box(JsonValue value);  // NOLINT(implicit)
  Box(const Box& other);
  Box(Box&& other) noexcept;
  Box& operator=(const Box& other);
  Box& operator=(Box&& other) noexcept;
  ~Box();

  JsonValue& operator*() { return *ptr_; }
  const JsonValue& operator*() const { return *ptr_; }
  JsonValue* operator->() { return ptr_.get(); }
  const JsonValue* operator->() const { return ptr_.get(); }
  const JsonValue& get() const { return *ptr_; }

 private:
  // Never null except after a move.
  std::unique_ptr<JsonValue> ptr_;
};

struct Value;

struct DecimalValue {
  std::int32_t scale = 0;
  Bytes unscaled;  // big-endian two's complement; value = unscaled * 10^-scale
};

struct DurationValue {
  std::int32_t months = 0;
  std::int32_t days = 0;
  std::int64_t nanos = 0;
};

struct UdtField;  // defined after Value: it holds an optional Value

struct UdtValue {
  std::string type_name;
  std::string keyspace;
  std::vector<UdtField> fields;  // in the type's declared field order
};

struct MapEntry;  // defined after Value

// The serialised key of a row; range-deletion bounds and row-map keys.
struct RowKey {
  Bytes bytes;
  bool operator==(const RowKey&) const = default;
};

// Serialised index order: never reorder.
enum class TombstoneType : std::uint8_t {
  RowTombstone,
  CellTombstone,
  RangeTombstone,
  TtlExpiration,
  PartitionTombstone,
};

struct TombstoneInfo {
  std::int64_t deletion_time = 0;
  TombstoneType tombstone_type = TombstoneType::RowTombstone;
  std::int64_t local_deletion_time = 0;
  std::optional<std::int64_t> ttl;
  std::optional<RowKey> range_start;
  std::optional<RowKey> range_end;
  bool operator==(const TombstoneInfo&) const = default;
};

// The kind of a result column, rendered by name as ColumnInfo.data_type.
enum class ValueKind : std::uint8_t {
  Null,
  Boolean,
  TinyInt,
  SmallInt,
  Integer,
  BigInt,
  Float32,
  Float,
  Text,
  Blob,
  Timestamp,
  Uuid,
  Json,
  List,
  Set,
  Map,
  Tuple,
  Udt,
  Frozen,
  Tombstone,
};
inline constexpr int kValueKindCount = 20;
std::string_view value_kind_name(ValueKind kind);

struct Value {
  // Serialised kind index: never reorder.
  enum class Kind : std::uint8_t {
    Null,
    Boolean,
    Integer,
    BigInt,
    Counter,
    Float,
    Text,
    Blob,
    Timestamp,
    Date,
    Time,
    Uuid,
    Varint,
    Decimal,
    Duration,
    Json,
    TinyInt,
    SmallInt,
    Float32,
    List,
    Set,
    Map,
    Tuple,
    Udt,
    Frozen,
    Tombstone,
    Inet,
    Empty,
  };
  static constexpr int kKindCount = 28;

  // Alternative i holds the payload of Kind i.
  using Payload = std::variant<std::monostate,              // Null
                               bool,                        // Boolean
                               std::int32_t,                // Integer
                               std::int64_t,                // BigInt
                               std::int64_t,                // Counter
                               double,                      // Float
                               std::string,                 // Text (UTF-8)
                               Bytes,                       // Blob
                               std::int64_t,                // Timestamp: ms since epoch
                               std::int32_t,                // Date: days since epoch
                               std::int64_t,                // Time: ns since midnight
                               Uuid,                        // Uuid
                               Bytes,                       // Varint: big-endian two's complement
                               DecimalValue,                // Decimal
                               DurationValue,               // Duration
                               Box<JsonValue>,              // Json
                               std::int8_t,                 // TinyInt
                               std::int16_t,                // SmallInt
                               float,                       // Float32
                               std::vector<Value>,          // List
                               std::vector<Value>,          // Set (kept in given order)
                               std::vector<MapEntry>,       // Map (kept in given order)
                               std::vector<Value>,          // Tuple
                               Box<UdtValue>,               // Udt
                               Box<Value>,                  // Frozen
                               Box<TombstoneInfo>,          // Tombstone
                               Bytes,                       // Inet: 4 or 16 bytes
                               std::monostate>;             // Empty: the zero-length value of a type whose
                                                            // values otherwise have bytes (an empty int)

  Payload payload;

  Value() = default;

  Kind kind() const { return static_cast<Kind>(payload.index()); }
  bool is_null() const { return payload.index() == 0; }
  // Null, or null inside frozen wrappers: no value either way.
  bool is_null_unwrapped() const {
    const Value* v = this;
    while (v->kind() == Kind::Frozen) v = &*std::get<static_cast<std::size_t>(Kind::Frozen)>(v->payload);
    return v->is_null();
  }

  // Typed access by kind: v.get<Value::Kind::Integer>(). A Udt or Tombstone
  // payload is handed out as the value itself, not as its box.
  template <Kind K>
  const auto& get() const {
    return unbox(std::get<static_cast<std::size_t>(K)>(payload));
  }
  template <Kind K>
  auto& get() {
    return unbox(std::get<static_cast<std::size_t>(K)>(payload));
  }
  template <Kind K>
  const auto* get_if() const {
    const auto* held = std::get_if<static_cast<std::size_t>(K)>(&payload);
    return held == nullptr ? nullptr : &unbox(*held);
  }

  template <Kind K, typename T>
  static Value of(T&& v) {
    Value out;
    out.payload.emplace<static_cast<std::size_t>(K)>(std::forward<T>(v));
    return out;
  }

  static Value null() { return Value{}; }
  static Value boolean(bool v) { return of<Kind::Boolean>(v); }
  static Value integer(std::int32_t v) { return of<Kind::Integer>(v); }
  static Value bigint(std::int64_t v) { return of<Kind::BigInt>(v); }
  static Value counter(std::int64_t v) { return of<Kind::Counter>(v); }
  static Value float64(double v) { return of<Kind::Float>(v); }
  static Value text(std::string v) { return of<Kind::Text>(std::move(v)); }
  static Value blob(Bytes v) { return of<Kind::Blob>(std::move(v)); }
  static Value timestamp(std::int64_t ms) { return of<Kind::Timestamp>(ms); }
  static Value date(std::int32_t days) { return of<Kind::Date>(days); }
  static Value time(std::int64_t nanos) { return of<Kind::Time>(nanos); }
  static Value uuid(const Uuid& v) { return of<Kind::Uuid>(v); }
  static Value varint(Bytes v) { return of<Kind::Varint>(std::move(v)); }
  static Value decimal(std::int32_t scale, Bytes unscaled) {
    return of<Kind::Decimal>(DecimalValue{scale, std::move(unscaled)});
  }
  static Value duration(std::int32_t months, std::int32_t days, std::int64_t nanos) {
    return of<Kind::Duration>(DurationValue{months, days, nanos});
  }
  static Value json(JsonValue v);
  static Value tinyint(std::int8_t v) { return of<Kind::TinyInt>(v); }
  static Value smallint(std::int16_t v) { return of<Kind::SmallInt>(v); }
  static Value float32(float v) { return of<Kind::Float32>(v); }
  static Value list(std::vector<Value> v) { return of<Kind::List>(std::move(v)); }
  static Value set(std::vector<Value> v) { return of<Kind::Set>(std::move(v)); }
  static Value map(std::vector<MapEntry> v);
  static Value tuple(std::vector<Value> v) { return of<Kind::Tuple>(std::move(v)); }
  static Value udt(UdtValue v) { return of<Kind::Udt>(std::move(v)); }
  static Value frozen(Value inner) { return of<Kind::Frozen>(Box<Value>(std::move(inner))); }
  static Value tombstone(TombstoneInfo v) { return of<Kind::Tombstone>(std::move(v)); }
  static Value inet(Bytes v) { return of<Kind::Inet>(std::move(v)); }
  static Value empty() { return of<Kind::Empty>(std::monostate{}); }

 private:
  // The rare large payloads live behind a Box so that a Value stays the size
  // of a string: rows hold many values, nearly all of them scalars or text.
  template <typename T>
  static T& unbox(T& held) {
    return held;
  }
  static UdtValue& unbox(Box<UdtValue>& held) { return *held; }
  static const UdtValue& unbox(const Box<UdtValue>& held) { return *held; }
  static TombstoneInfo& unbox(Box<TombstoneInfo>& held) { return *held; }
  static const TombstoneInfo& unbox(const Box<TombstoneInfo>& held) { return *held; }
};

struct MapEntry {
  Value key;
  Value value;
};

struct UdtField {
  std::string name;
  std::optional<Value> value;  // absent: unset or null in the stored data
};

// Rows and results hold values by the million: keep the widest inline payload
// a string or a byte vector, plus the kind.
static_assert(sizeof(Value) <= 40, "a large payload kind must be held in a Box");

inline Value Value::map(std::vector<MapEntry> v) { return of<Kind::Map>(std::move(v)); }

// Name of a Value kind as the debug rendering writes it ("Integer", "Inet").
std::string_view value_type_name(Value::Kind kind);

// The CQL type a value of this kind is written as ("int", "double", "text");
// a kind several types share gives the plainest ("text" for ascii, "uuid"
// for timeuuid), a collection its kind ("list"), null and empty "null".
std::string_view value_cql_type_name(const Value& value);

// Structural equality: different kinds never equal; floats as Cassandra's
// Float.compare / Double.compare have them equal (-0.0 is not 0.0, every NaN
// equals every NaN); sets and maps compared in stored order; JSON objects
// ignore key order.
bool values_equal(const Value& a, const Value& b);

}  // namespace hx

/*
 * Names the kinds a Value can hold and decides when two values are equal. The name functions index
 * constant tables by the kind's number or switch over it. Equality first demands the same kind,
 * then compares payloads; containers recurse through values_equal, and JSON payloads take a
 * separate recursion over their own tree. The functions keep no state between calls, but the
 * recursion uses stack in proportion to how deeply the values nest. The members of the JSON box
 * are defined here too, where the full JsonValue type is available.
 */
#include "types/value.h"

#include "types/json_value.h"
#include "types/value_order.h"

namespace hx {
namespace {

// Indexed by the number of a ValueKind, so the entries must stand in the enumerators' order.
// Value::Kind has its own table below with another order: Integer is entry 4 here and entry 2
// there, so a number from one enum must not index the other's table. A list that is too short
// still compiles and leaves empty names at its end.
constexpr std::string_view kValueKindNames[kValueKindCount] = {
    "Null", "Boolean", "TinyInt", "SmallInt", "Integer", "BigInt", "Float32", "Float", "Text",  "Blob",
    "Timestamp", "Uuid", "Json", "List", "Set", "Map", "Tuple", "Udt", "Frozen", "Tombstone",
};

constexpr std::string_view kValueTypeNames[Value::kKindCount] = {
    "Null",    "Boolean",  "Integer",  "BigInt", "Counter", "Float", "Text", "Blob",  "Timestamp",
    "Date",    "Time",     "Uuid",     "Varint", "Decimal", "Duration", "Json", "TinyInt", "SmallInt",
    "Float32", "List",     "Set",      "Map",    "Tuple",   "Udt",   "Frozen", "Tombstone", "Inet",
    "Empty",
};

// JSON equality that keeps number representations apart (1 and 1.0 differ)
// and ignores object key order.
bool json_equal(const JsonValue& a, const JsonValue& b) {
  // Signed and unsigned integers are separate types here, so a 1 stored as number_integer differs
  // from a 1 stored as number_unsigned.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case JsonValue::value_t::null: return true;
    case JsonValue::value_t::boolean: return a.get<bool>() == b.get<bool>();
    case JsonValue::value_t::number_integer: return a.get<std::int64_t>() == b.get<std::int64_t>();
    case JsonValue::value_t::number_unsigned: return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    // Plain double equality: 0.0 equals -0.0, and a NaN differs even from itself. Float values
    // outside JSON go through compare_floats_total instead.
    case JsonValue::value_t::number_float: return a.get<double>() == b.get<double>();
    case JsonValue::value_t::string: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case JsonValue::value_t::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case JsonValue::value_t::object: {
      // With equal sizes and unique keys, finding each key of a in b is enough; without this check
      // {"x":1} would equal {"x":1,"y":2}.
      if (a.size() != b.size()) return false;
      for (const auto& [key, value] : a.items()) {
        auto it = b.find(key);
        if (it == b.end() || !json_equal(value, *it)) return false;
      }
      return true;
    }
    case JsonValue::value_t::binary: return a.get_binary() == b.get_binary();
    case JsonValue::value_t::discarded: return true;
  }
  return false;
}

// Compares position by position and stops at the first difference. It calls values_equal, which
// calls back here for nested lists, sets and tuples.
bool lists_equal(const std::vector<Value>& a, const std::vector<Value>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!values_equal(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

Box<JsonValue>::Box() : ptr_(std::make_unique<JsonValue>()) {}
Box<JsonValue>::Box(JsonValue value) : ptr_(std::make_unique<JsonValue>(std::move(value))) {}
// A deep copy, so two boxes never share a JsonValue. The source must still hold one: moving from a
// box leaves its pointer null, and after that it may only be assigned to or destroyed.
Box<JsonValue>::Box(const Box& other) : ptr_(std::make_unique<JsonValue>(*other.ptr_)) {}
Box<JsonValue>::Box(Box&& other) noexcept = default;
Box<JsonValue>& Box<JsonValue>::operator=(const Box& other) {
  // The new copy is built before the old value is released, so if copying throws, this box keeps
  // what it had. The self check saves a needless deep copy.
  if (this != &other) ptr_ = std::make_unique<JsonValue>(*other.ptr_);
  return *this;
}
Box<JsonValue>& Box<JsonValue>::operator=(Box&& other) noexcept = default;
Box<JsonValue>::~Box() = default;

Value Value::json(JsonValue v) { return of<Kind::Json>(Box<JsonValue>(std::move(v))); }

std::string_view value_kind_name(ValueKind kind) { return kValueKindNames[static_cast<int>(kind)]; }

std::string_view value_type_name(Value::Kind kind) { return kValueTypeNames[static_cast<int>(kind)]; }

// Gives the bare CQL name without element or field types, so a list of int is just "list". The
// kind names and CQL names cross over for floats: Float is "double" and Float32 is "float". Json
// has no CQL type of its own here and reports "text".
std::string_view value_cql_type_name(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Boolean: return "boolean";
    case Value::Kind::Integer: return "int";
    case Value::Kind::BigInt: return "bigint";
    case Value::Kind::Counter: return "counter";
    case Value::Kind::Float: return "double";
    case Value::Kind::Text: return "text";
    case Value::Kind::Blob: return "blob";
    case Value::Kind::Timestamp: return "timestamp";
    case Value::Kind::Date: return "date";
    case Value::Kind::Time: return "time";
    case Value::Kind::Uuid: return "uuid";
    case Value::Kind::Varint: return "varint";
    case Value::Kind::Decimal: return "decimal";
    case Value::Kind::Duration: return "duration";
    case Value::Kind::Json: return "text";
    case Value::Kind::TinyInt: return "tinyint";
    case Value::Kind::SmallInt: return "smallint";
    case Value::Kind::Float32: return "float";
    case Value::Kind::List: return "list";
    case Value::Kind::Set: return "set";
    case Value::Kind::Map: return "map";
    case Value::Kind::Tuple: return "tuple";
    case Value::Kind::Udt: return "udt";
    case Value::Kind::Frozen: return "frozen";
    case Value::Kind::Tombstone: return "tombstone";
    case Value::Kind::Inet: return "inet";
    case Value::Kind::Empty: return "null";  // says nothing about the type
  }
  // Reached only by a kind that no case lists. The switch has no default, which lets a compiler
  // warn when a new enumerator is left out.
  return "text";
}

bool values_equal(const Value& a, const Value& b) {
  using K = Value::Kind;
  // No conversion between kinds: Integer 1 differs from BigInt 1, and a Frozen list differs from
  // the same list unwrapped.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case K::Null:
    case K::Empty: return true;
    case K::Boolean: return a.get<K::Boolean>() == b.get<K::Boolean>();
    case K::Integer: return a.get<K::Integer>() == b.get<K::Integer>();
    case K::BigInt: return a.get<K::BigInt>() == b.get<K::BigInt>();
    case K::Counter: return a.get<K::Counter>() == b.get<K::Counter>();
    // Not ==, under which a NaN would be unequal to itself.
    case K::Float: return compare_floats_total(a.get<K::Float>(), b.get<K::Float>()) == 0;
    case K::Text: return a.get<K::Text>() == b.get<K::Text>();
    case K::Blob: return a.get<K::Blob>() == b.get<K::Blob>();
    case K::Timestamp: return a.get<K::Timestamp>() == b.get<K::Timestamp>();
    case K::Date: return a.get<K::Date>() == b.get<K::Date>();
    case K::Time: return a.get<K::Time>() == b.get<K::Time>();
    case K::Uuid: return a.get<K::Uuid>() == b.get<K::Uuid>();
    case K::Varint: return a.get<K::Varint>() == b.get<K::Varint>();
    case K::Decimal: {
      const auto& x = a.get<K::Decimal>();
      const auto& y = b.get<K::Decimal>();
      // Compares the representation, not the number: 1.0 (unscaled 10, scale 1) differs from 1.00
      // (unscaled 100, scale 2).
      return x.scale == y.scale && x.unscaled == y.unscaled;
    }
    case K::Duration: {
      const auto& x = a.get<K::Duration>();
      const auto& y = b.get<K::Duration>();
      // The parts are not normalised into each other, so one month differs from 30 days.
      return x.months == y.months && x.days == y.days && x.nanos == y.nanos;
    }
    case K::Json: return json_equal(*a.get<K::Json>(), *b.get<K::Json>());
    case K::TinyInt: return a.get<K::TinyInt>() == b.get<K::TinyInt>();
    case K::SmallInt: return a.get<K::SmallInt>() == b.get<K::SmallInt>();
    case K::Float32: return compare_floats_total(a.get<K::Float32>(), b.get<K::Float32>()) == 0;
    case K::List: return lists_equal(a.get<K::List>(), b.get<K::List>());
    // Order counts for sets as well: {1, 2} and {2, 1} are unequal, so both sides must hold their
    // elements in the same order.
    case K::Set: return lists_equal(a.get<K::Set>(), b.get<K::Set>());
    case K::Tuple: return lists_equal(a.get<K::Tuple>(), b.get<K::Tuple>());
    case K::Map: {
      const auto& x = a.get<K::Map>();
      const auto& y = b.get<K::Map>();
      if (x.size() != y.size()) return false;
      // Entries are paired by position, not looked up by key, so the same entries in another order
      // compare unequal. This is stricter than JSON objects above.
      for (size_t i = 0; i < x.size(); ++i) {
        if (!values_equal(x[i].key, y[i].key) || !values_equal(x[i].value, y[i].value)) return false;
      }
      return true;
    }
    case K::Udt: {
      const auto& x = a.get<K::Udt>();
      const auto& y = b.get<K::Udt>();
      if (x.type_name != y.type_name || x.keyspace != y.keyspace || x.fields.size() != y.fields.size()) {
        return false;
      }
      for (size_t i = 0; i < x.fields.size(); ++i) {
        const auto& f = x.fields[i];
        const auto& g = y.fields[i];
        // A field without a value differs from one holding a Null value. Once this line passes,
        // both sides have a value or neither does, so the next line may test f alone before
        // dereferencing both.
        if (f.name != g.name || f.value.has_value() != g.value.has_value()) return false;
        if (f.value && !values_equal(*f.value, *g.value)) return false;
      }
      return true;
    }
    case K::Frozen: return values_equal(*a.get<K::Frozen>(), *b.get<K::Frozen>());
    case K::Tombstone: return a.get<K::Tombstone>() == b.get<K::Tombstone>();
    case K::Inet: return a.get<K::Inet>() == b.get<K::Inet>();
  }
  return false;
}

}  // namespace hx

#include "value.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "duration.h"
#include "error.h"
#include "fast_objects.h"
#include "base/big_number_text.h"
#include "base/error.h"
#include "base/utf8_validation.h"
#include "types/json_value.h"

namespace hx::py {

// From the integer's decimal text and the exponent: decimal.Decimal reads
// any number of digits and any exponent exactly, where a Python int (the
// unscaled value) would meet the interpreter's int-to-text digit limit. So
// every decimal a cell can hold reads, whatever its size or scale.
nb::object decimal_to_pydecimal(std::int32_t scale, std::span<const std::uint8_t> unscaled) {
  nb::object decimal_cls = nb::module_::import_("decimal").attr("Decimal");
  if (unscaled.empty()) return decimal_cls("0");
  std::string text;
  append_varint_text(text, unscaled);
  if (scale != 0) text += fmt::format("E{}", -static_cast<std::int64_t>(scale));
  return decimal_cls(text);
}

namespace {

// Timestamps and dates count from 1970-01-01 (UTC for timestamps).
constexpr int kEpochYear = 1970;

nb::object check(PyObject* raw) {
  if (raw == nullptr) nb::raise_python_error();
  return nb::steal(raw);
}

// The classes and constants of the standard modules the conversions use,
// looked up once: a result converts many values, and an import and attribute
// walk per value cost more than the conversion itself. The module is bound to
// one interpreter for the life of the process, so these are never released.
struct StdObjects {
  nb::object timedelta;
  nb::object utc_epoch;   // aware datetime of 1970-01-01 00:00 UTC
  nb::object date_epoch;  // date 1970-01-01
  nb::object uuid;
  nb::object ipv4;
  nb::object ipv6;
  nb::object int_from_bytes;
};

const StdObjects& std_objects() {
  static StdObjects* cached = nullptr;
  if (cached == nullptr) {
    nb::module_ dt = nb::module_::import_("datetime");
    nb::module_ ipaddress = nb::module_::import_("ipaddress");
    auto* built = new StdObjects{
        dt.attr("timedelta"),
        dt.attr("datetime")(kEpochYear, 1, 1, nb::arg("tzinfo") = dt.attr("timezone").attr("utc")),
        dt.attr("date")(kEpochYear, 1, 1),
        nb::module_::import_("uuid").attr("UUID"),
        ipaddress.attr("IPv4Address"),
        ipaddress.attr("IPv6Address"),
        nb::module_::import_("builtins").attr("int").attr("from_bytes"),
    };
    // The lookups may have let another thread in to fill the cell first.
    if (cached == nullptr) {
      cached = built;
    } else {
      delete built;
    }
  }
  return *cached;
}

// Deep values (nested collections, JSON documents) recurse through the
// interpreter's own depth guard, so a pathological one raises RecursionError
// instead of exhausting the native stack.
class DepthGuard {
 public:
  DepthGuard() {
    if (Py_EnterRecursiveCall(" while converting a value to Python") != 0) nb::raise_python_error();
  }
  ~DepthGuard() { Py_LeaveRecursiveCall(); }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

const Value& unfrozen(const Value& value) {
  const Value* v = &value;
  while (const auto* inner = v->get_if<Value::Kind::Frozen>()) v = &**inner;
  return *v;
}

nb::object bytes_object(const Bytes& b) {
  return check(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()), static_cast<Py_ssize_t>(b.size())));
}

nb::object text_object(std::string_view s) {
  PyObject* text = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "strict");
  // The core makes text of UTF-8 only, refusing bytes that are not where it
  // makes the value; should one ever get here, it is the core's error, never
  // Python's UnicodeDecodeError.
  if (text == nullptr && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError) != 0) {
    PyErr_Clear();
    raise_core_error(Error::internal(
        fmt::format("a text value is not UTF-8 from byte {} of {}", first_invalid_utf8(s).value_or(0), s.size())));
  }
  return check(text);
}

nb::object varint_object(const Bytes& b) {
  if (b.empty()) return check(PyLong_FromLong(0));
  if (b.size() <= sizeof(std::int64_t)) {
    // Sign-extend from the first byte, then shift the rest in.
    std::uint64_t acc = (b[0] & 0x80) != 0 ? ~std::uint64_t{0} : 0;
    for (std::uint8_t byte : b) acc = (acc << 8) | byte;
    return check(PyLong_FromLongLong(static_cast<long long>(acc)));
  }
  return std_objects().int_from_bytes(bytes_object(b), "big", nb::arg("signed") = true);
}

// Exact in milliseconds: the epoch plus a timedelta, never through a float.
// Outside datetime's years the interpreter's OverflowError is passed on.
// datetime and date hold the years 1 to 9999; Cassandra's dates and
// timestamps reach far beyond. A value outside comes back as the int it is
// stored as (milliseconds or days since 1970-01-01), so that no row, stream
// or export fails for the one value Python cannot hold.
constexpr std::int64_t kFirstPythonMillis = -62'135'596'800'000;  // 0001-01-01T00:00:00Z
constexpr std::int64_t kLastPythonMillis = 253'402'300'799'999;   // 9999-12-31T23:59:59.999Z
constexpr std::int32_t kFirstPythonDay = -719'162;                // 0001-01-01
constexpr std::int32_t kLastPythonDay = 2'932'896;                // 9999-12-31

nb::object timestamp_object(std::int64_t ms) {
  if (ms < kFirstPythonMillis || ms > kLastPythonMillis) return check(PyLong_FromLongLong(ms));
  if (PyObject* fast = fast_timestamp(ms)) return nb::steal(fast);
  if (PyErr_Occurred() != nullptr) nb::raise_python_error();
  const StdObjects& s = std_objects();
  nb::object delta = s.timedelta(nb::arg("milliseconds") = ms);
  return check(PyNumber_Add(s.utc_epoch.ptr(), delta.ptr()));
}

nb::object date_object(std::int32_t days) {
  if (days < kFirstPythonDay || days > kLastPythonDay) return check(PyLong_FromLong(days));
  if (PyObject* fast = fast_date(days)) return nb::steal(fast);
  if (PyErr_Occurred() != nullptr) nb::raise_python_error();
  const StdObjects& s = std_objects();
  nb::object delta = s.timedelta(nb::arg("days") = days);
  return check(PyNumber_Add(s.date_epoch.ptr(), delta.ptr()));
}

nb::object inet_object(const Bytes& b) {
  if (b.size() == 4) return std_objects().ipv4(bytes_object(b));
  if (b.size() == 16) return std_objects().ipv6(bytes_object(b));
  return bytes_object(b);
}

nb::object uuid_object(const Uuid& u) {
  if (PyObject* fast = fast_uuid(u.data())) return nb::steal(fast);
  if (PyErr_Occurred() != nullptr) nb::raise_python_error();
  nb::object raw = check(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(u.data()), 16));
  return std_objects().uuid(nb::arg("bytes") = raw);
}

template <typename Convert>
nb::object tuple_of(const std::vector<Value>& items, Convert convert) {
  nb::object out = check(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  for (size_t i = 0; i < items.size(); ++i) {
    PyTuple_SetItem(out.ptr(), static_cast<Py_ssize_t>(i), convert(items[i]).release().ptr());
  }
  return out;
}

template <typename Convert>
nb::object list_of(const std::vector<Value>& items, Convert convert) {
  nb::object out = check(PyList_New(static_cast<Py_ssize_t>(items.size())));
  for (size_t i = 0; i < items.size(); ++i) {
    PyList_SetItem(out.ptr(), static_cast<Py_ssize_t>(i), convert(items[i]).release().ptr());
  }
  return out;
}

bool holds_udt(const std::vector<Value>& items) {
  for (const Value& item : items) {
    if (unfrozen(item).kind() == Value::Kind::Udt) return true;
  }
  return false;
}

// The members in their hashable forms; equal members collapse.
nb::object frozenset_of(const std::vector<Value>& items) {
  return check(PyFrozenSet_New(list_of(items, value_to_hashable_py).ptr()));
}

nb::object pair(nb::object a, nb::object b) {
  return check(PyTuple_Pack(2, a.ptr(), b.ptr()));
}

nb::object udt_dict(const UdtValue& udt) {
  nb::object out = check(PyDict_New());
  auto put = [&](nb::object key, nb::object value) {
    if (PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) != 0) nb::raise_python_error();
  };
  put(text_object("_type"), text_object(udt.type_name));
  put(text_object("_keyspace"), text_object(udt.keyspace));
  for (const UdtField& field : udt.fields) {
    put(text_object(field.name), field.value ? value_to_py(*field.value) : nb::none());
  }
  return out;
}

nb::object udt_hashable(const UdtValue& udt) {
  nb::object pairs = check(PyList_New(0));
  auto add = [&](nb::object key, nb::object value) {
    if (PyList_Append(pairs.ptr(), pair(std::move(key), std::move(value)).ptr()) != 0) nb::raise_python_error();
  };
  add(text_object("_type"), text_object(udt.type_name));
  add(text_object("_keyspace"), text_object(udt.keyspace));
  for (const UdtField& field : udt.fields) {
    add(text_object(field.name), field.value ? value_to_hashable_py(*field.value) : nb::none());
  }
  return check(PyFrozenSet_New(pairs.ptr()));
}

}  // namespace

nb::object value_to_py(const Value& value) {
  // Scalars never recurse: only the kinds that hold values pay for the
  // interpreter's depth guard.
  switch (value.kind()) {
    case Value::Kind::Null:
    case Value::Kind::Tombstone:
    // A zero-length value of a fixed-width type reads as no value, as
    // Cassandra's own Python driver returns it.
    case Value::Kind::Empty: return nb::none();
    case Value::Kind::Boolean: return nb::bool_(value.get<Value::Kind::Boolean>());
    case Value::Kind::Integer: return check(PyLong_FromLong(value.get<Value::Kind::Integer>()));
    case Value::Kind::TinyInt: return check(PyLong_FromLong(value.get<Value::Kind::TinyInt>()));
    case Value::Kind::SmallInt: return check(PyLong_FromLong(value.get<Value::Kind::SmallInt>()));
    case Value::Kind::BigInt: return check(PyLong_FromLongLong(value.get<Value::Kind::BigInt>()));
    case Value::Kind::Counter: return check(PyLong_FromLongLong(value.get<Value::Kind::Counter>()));
    case Value::Kind::Float: return check(PyFloat_FromDouble(value.get<Value::Kind::Float>()));
    case Value::Kind::Float32:
      return check(PyFloat_FromDouble(static_cast<double>(value.get<Value::Kind::Float32>())));
    case Value::Kind::Text: return text_object(value.get<Value::Kind::Text>());
    case Value::Kind::Blob: return bytes_object(value.get<Value::Kind::Blob>());
    case Value::Kind::Timestamp: return timestamp_object(value.get<Value::Kind::Timestamp>());
    case Value::Kind::Date: return date_object(value.get<Value::Kind::Date>());
    // The stored nanoseconds since midnight, whole: datetime.time would keep
    // only microseconds and refuse a value outside one day.
    case Value::Kind::Time: return check(PyLong_FromLongLong(value.get<Value::Kind::Time>()));
    case Value::Kind::Uuid: return uuid_object(value.get<Value::Kind::Uuid>());
    case Value::Kind::Varint: return varint_object(value.get<Value::Kind::Varint>());
    case Value::Kind::Decimal: {
      const DecimalValue& d = value.get<Value::Kind::Decimal>();
      return decimal_to_pydecimal(d.scale, d.unscaled);
    }
    case Value::Kind::Duration: return check(new_duration(value.get<Value::Kind::Duration>()));
    case Value::Kind::Json: return json_to_py(value.get<Value::Kind::Json>().get());
    case Value::Kind::List: {
      DepthGuard guard;
      return list_of(value.get<Value::Kind::List>(), value_to_py);
    }
    case Value::Kind::Set: {
      DepthGuard guard;
      const auto& items = value.get<Value::Kind::Set>();
      // User-type values are dicts, which no set can hold: such a set keeps
      // its members, in stored order, in a list. Any other set is immutable,
      // as the stored value is.
      if (holds_udt(items)) return list_of(items, value_to_py);
      return frozenset_of(items);
    }
    case Value::Kind::Map: {
      DepthGuard guard;
      nb::object out = check(PyDict_New());
      // Keys that Cassandra tells apart and Python takes as equal (0.0 and
      // -0.0, or values holding them) are one dict key: the first, in the
      // map's order, stays with its own value, never another key's.
      for (const MapEntry& entry : value.get<Value::Kind::Map>()) {
        nb::object key = value_to_hashable_py(entry.key);
        const int held = PyDict_Contains(out.ptr(), key.ptr());
        if (held < 0) nb::raise_python_error();
        if (held == 1) continue;
        nb::object item = value_to_py(entry.value);
        if (PyDict_SetItem(out.ptr(), key.ptr(), item.ptr()) != 0) nb::raise_python_error();
      }
      return out;
    }
    case Value::Kind::Tuple: {
      DepthGuard guard;
      return tuple_of(value.get<Value::Kind::Tuple>(), value_to_py);
    }
    case Value::Kind::Udt: {
      DepthGuard guard;
      return udt_dict(value.get<Value::Kind::Udt>());
    }
    case Value::Kind::Frozen: return value_to_py(unfrozen(value));
    case Value::Kind::Inet: return inet_object(value.get<Value::Kind::Inet>());
  }
  throw std::logic_error("value_to_py: unknown value kind");
}

nb::object value_to_hashable_py(const Value& value) {
  DepthGuard guard;
  const Value& v = unfrozen(value);
  switch (v.kind()) {
    case Value::Kind::List: return tuple_of(v.get<Value::Kind::List>(), value_to_hashable_py);
    case Value::Kind::Tuple: return tuple_of(v.get<Value::Kind::Tuple>(), value_to_hashable_py);
    case Value::Kind::Set: return frozenset_of(v.get<Value::Kind::Set>());
    case Value::Kind::Map: {
      const auto& entries = v.get<Value::Kind::Map>();
      nb::object out = check(PyTuple_New(static_cast<Py_ssize_t>(entries.size())));
      for (size_t i = 0; i < entries.size(); ++i) {
        nb::object p = pair(value_to_hashable_py(entries[i].key), value_to_hashable_py(entries[i].value));
        PyTuple_SetItem(out.ptr(), static_cast<Py_ssize_t>(i), p.release().ptr());
      }
      return out;
    }
    case Value::Kind::Udt: return udt_hashable(v.get<Value::Kind::Udt>());
    default: return value_to_py(v);
  }
}

nb::object json_to_py(const JsonValue& json) {
  DepthGuard guard;
  switch (json.type()) {
    case JsonValue::value_t::null:
    case JsonValue::value_t::discarded: return nb::none();
    case JsonValue::value_t::boolean: return nb::bool_(json.get<bool>());
    case JsonValue::value_t::number_integer: return check(PyLong_FromLongLong(json.get<std::int64_t>()));
    case JsonValue::value_t::number_unsigned: {
      const auto u = json.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return check(PyLong_FromLongLong(static_cast<long long>(u)));
      }
      return check(PyFloat_FromDouble(static_cast<double>(u)));
    }
    case JsonValue::value_t::number_float: return check(PyFloat_FromDouble(json.get<double>()));
    case JsonValue::value_t::string: return text_object(json.get_ref<const std::string&>());
    case JsonValue::value_t::binary: {
      const auto& b = json.get_binary();
      return check(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()), static_cast<Py_ssize_t>(b.size())));
    }
    case JsonValue::value_t::array: {
      nb::object out = check(PyList_New(static_cast<Py_ssize_t>(json.size())));
      Py_ssize_t i = 0;
      for (const JsonValue& item : json) PyList_SetItem(out.ptr(), i++, json_to_py(item).release().ptr());
      return out;
    }
    case JsonValue::value_t::object: {
      nb::object out = check(PyDict_New());
      for (auto it = json.begin(); it != json.end(); ++it) {
        nb::object k = text_object(it.key());
        nb::object v = json_to_py(it.value());
        if (PyDict_SetItem(out.ptr(), k.ptr(), v.ptr()) != 0) nb::raise_python_error();
      }
      return out;
    }
  }
  throw std::logic_error("json_to_py: unknown JSON type");
}

}  // namespace hx::py

/*
 * Implements the Duration class: an immutable Python object that carries its three components
 * inline, built either from Python arguments or straight from a core value. Arguments pass through
 * one checked integer conversion, and whatever it throws becomes a Python exception at the
 * guarded_call boundary. Equality and hash both work on the raw components, so they agree and the
 * objects can serve as dictionary keys. One process-wide class pointer, created lazily or adopted
 * from another extension, backs both construction and the type check in comparisons; adoption
 * therefore belongs before the first use.
 */
#include "duration.h"

#include <array>
#include <limits>
#include <cstring>
#include <string>

#include "error.h"
#include "py_type.h"

namespace hx::py {
namespace {

struct DurationObject {
  PyObject_HEAD
  DurationValue native;
};

constexpr const char* kDoc =
    "Duration(months, days, nanos)\n--\n\n"
    "Exact CQL `duration` value.\n\n"
    "A CQL duration has three independent components, `months`, `days` and `nanos`, that cannot be collapsed "
    "into one scalar: a month has no fixed number of days and a day no fixed number of nanoseconds across "
    "daylight-saving changes. They are held exactly, in the same shape as an object {months, days, nanos}. "
    "Releases before 0.13 returned a `datetime.timedelta` that approximated a month as 30 days and cut "
    "nanoseconds to microseconds; that approximation is gone.\n\n"
    "# Attributes\n\n"
    "* `months` - whole months (may be negative)\n"
    "* `days` - whole days (may be negative)\n"
    "* `nanos` - sub-day component in nanoseconds (may be negative)\n\n"
    "# Example\n\n"
    "```python\n"
    "d = halvex.Duration(1, 2, 3_000_000_000)\n"
    "assert (d.months, d.days, d.nanos) == (1, 2, 3_000_000_000)\n"
    "```";

PyTypeObject* g_type = nullptr;

// Casts without checking, so the caller must already know that self is a Duration;
// duration_richcompare tests `other` before it gets here.
const DurationValue& native(PyObject* self) { return reinterpret_cast<DurationObject*>(self)->native; }

// SipHash-1-3 with both keys zero: the hash of a duration is the hash of its
// 16-byte little-endian image, so it is the same in every process.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Absorbs the input one 64-bit little-endian word at a time, with one round per word, then runs
// three closing rounds. Assembling words by shifts rather than by a memory copy keeps the result
// independent of the host's byte order.
std::uint64_t siphash13_zero_key(const std::uint8_t* data, size_t len) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL, v3 = 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  auto load_le = [](const std::uint8_t* p, size_t n) {
    std::uint64_t w = 0;
    for (size_t i = 0; i < n; ++i) w |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return w;
  };
  const size_t whole = len / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = load_le(data + i, 8);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The closing word holds the length in its top byte and the leftover bytes below it. For the
  // 16-byte duration image nothing is left over, so the word is just 16 << 56.
  const std::uint64_t last = (static_cast<std::uint64_t>(len) << 56) | load_le(data + whole, len - whole);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Accepts whatever offers __index__, so a float is refused rather than truncated. TypeError is
// reworded to name the argument, while other exceptions from __index__ pass through unchanged.
template <typename T>
T integer_argument(PyObject* obj, const char* name, const char* range) {
  PyObject* index = PyNumber_Index(obj);
  if (index == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) nb::raise_python_error();
    PyErr_Clear();
    throw nb::type_error((std::string("argument '") + name + "': an integer is required").c_str());
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  // -1 is also a legitimate value, so only a pending exception tells a failure from a real -1.
  if (v == -1 && PyErr_Occurred()) nb::raise_python_error();
  // Two checks are needed: `overflow` catches what long long cannot hold, and the limits catch
  // what T cannot. 2147483648 for months sets no overflow but exceeds the 32-bit maximum, so it
  // raises OverflowError. For nanos the first check does the work.
  if (overflow != 0 || v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
    throw PendingPyError{PyExc_OverflowError, std::string("argument '") + name + "': out of range for " + range};
  }
  return static_cast<T>(v);
}

PyObject* duration_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"months", "days", "nanos", nullptr};
  PyObject* months = nullptr;
  PyObject* days = nullptr;
  PyObject* nanos = nullptr;
  // All three arguments are required. On failure the parser has already set the exception, so null
  // is returned directly.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:Duration", const_cast<char**>(keywords), &months, &days,
                                   &nanos)) {
    return nullptr;
  }
  // The conversions throw C++ exceptions, which must not cross into the interpreter; guarded_call
  // turns them into Python ones. The object is created only after all three values have passed.
  return guarded_call([&] {
    DurationValue value;
    value.months = integer_argument<std::int32_t>(months, "months", "a signed 32-bit integer");
    value.days = integer_argument<std::int32_t>(days, "days", "a signed 32-bit integer");
    value.nanos = integer_argument<std::int64_t>(nanos, "nanos", "a signed 64-bit integer");
    PyObject* self = new_instance<DurationObject>(type, value);
    if (self == nullptr) nb::raise_python_error();
    return nb::steal(self);
  });
}

PyObject* duration_repr(PyObject* self) {
  const DurationValue& d = native(self);
  const std::string text = "Duration(months=" + std::to_string(d.months) + ", days=" + std::to_string(d.days) +
                           ", nanos=" + std::to_string(d.nanos) + ")";
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* duration_richcompare(PyObject* self, PyObject* other, int op) {
  // Ordering is left unsupported because months, days and nanos have no common scale;
  // NotImplemented lets Python try the other operand and then raise TypeError for `<`.
  if (!PyObject_TypeCheck(other, g_type) || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
  const DurationValue& a = native(self);
  const DurationValue& b = native(other);
  // Compares by component without normalising: Duration(1, 0, 0) differs from Duration(0, 30, 0).
  const bool equal = a.months == b.months && a.days == b.days && a.nanos == b.nanos;
  // True when the answer matches the question: for != on unequal values both sides are false, so
  // the result is True.
  if ((op == Py_EQ) == equal) Py_RETURN_TRUE;
  Py_RETURN_FALSE;
}

Py_hash_t duration_hash(PyObject* self) {
  const DurationValue& d = native(self);
  std::array<std::uint8_t, 16> image{};
  auto put = [&](size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) image[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // Offsets 0, 4 and 8 fill the 16 bytes without gaps. Negative values go in as two's complement,
  // so months = -1 gives four 0xff bytes.
  put(0, static_cast<std::uint32_t>(d.months), 4);
  put(4, static_cast<std::uint32_t>(d.days), 4);
  put(8, static_cast<std::uint64_t>(d.nanos), 8);
  auto h = static_cast<Py_hash_t>(siphash13_zero_key(image.data(), image.size()));
  // The interpreter reserves -1 from a hash slot for "an exception is set", so that one value is
  // moved to -2.
  return h == -1 ? -2 : h;
}

PyObject* get_months(PyObject* self, void*) { return PyLong_FromLong(native(self).months); }
PyObject* get_days(PyObject* self, void*) { return PyLong_FromLong(native(self).days); }
PyObject* get_nanos(PyObject* self, void*) { return PyLong_FromLongLong(native(self).nanos); }

// The null setters make the attributes read-only, which keeps an object's hash stable while it
// sits in a dict or set.
PyGetSetDef g_getset[] = {
    {"months", get_months, nullptr, "Whole months (may be negative).", nullptr},
    {"days", get_days, nullptr, "Whole days (may be negative).", nullptr},
    {"nanos", get_nanos, nullptr, "Sub-day component in nanoseconds (may be negative).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_new, reinterpret_cast<void*>(duration_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<DurationObject>)},
    {Py_tp_repr, reinterpret_cast<void*>(duration_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(duration_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(duration_hash)},
    {Py_tp_getset, g_getset},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE, Python code cannot subclass Duration.
PyType_Spec g_spec = {"halvex.Duration", sizeof(DurationObject), 0, Py_TPFLAGS_DEFAULT, g_slots};

}  // namespace

PyTypeObject* duration_type() {
  if (g_type == nullptr) g_type = create_type(&g_spec);
  return g_type;
}

// Takes its own reference, since g_type is kept indefinitely. Call it before duration_type() has
// created a class: objects of an earlier class would fail the type check in duration_richcompare.
void adopt_duration_type(PyObject* type) {
  Py_INCREF(type);
  g_type = reinterpret_cast<PyTypeObject*>(type);
}

PyObject* new_duration(const DurationValue& value) {
  return new_instance<DurationObject>(duration_type(), value);
}

}  // namespace hx::py

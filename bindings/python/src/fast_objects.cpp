#include "fast_objects.h"

#ifndef Py_LIMITED_API
#include <datetime.h>
#include <structmember.h>
#endif

#include "base/calendar.h"

namespace hx::py {
namespace {

// The years datetime.date and datetime.datetime accept.
constexpr std::int64_t kMinPyYear = 1;
constexpr std::int64_t kMaxPyYear = 9999;
constexpr std::int64_t kMillisPerDay = 86'400'000;
constexpr std::int64_t kMillisPerSecond = 1000;
constexpr std::int64_t kMicrosPerMilli = 1000;
constexpr std::int64_t kSecondsPerMinute = 60;
constexpr std::int64_t kSecondsPerHour = 3600;
constexpr int kUuidBytes = 16;

#ifndef Py_LIMITED_API

bool datetime_ready() {
  // Imported once; the capsule lives as long as the interpreter.
  static bool ready = [] {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) PyErr_Clear();
    return PyDateTimeAPI != nullptr;
  }();
  return ready;
}

// What filling a uuid.UUID directly needs: the class, where its `int` and
// `is_safe` slots lie, and the value UUID(bytes=...) gives `is_safe`. Found
// once; when the class is not the slotted pure-Python one this knows, the
// direct way is off and every UUID goes through the class.
struct UuidLayout {
  PyTypeObject* type = nullptr;
  Py_ssize_t int_offset = 0;
  Py_ssize_t safe_offset = 0;
  PyObject* unknown_safety = nullptr;
};

Py_ssize_t slot_offset(PyObject* type, const char* name) {
  PyObject* dict = reinterpret_cast<PyTypeObject*>(type)->tp_dict;
  PyObject* descr = dict == nullptr ? nullptr : PyDict_GetItemString(dict, name);  // borrowed
  if (descr == nullptr || Py_TYPE(descr) != &PyMemberDescr_Type) return -1;
  PyMemberDef* member = reinterpret_cast<PyMemberDescrObject*>(descr)->d_member;
  if (member->type != T_OBJECT_EX || (member->flags & READONLY) != 0) return -1;
  return member->offset;
}

const UuidLayout* uuid_layout() {
  static const UuidLayout* layout = []() -> const UuidLayout* {
    PyObject* module = PyImport_ImportModule("uuid");
    if (module == nullptr) {
      PyErr_Clear();
      return nullptr;
    }
    PyObject* type = PyObject_GetAttrString(module, "UUID");
    PyObject* safe = PyObject_GetAttrString(module, "SafeUUID");
    PyObject* unknown = safe == nullptr ? nullptr : PyObject_GetAttrString(safe, "unknown");
    Py_XDECREF(safe);
    Py_DECREF(module);
    auto* found = new UuidLayout;
    if (type != nullptr && unknown != nullptr && PyType_Check(type)) {
      found->int_offset = slot_offset(type, "int");
      found->safe_offset = slot_offset(type, "is_safe");
      // A class that sets attributes its own way, or builds its instances
      // other than object() does, is not filled behind its back.
      auto* t = reinterpret_cast<PyTypeObject*>(type);
      const bool plain = t->tp_base == &PyBaseObject_Type && t->tp_new == PyBaseObject_Type.tp_new;
      if (plain && found->int_offset > 0 && found->safe_offset > 0) {
        found->type = t;
        found->unknown_safety = unknown;
        return found;  // both kept for the life of the interpreter
      }
    }
    PyErr_Clear();
    Py_XDECREF(type);
    Py_XDECREF(unknown);
    delete found;
    return nullptr;
  }();
  return layout;
}

// The int of 16 big-endian unsigned bytes. Up to 3.11 an int is its 30-bit
// digits, least significant first, behind a count of them: a UUID's 128
// bits are written into them at once, where the general conversion goes
// byte by byte. Values of two digits or fewer (never a random UUID) take
// the general way, which hands out the interpreter's shared small ints.
PyObject* uuid_int(const std::uint8_t* bytes) {
#if PY_VERSION_HEX < 0x030C0000 && PyLong_SHIFT == 30
  unsigned __int128 value = 0;
  for (int i = 0; i < kUuidBytes; ++i) value = (value << 8) | bytes[i];
  constexpr int kMaxDigits = (128 + PyLong_SHIFT - 1) / PyLong_SHIFT;
  digit digits[kMaxDigits];
  int count = 0;
  for (int i = 0; i < kMaxDigits; ++i) {
    digits[i] = static_cast<digit>(value & PyLong_MASK);
    value >>= PyLong_SHIFT;
    if (digits[i] != 0) count = i + 1;
  }
  if (count > 2) {
    PyLongObject* number = _PyLong_New(count);
    if (number == nullptr) return nullptr;
    for (int i = 0; i < count; ++i) number->ob_digit[i] = digits[i];
    return reinterpret_cast<PyObject*>(number);
  }
#endif
  return _PyLong_FromByteArray(bytes, kUuidBytes, /*little_endian=*/0, /*is_signed=*/0);
}

void put_slot(PyObject* object, Py_ssize_t offset, PyObject* value) {
  *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(object) + offset) = value;
}

#endif

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if (a % b != 0 && (a < 0) != (b < 0)) --q;
  return q;
}

}  // namespace

PyObject* fast_timestamp(std::int64_t millis) {
#ifndef Py_LIMITED_API
  if (!datetime_ready()) return nullptr;
  const std::int64_t days = floor_div(millis, kMillisPerDay);
  const std::int64_t in_day = millis - days * kMillisPerDay;
  const CivilDate date = civil_from_days(days);
  if (date.year < kMinPyYear || date.year > kMaxPyYear) return nullptr;
  const std::int64_t seconds = in_day / kMillisPerSecond;
  return PyDateTimeAPI->DateTime_FromDateAndTime(
      static_cast<int>(date.year), static_cast<int>(date.month), static_cast<int>(date.day),
      static_cast<int>(seconds / kSecondsPerHour), static_cast<int>(seconds % kSecondsPerHour / kSecondsPerMinute),
      static_cast<int>(seconds % kSecondsPerMinute), static_cast<int>(in_day % kMillisPerSecond * kMicrosPerMilli),
      PyDateTime_TimeZone_UTC, PyDateTimeAPI->DateTimeType);
#else
  (void)millis;
  return nullptr;
#endif
}

PyObject* fast_date(std::int64_t days) {
#ifndef Py_LIMITED_API
  if (!datetime_ready()) return nullptr;
  const CivilDate date = civil_from_days(days);
  if (date.year < kMinPyYear || date.year > kMaxPyYear) return nullptr;
  return PyDateTimeAPI->Date_FromDate(static_cast<int>(date.year), static_cast<int>(date.month),
                                      static_cast<int>(date.day), PyDateTimeAPI->DateType);
#else
  (void)days;
  return nullptr;
#endif
}

PyObject* fast_uuid(const std::uint8_t* bytes) {
#ifndef Py_LIMITED_API
  const UuidLayout* layout = uuid_layout();
  if (layout == nullptr) return nullptr;
  PyObject* number = uuid_int(bytes);
  if (number == nullptr) return nullptr;
  PyObject* object = layout->type->tp_alloc(layout->type, 0);
  if (object == nullptr) {
    Py_DECREF(number);
    return nullptr;
  }
  put_slot(object, layout->int_offset, number);
  Py_INCREF(layout->unknown_safety);
  put_slot(object, layout->safe_offset, layout->unknown_safety);
  // It holds an int and an enum member, and refuses assignment: it is in no
  // cycle, so the collector need not visit it, as it leaves tuples of
  // atomic values alone. Rows of a large result hold millions of them.
  PyObject_GC_UnTrack(object);
  return object;
#else
  (void)bytes;
  return nullptr;
#endif
}

#if PY_VERSION_HEX >= 0x030A0000
CollectorPause::CollectorPause() : was_enabled_(PyGC_Disable() != 0) {}
CollectorPause::~CollectorPause() {
  if (was_enabled_) PyGC_Enable();
}
#else
CollectorPause::CollectorPause() = default;
CollectorPause::~CollectorPause() = default;
#endif

}  // namespace hx::py

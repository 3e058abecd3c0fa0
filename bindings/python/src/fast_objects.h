// Python objects of the common value kinds made through the interpreter's C
// constructors, with no call into Python-level code: a result of millions of
// rows pays for these once per value.
//
// Each returns a new reference, or null: with a Python exception set when
// the interpreter refused, with none when the value lies outside what the
// direct way covers and the caller's general conversion must decide.
// All need the interpreter lock.
#pragma once

#include <Python.h>

#include <cstdint>

namespace hx::py {

// An aware datetime in UTC of milliseconds since the epoch (years 1..9999).
PyObject* fast_timestamp(std::int64_t millis);
// A date of days since 1970-01-01 (years 1..9999).
PyObject* fast_date(std::int64_t days);
// A uuid.UUID of 16 big-endian bytes, filled as UUID(bytes=...) fills it.
PyObject* fast_uuid(const std::uint8_t* bytes);

// Holds the interpreter's cyclic garbage collector off while a batch of rows
// is built: every tuple made counts towards the next collection, and a
// result of millions of rows would otherwise walk the ones already made
// again and again. Rows hold no cycles. The collector's state before is
// restored, whatever it was.
class CollectorPause {
 public:
  CollectorPause();
  ~CollectorPause();
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  bool was_enabled_ = false;
};

}  // namespace hx::py

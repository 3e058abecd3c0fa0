#include "streaming_config.h"

#include <limits>
#include <string>

#include <nanobind/stl/string.h>

#include "error.h"

namespace hx::py {
namespace {

constexpr const char* kDoc =
    "StreamingConfig(buffer_size=1024, chunk_size=10000)\n--\n\n"
    "Configuration for streaming query execution.\n\n"
    "Controls memory usage during large result set iteration.\n\n"
    "# Attributes\n\n"
    "* `buffer_size` - Number of rows to buffer in flight (default: 1024)\n"
    "* `chunk_size` - Number of rows per fetch chunk (default: 10,000)\n\n"
    "# Example\n\n"
    "```python\n"
    "config = halvex.StreamingConfig(buffer_size=512, chunk_size=1000)\n"
    "for row in db.execute_streaming(\"SELECT * FROM ks.t\", config=config):\n"
    "    print(row)\n"
    "```";

constexpr const char* kBufferSizeDoc = "Number of rows to buffer in memory during streaming (default: 1024).";
constexpr const char* kChunkSizeDoc = "Number of rows to fetch per chunk from storage (default: 10,000).";

// An int (bools count) or any object with an integer index, as u64.
std::uint64_t to_u64(nb::handle value, const char* name) {
  PyObject* index = PyNumber_Index(value.ptr());
  if (index == nullptr) {
    // Only "not an integer" is ours to word; an error of __index__ itself
    // is passed on unchanged.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) nb::raise_python_error();
    PyErr_Clear();
    throw nb::type_error((std::string("argument '") + name + "': an integer is required").c_str());
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    throw PendingPyError{PyExc_OverflowError,
                         std::string("argument '") + name + "': out of range for an unsigned 64-bit integer"};
  }
  return v;
}

}  // namespace

nb::object register_streaming_config(nb::module_& m) {
  auto cls = nb::class_<StreamingConfig>(m, "StreamingConfig", kDoc);
  cls.def(
      "__init__",
      [](StreamingConfig* self, nb::handle buffer_size, nb::handle chunk_size) {
        // Both conversions happen before either check.
        const std::uint64_t b = to_u64(buffer_size, "buffer_size");
        const std::uint64_t c = to_u64(chunk_size, "chunk_size");
        const StreamingConfig config{b, c};
        if (auto valid = config.validate(); !valid) throw PendingPyError{PyExc_ValueError, valid.error().message()};
        if (c == 0) throw PendingPyError{PyExc_ValueError, "chunk_size must be greater than 0"};
        new (self) StreamingConfig{config};
      },
      // The defaults are ints, so an explicit None is refused like any other
      // value without an integer index.
      nb::arg("buffer_size") = nb::int_(kDefaultStreamBufferSize),
      nb::arg("chunk_size") = nb::int_(kDefaultStreamChunkSize));
  cls.def("__repr__", [](const StreamingConfig& s) {
    return "StreamingConfig(buffer_size=" + std::to_string(s.buffer_size) +
           ", chunk_size=" + std::to_string(s.chunk_size) + ")";
  });

  // Plain properties with a deleter that refuses, so `del` says what the
  // class has always said.
  nb::object property = nb::module_::import_("builtins").attr("property");
  nb::object deleter = nb::cpp_function([](nb::handle) {
    throw PendingPyError{PyExc_AttributeError, "can't delete attribute"};
  });
  auto add_property = [&](const char* name, const char* doc, std::uint64_t StreamingConfig::*field) {
    nb::object getter = nb::cpp_function([field](const StreamingConfig& s) { return s.*field; });
    nb::object setter = nb::cpp_function([field, name](StreamingConfig& s, nb::handle v) { s.*field = to_u64(v, name); });
    cls.attr(name) = property(getter, setter, deleter, doc);
  };
  add_property("buffer_size", kBufferSizeDoc, &StreamingConfig::buffer_size);
  add_property("chunk_size", kChunkSizeDoc, &StreamingConfig::chunk_size);
  cls.attr("__module__") = "halvex";
  return cls;
}

}  // namespace hx::py

// `_halvex_testing`: test support only. Raises core errors of any kind through
// the module's error mapping so the Python tests can check each kind's class
// and text without a fixture that produces it, and converts core values and
// results built from Python descriptions with the module's own code, into the
// module's own classes.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <stdexcept>

#include "duration.h"
#include "error.h"
#include "result.h"
#include "values.h"

namespace nb = nanobind;

NB_MODULE(_halvex_testing, m) {
  nb::module_ halvex = nb::module_::import_("halvex._halvex");
  hx::py::adopt_exception_classes(halvex.attr("HalvexError").ptr(), halvex.attr("SchemaError").ptr(),
                                  halvex.attr("QueryError").ptr(), halvex.attr("ParseError").ptr());
  std::function<void(const char*, nb::handle)> ignore = [](const char*, nb::handle) {};
  hx::py::register_exceptions(m, ignore);
  hx::py::adopt_duration_type(halvex.attr("Duration").ptr());
  hx::py::adopt_result_types(halvex);
  hx::py::testing::register_value_functions(m);

  m.def("raise_core_error", [](int kind, const std::string& message) {
    if (kind < 0 || kind >= hx::kErrorKindCount) throw nb::value_error("no such error kind");
    const auto k = static_cast<hx::ErrorKind>(kind);
    switch (k) {
      case hx::ErrorKind::Io: hx::py::raise_core_error(hx::Error::io_other(message));
      case hx::ErrorKind::Serialization: hx::py::raise_core_error(hx::Error::serialization(message));
      case hx::ErrorKind::UnsupportedVersion: hx::py::raise_core_error(hx::Error::unsupported_version(message, "na"));
      case hx::ErrorKind::ResultTooLarge: hx::py::raise_core_error(hx::Error::result_too_large(100, 150, 3));
      case hx::ErrorKind::WriteDirLocked: hx::py::raise_core_error(hx::Error::write_dir_locked(message));
      default: hx::py::raise_core_error(hx::Error::make(k, message));
    }
  });
  m.def("fault", [](const std::string& message) { throw std::logic_error(message); });
}

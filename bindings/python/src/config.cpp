#include "config.h"

#include <nanobind/stl/string.h>

#include "config/json_reader.h"
#include "config/json_writer.h"
#include "config/presets.h"
#include "config/defaults.h"
#include "error.h"

namespace hx::py {
namespace {

constexpr const char* kWrongType =
    "config must be a dict, JSON string, or preset name ('memory_optimized', 'performance_optimized')";

constexpr const char* kMemoryOptimizedDoc =
    "memory_optimized()\n--\n\n"
    "Returns a memory-optimized configuration preset as a Python dict.\n\n"
    "This preset minimizes memory usage at the cost of some performance:\n"
    "- max_memory: 256 MB\n"
    "- Aggressive compression (Zstd)\n"
    "- Smaller caches and buffers\n\n"
    "# Example\n\n"
    "```python\n"
    "config = halvex.memory_optimized()\n"
    "db = halvex.open(path, config=config)\n"
    "```";

constexpr const char* kPerformanceOptimizedDoc =
    "performance_optimized()\n--\n\n"
    "Returns a performance-optimized configuration preset as a Python dict.\n\n"
    "This preset maximizes performance at the cost of higher memory usage:\n"
    "- max_memory: 4 GB\n"
    "- Fast compression (LZ4)\n"
    "- Larger caches and more I/O threads\n\n"
    "# Example\n\n"
    "```python\n"
    "config = halvex.performance_optimized()\n"
    "db = halvex.open(path, config=config)\n"
    "```";

constexpr const char* kValidateConfigDoc =
    "validate_config(config)\n--\n\n"
    "Validates a configuration dict or JSON string.\n\n"
    "# Arguments\n\n"
    "* `config` - A Python dict or JSON string representing the configuration\n\n"
    "# Returns\n\n"
    "`True` if valid, raises `ValueError` if invalid\n\n"
    "# Raises\n\n"
    "* `ValueError` - If the configuration is invalid\n\n"
    "# Example\n\n"
    "```python\n"
    "config = {\"memory\": {\"max_memory\": 0}}  # Invalid!\n"
    "halvex.validate_config(config)  # Raises ValueError\n"
    "```";

[[noreturn]] void value_error(std::string message) { throw PendingPyError{PyExc_ValueError, std::move(message)}; }

Config read_json_or_raise(std::string_view text, const char* prefix) {
  auto parsed = parse_config_json(text);
  if (!parsed) value_error(std::string(prefix) + parsed.error().to_string());
  return std::move(*parsed);
}

PyObject* py_memory_optimized(PyObject*, PyObject*) {
  return guarded_call([] { return config_to_pydict(memory_optimized_config()); });
}

PyObject* py_performance_optimized(PyObject*, PyObject*) {
  return guarded_call([] { return config_to_pydict(performance_optimized_config()); });
}

PyObject* py_validate_config(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"config", nullptr};
  PyObject* config = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:validate_config", const_cast<char**>(keywords), &config)) {
    return nullptr;
  }
  return guarded_call([&] {
    // Unlike open(), None is not a request for the defaults here.
    if (config == Py_None) value_error(kWrongType);
    (void)parse_config_arg(config);
    return nb::object(nb::bool_(true));
  });
}

}  // namespace

Config parse_config_arg(nb::handle config) {
  Config cfg;
  if (config.is_none()) {
    cfg = Config::default_config();
  } else if (PyUnicode_Check(config.ptr())) {
    const std::string text = nb::cast<std::string>(config);
    if (auto preset = preset_config(text)) {
      cfg = std::move(*preset);
    } else {
      cfg = read_json_or_raise(text, "Invalid config: not a preset name and invalid JSON: ");
    }
  } else if (PyDict_Check(config.ptr())) {
    nb::object text = nb::module_::import_("json").attr("dumps")(config);
    cfg = read_json_or_raise(nb::cast<std::string>(text), "Invalid config dict: ");
  } else {
    value_error(kWrongType);
  }
  if (auto valid = cfg.validate(); !valid) value_error(valid.error().to_string());
  return cfg;
}

nb::object config_to_pydict(const Config& config) {
  const std::string text = config_to_json(config);
  nb::object obj = nb::module_::import_("json").attr("loads")(text);
  if (!PyDict_Check(obj.ptr())) throw nb::type_error("'object' cannot be converted to 'PyDict'");
  return obj;
}

PyMethodDef g_config_functions[] = {
    {"memory_optimized", py_memory_optimized, METH_NOARGS, kMemoryOptimizedDoc},
    {"performance_optimized", py_performance_optimized, METH_NOARGS, kPerformanceOptimizedDoc},
    {"validate_config", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_validate_config)),
     METH_VARARGS | METH_KEYWORDS, kValidateConfigDoc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace hx::py

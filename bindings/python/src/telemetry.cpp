/*
 * Builds one telemetry settings record from layered sources and remembers, for the whole process,
 * that this has been done at least once. assemble_otel_config starts from a default record, lets
 * read_environment overwrite fields, then lets read_argument overwrite them again, so the later
 * source wins. The two layers treat bad input differently: an unusable environment value leaves
 * the field as it was, while a bad argument throws. Both share normalised_ratio and milliseconds,
 * so a ratio or timeout is bounded alike wherever it came from. The code calls the Python C API
 * and so needs the interpreter lock.
 */
#include "telemetry.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii_case.h"
#include "base/unicode.h"
#include "base/utf8_validation.h"
#include "error.h"

namespace hx::py {
namespace {

// A key that read_argument looks up must also be listed here, or it is refused before its lookup
// runs. The order is the one shown in the unknown-key message.
constexpr const char* kKeys[] = {"enabled", "endpoint", "protocol", "service_name", "service_version",
                                 "sampling_ratio", "timeout_ms"};

// Goes from false to true and is never reset; atomic because it is shared by the threads of the
// process.
std::atomic<bool> g_initialised{false};

// The record keeps a signed count; a timeout beyond it is as good as none.
std::chrono::milliseconds milliseconds(std::uint64_t ms) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The cap comes before the cast: 2^63 would otherwise turn into a negative timeout, but becomes
  // 2^63 - 1.
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms > kMax ? kMax : ms));
}

// Being noreturn lets callers use what they have just checked, such as *protocol, without an else
// branch.
[[noreturn]] void value_error(std::string message) { throw PendingPyError{PyExc_ValueError, std::move(message)}; }

// An environment variable worth reading: set, UTF-8 and not blank.
std::optional<std::string_view> env_value(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  std::string_view text(raw);
  // Trimming only serves the blank test. The text is returned untrimmed, as a view into the
  // environment's own storage, so callers trim where spaces matter and copy what they keep.
  if (!is_valid_utf8(text) || unicode::trim_white_space(text).empty()) return std::nullopt;
  return text;
}

// NaN and infinities read as "sample everything"; the rest is clamped.
double normalised_ratio(double ratio) {
  // Must come first: NaN fails both comparisons below and would be returned as it is. Negative
  // infinity also gives 1.0 here, not 0.0.
  if (!std::isfinite(ratio)) return 1.0;
  if (ratio < 0.0) return 0.0;
  if (ratio > 1.0) return 1.0;
  return ratio;
}

// An optional '+' then decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With value 1844674407370955161, digit 5 still fits
    // (the 64-bit maximum), while digit 6 lowers the limit to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<double> parse_double(std::string_view text) {
  // Without this, empty text would pass the end check below and read as 0.
  if (text.empty()) return std::nullopt;
  // strtod needs a terminating NUL, which a view does not promise.
  const std::string owned(text);
  char* end = nullptr;
  const double v = std::strtod(owned.c_str(), &end);
  // The whole text must be consumed: "0.5x" stops at the x and is refused, and "abc" stops at its
  // start.
  if (end != owned.c_str() + owned.size()) return std::nullopt;
  return v;
}

void read_environment(query::OtelConfig& config) {
  if (auto v = env_value("HALVEX_OTEL_ENABLED")) {
    const std::string word = ascii_lower(unicode::trim_white_space(*v));
    // Any other word matches neither line and leaves the flag alone.
    if (word == "1" || word == "true" || word == "yes" || word == "on") config.enabled = true;
    if (word == "0" || word == "false" || word == "no" || word == "off") config.enabled = false;
  }
  if (auto v = env_value("HALVEX_OTEL_ENDPOINT")) config.endpoint = std::string(*v);
  if (auto v = env_value("HALVEX_OTEL_PROTOCOL")) {
    if (auto protocol = query::parse_otel_protocol(*v)) config.protocol = *protocol;
  }
  if (auto v = env_value("HALVEX_OTEL_SERVICE_NAME")) config.service_name = std::string(*v);
  if (auto v = env_value("HALVEX_OTEL_SERVICE_VERSION")) config.service_version = std::string(*v);
  if (auto v = env_value("HALVEX_OTEL_SAMPLING_RATIO")) {
    // strtod also reads "nan" and "inf"; these are ignored here, whereas the argument turns them
    // into 1.0.
    if (auto ratio = parse_double(unicode::trim_white_space(*v)); ratio && std::isfinite(*ratio)) {
      config.sampling_ratio = normalised_ratio(*ratio);
    }
  }
  if (auto v = env_value("HALVEX_OTEL_TIMEOUT_MS")) {
    if (auto ms = parse_u64(unicode::trim_white_space(*v))) config.timeout = milliseconds(*ms);
  }
  // Also bounds the ratio when the variable did not set it.
  config.sampling_ratio = normalised_ratio(config.sampling_ratio);
}

// Plain ints such as 0 and 1 are not bools here and are refused by the caller.
bool is_python_bool(nb::handle value) { return PyBool_Check(value.ptr()) || is_numpy_bool(value.ptr()); }

std::string str_value(nb::handle value, const char* key) {
  if (!PyUnicode_Check(value.ptr())) value_error(std::string("otel_config['") + key + "'] must be a str");
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (text == nullptr) nb::raise_python_error();
  // The buffer belongs to the str object, so it is copied; the explicit size keeps embedded NULs.
  return std::string(text, static_cast<std::size_t>(size));
}

void read_argument(query::OtelConfig& config, nb::handle otel_config) {
  if (otel_config.is_none()) return;
  if (!PyDict_Check(otel_config.ptr())) value_error("otel_config must be a dict mapping option names to values");

  // Every key is checked before any value, so an unknown key is named even
  // beside a bad value.
  nb::object keys = nb::steal(PyDict_Keys(otel_config.ptr()));
  if (!keys.is_valid()) nb::raise_python_error();
  for (nb::handle key : nb::borrow<nb::list>(keys)) {
    if (!PyUnicode_Check(key.ptr())) value_error("otel_config keys must be strings");
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key.ptr(), &size);
    if (text == nullptr) nb::raise_python_error();
    const std::string_view name(text, static_cast<std::size_t>(size));
    bool known = false;
    for (const char* k : kKeys) known = known || name == k;
    if (!known) {
      std::string message = "unknown otel_config key '" + std::string(name) + "'; recognised keys: ";
      for (std::size_t i = 0; i < std::size(kKeys); ++i) message += (i ? ", " : "") + std::string(kKeys[i]);
      value_error(std::move(message));
    }
  }

  // An invalid object means the key is absent and the field keeps its value. A key present with
  // None is still a valid object, so it goes through the type checks and is refused. The dict only
  // lends its reference, so borrow takes one of its own.
  auto lookup = [&](const char* key) -> nb::object {
    PyObject* value = PyDict_GetItemWithError(otel_config.ptr(), nb::str(key).ptr());
    if (value == nullptr && PyErr_Occurred()) nb::raise_python_error();
    return value == nullptr ? nb::object() : nb::borrow(value);
  };

  if (nb::object v = lookup("enabled"); v.is_valid()) {
    if (!is_python_bool(v)) value_error("otel_config['enabled'] must be a bool");
    const int truth = PyObject_IsTrue(v.ptr());
    if (truth < 0) nb::raise_python_error();
    config.enabled = truth == 1;
  }
  if (nb::object v = lookup("endpoint"); v.is_valid()) config.endpoint = str_value(v, "endpoint");
  if (nb::object v = lookup("protocol"); v.is_valid()) {
    const std::string text = str_value(v, "protocol");
    auto protocol = query::parse_otel_protocol(text);
    if (!protocol) value_error("otel_config['protocol'] '" + text + "' is invalid; expected 'grpc' or 'http'");
    config.protocol = *protocol;
  }
  if (nb::object v = lookup("service_name"); v.is_valid()) config.service_name = str_value(v, "service_name");
  if (nb::object v = lookup("service_version"); v.is_valid()) {
    config.service_version = str_value(v, "service_version");
  }
  if (nb::object v = lookup("sampling_ratio"); v.is_valid()) {
    const double ratio = PyFloat_AsDouble(v.ptr());
    // -1.0 is both the error mark and a possible value, so the pending exception decides. A real
    // -1.0 goes on and is clamped to 0.0.
    if (ratio == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      value_error("otel_config['sampling_ratio'] must be a float");
    }
    config.sampling_ratio = normalised_ratio(ratio);
  }
  if (nb::object v = lookup("timeout_ms"); v.is_valid()) {
    constexpr const char* kBadTimeout = "otel_config['timeout_ms'] must be a non-negative int";
    // Takes ints and objects with __index__, so True counts as 1; a float such as 1.5 is refused.
    PyObject* index = PyNumber_Index(v.ptr());
    if (index == nullptr) {
      PyErr_Clear();
      value_error(kBadTimeout);
    }
    const unsigned long long ms = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    // Negative ints and those beyond 64 bits end here. The maximum itself, 2^64 - 1, sets no
    // exception and is capped by milliseconds.
    if (ms == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      PyErr_Clear();
      value_error(kBadTimeout);
    }
    config.timeout = milliseconds(ms);
  }
}

}  // namespace

bool is_numpy_bool(PyObject* value) {
  // Recognised by its class so that numpy need not be imported.
  nb::handle type(reinterpret_cast<PyObject*>(Py_TYPE(value)));
  PyObject* module = PyObject_GetAttrString(type.ptr(), "__module__");
  PyObject* name = PyObject_GetAttrString(type.ptr(), "__name__");
  bool match = false;
  if (module != nullptr && name != nullptr && PyUnicode_Check(module) && PyUnicode_Check(name)) {
    // Either class name counts, since numpy releases differ in which one they use.
    match = PyUnicode_CompareWithASCIIString(module, "numpy") == 0 &&
            (PyUnicode_CompareWithASCIIString(name, "bool_") == 0 ||
             PyUnicode_CompareWithASCIIString(name, "bool") == 0);
  }
  Py_XDECREF(module);
  Py_XDECREF(name);
  // A failed attribute lookup just means no match, so its exception must not stay pending.
  PyErr_Clear();
  return match;
}

query::OtelConfig assemble_otel_config(nb::handle otel_config) {
  query::OtelConfig config;
  read_environment(config);
  // Runs last so that the argument wins: with HALVEX_OTEL_TIMEOUT_MS=500 and {"timeout_ms": 200}
  // the timeout is 200 ms.
  read_argument(config, otel_config);
  return config;
}

void apply_telemetry_settings(nb::handle otel_config) {
  (void)assemble_otel_config(otel_config);
  // Reached only when assembly did not throw, so a malformed argument leaves the flag as it was.
  g_initialised.store(true);
}

bool telemetry_initialised() { return g_initialised.load(); }

}  // namespace hx::py

// Reading a `Config` from its JSON form.
//
// The reader is strict and reports the first problem in document order with
// its line and column:
//   - keys match field names exactly; unknown keys are skipped with their
//     value (which must still be well-formed JSON), except inside a time
//     span, where they are refused; a key given twice is refused;
//   - a record may equally be given as an array of its field values in
//     declaration order;
//   - required fields must be present; the last six storage fields and
//     max_result_rows / max_result_bytes of the query section take their
//     defaults when absent; the three optional query fields become none;
//   - arrays and objects nested 128 deep are refused.
// Reading does not validate: call `Config::validate` next.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "config/config.h"

namespace hx {

// A reading failure: what went wrong and where reading stopped (line from 1,
// column counted in bytes from 1).
struct ConfigJsonError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // "<message> at line <line> column <column>".
  std::string to_string() const;
};

// Reads one `Config` from UTF-8 JSON text. Only whitespace may follow it.
std::expected<Config, ConfigJsonError> parse_config_json(std::string_view text);

}  // namespace hx

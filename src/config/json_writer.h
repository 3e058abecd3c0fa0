// Writing a `Config` in its JSON form: one object per record holding every
// field, keys in declaration order; enumerations as their variant text, time
// spans as {"secs":..,"nanos":..}, an absent optional as null.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "config/config.h"

namespace hx {

// The JSON tree of a configuration, keys in field order. Doubles are held as
// doubles (a non-finite one as it is; `config_to_json` writes it as null).
nlohmann::ordered_json config_to_ordered_json(const Config& config);

// Compact JSON text (no whitespace) of a configuration; doubles in their
// shortest round-trip form. Reading it back with `parse_config_json` yields an
// equal `Config` whenever its doubles are finite. Cannot fail.
std::string config_to_json(const Config& config);

}  // namespace hx

// Text forms of the JSON documents held by Json values. Both are iterative,
// so documents of any depth render without recursion.
#pragma once

#include <string>
#include <string_view>

#include "types/value.h"

namespace hx {

// Compact JSON: no whitespace, object keys in insertion order, strings
// escaped as JSON requires, integers in decimal, floats in shortest digits
// (1.0, 1e16). A non-finite float, which JSON cannot express, is null.
enum class HexCase { Lower, Upper };

// JSON string escapes, without the quotes: quote, backslash, the short
// control escapes, and \u00XX for the other control characters, in the hex
// case asked for (Java's Jackson writes upper case). Everything else is copied.
void append_json_escaped(std::string& out, std::string_view text, HexCase hex_case = HexCase::Lower);

void append_json_compact(std::string& out, const JsonValue& json);

// Debug form of a JSON node: Null, Bool(true), Number(1), String("a"),
// Array [Number(1)], Object {"k": Null}.
void append_json_debug(std::string& out, const JsonValue& json);

}  // namespace hx

/*
 * Renders a JSON document as compact JSON or as a debug form. Each of the two entry points runs a
 * RenderStack from the root with its own node function and its own way of quoting keys. A node
 * function appends a scalar to the output at once; for an array or object it appends the opening
 * bracket and leaves the closing one and the children on the stack. What is pushed last comes out
 * first, so pushes are made in the reverse of the text's order. Both forms share append_number,
 * which differs between them only for non-finite floats.
 */
#include "types/json_text.h"

#include <cmath>

#include "types/json_value.h"

#include "types/render_stack.h"
#include "base/debug_quote.h"
#include "base/hex_text.h"
#include "base/number_text.h"

namespace hx {
namespace {

using JsonStack = RenderStack<JsonValue>;
using JsonType = JsonValue::value_t;


void append_json_quoted(std::string_view text, std::string& out) {
  out.push_back('"');
  append_json_escaped(out, text, HexCase::Lower);
  out.push_back('"');
}

}  // namespace

void append_json_escaped(std::string& out, std::string_view text, HexCase hex_case) {
  static constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
  const char* digits = hex_case == HexCase::Upper ? kUpperHexDigits : kLowerHexDigits;
  for (const char ch : text) {
    // Without the unsigned cast, bytes of 0x80 and above would be negative where char is signed,
    // and UTF-8 text would be taken for control characters.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(digits[c >> 4]);
          out.push_back(digits[c & 0x0F]);
        } else {
          out.push_back(ch);
        }
    }
  }
}

namespace {

// Expects a number node: whatever is not one of the two integer kinds is read as a double.
// Unsigned values are read as such because those above 2^63 - 1 do not fit a signed 64-bit
// integer.
void append_number(const JsonValue& json, std::string& out, bool debug) {
  switch (json.type()) {
    case JsonType::number_unsigned: append_uint(out, json.get<std::uint64_t>()); break;
    case JsonType::number_integer: append_int(out, json.get<std::int64_t>()); break;
    default: {
      const double d = json.get<double>();
      if (std::isfinite(d)) {
        append_float_json(out, d);
      } else if (debug) {
        append_float_debug(out, d);
      } else {
        out.append("null");
      }
    }
  }
}

// Handles a single node and never calls itself; nested values wait on the stack.
void compact_node(const JsonValue& json, std::string& out, JsonStack& stack) {
  switch (json.type()) {
    case JsonType::boolean: out.append(json.get<bool>() ? "true" : "false"); break;
    case JsonType::number_unsigned:
    case JsonType::number_integer:
    case JsonType::number_float: append_number(json, out, false); break;
    case JsonType::string: append_json_quoted(json.get_ref<const std::string&>(), out); break;
    case JsonType::array:
      out.push_back('[');
      // The closing bracket is pushed before the elements so that it comes out after them.
      stack.literal("]");
      stack.sequence(json.get_ref<const JsonValue::array_t&>(), ",",
                     [&](const JsonValue& element) { stack.node(element); });
      break;
    case JsonType::object:
      out.push_back('{');
      stack.literal("}");
      stack.sequence(json.get_ref<const JsonValue::object_t&>(), ",", [&](const auto& entry) {
        // Value, colon, key: the reverse of the order in which they are written.
        stack.node(entry.second);
        stack.literal(":");
        stack.quoted(entry.first);
      });
      break;
    // The value model holds no binary or discarded nodes; render them as null.
    case JsonType::null:
    case JsonType::binary:
    case JsonType::discarded: out.append("null"); break;
  }
}

// Keeps the same push order as compact_node, but wraps each scalar in the name of its kind and
// separates with a space after commas and colons.
void debug_node(const JsonValue& json, std::string& out, JsonStack& stack) {
  switch (json.type()) {
    case JsonType::boolean: out.append(json.get<bool>() ? "Bool(true)" : "Bool(false)"); break;
    case JsonType::number_unsigned:
    case JsonType::number_integer:
    case JsonType::number_float:
      out.append("Number(");
      // The debug flag lets NaN and the infinities show as themselves, where compact JSON writes
      // null.
      append_number(json, out, true);
      out.push_back(')');
      break;
    case JsonType::string:
      out.append("String(");
      out.append(debug_quote(json.get_ref<const std::string&>()));
      out.push_back(')');
      break;
    case JsonType::array:
      out.append("Array [");
      stack.literal("]");
      stack.sequence(json.get_ref<const JsonValue::array_t&>(), ", ",
                     [&](const JsonValue& element) { stack.node(element); });
      break;
    case JsonType::object:
      out.append("Object {");
      stack.literal("}");
      stack.sequence(json.get_ref<const JsonValue::object_t&>(), ", ", [&](const auto& entry) {
        stack.node(entry.second);
        stack.literal(": ");
        stack.quoted(entry.first);
      });
      break;
    case JsonType::null:
    case JsonType::binary:
    case JsonType::discarded: out.append("Null"); break;
  }
}

}  // namespace

void append_json_compact(std::string& out, const JsonValue& json) {
  JsonStack stack;
  stack.run(json, out, compact_node, append_json_quoted);
}

void append_json_debug(std::string& out, const JsonValue& json) {
  JsonStack stack;
  // Keys go through the same debug_quote as string values, but without the String(...) around
  // them.
  stack.run(json, out, debug_node,
            [](std::string_view text, std::string& o) { o.append(debug_quote(text)); });
}

}  // namespace hx

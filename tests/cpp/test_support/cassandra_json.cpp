/*
 * Two text forms of a decoded value are produced here. The JSON form comes straight from
 * hx::cassandra_json_text; the getString form is built by render_string, which recurses through
 * tuples, user types and frozen values and prints collections as hex of their
 * encode_cassandra_value bytes. Counter text is made from the raw context instead of a Value.
 */
#include "test_support/cassandra_json.h"

#include <string_view>

#include "base/hex_text.h"
#include "base/number_text.h"
#include "test_support/cassandra_encode.h"
#include "test_support/java_float_text.h"
#include "types/cassandra_json_text.h"

namespace hx::test {
namespace {

using K = Value::Kind;
using T = CqlType::Kind;

// Tuples and user types look up by position and give nullptr past the end; other types repeat
// their last argument, so a one-argument type answers with it for every index.
const CqlType* element_type(const CqlType* type, size_t i) {
  while (type != nullptr && type->kind == T::Frozen && !type->args.empty()) type = &type->args[0];
  if (type == nullptr || type->args.empty()) return nullptr;
  if (type->kind == T::Tuple || type->kind == T::Udt) return i < type->args.size() ? &type->args[i] : nullptr;
  return &type->args[std::min(i, type->args.size() - 1)];
}

// The JSON text of a value without its quotes (a JSON string's quotes).
std::string json_unquoted(const CqlType* type, const Value& v) {
  // Only the outer quotes go; escapes inside the string stay as JSON wrote them.
  std::string json = hx::cassandra_json_text(type, v);
  if (json.size() >= 2 && json.front() == '"') json = json.substr(1, json.size() - 2);
  return json;
}

// getString of one value.
void render_string(std::string& out, const CqlType* type, const Value& v) {
  const CqlType* t = type;
  while (t != nullptr && t->kind == T::Frozen && !t->args.empty()) t = &t->args[0];
  switch (v.kind()) {
    case K::Null: out.append("null"); return;
    case K::Empty: return;
    case K::Text: out.append(v.get<K::Text>()); return;
    case K::Blob: append_hex_lower(out, v.get<K::Blob>()); return;
    // Not taken from the JSON form, which turns NaN and the infinities into null.
    case K::Float32: out.append(java_float_text(v.get<K::Float32>())); return;
    case K::Float: out.append(java_double_text(v.get<K::Float>())); return;
    case K::Timestamp: {
      // The JSON form with a 'T' between date and time.
      std::string text = json_unquoted(type, v);
      if (const size_t space = text.find(' '); space != std::string::npos) text[space] = 'T';
      out.append(text);
      return;
    }
    case K::List:
    case K::Set:
    case K::Map:
      // A list<int> holding 1 prints as 000000010000000400000001: count, length, value. Without a
      // type nothing is printed.
      if (t != nullptr) append_hex_lower(out, encode_cassandra_value(*t, v));
      return;
    case K::Tuple:
    case K::Udt: {
      std::vector<const Value*> items;
      if (v.kind() == K::Tuple) {
        for (const Value& item : v.get<K::Tuple>()) items.push_back(&item);
      } else {
        for (const UdtField& f : v.get<K::Udt>().fields) items.push_back(f.value ? &*f.value : nullptr);
      }
      for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.push_back(':');
        if (items[i] == nullptr || items[i]->is_null()) {
          out.push_back('@');
          continue;
        }
        // Rendered apart so that separators from a nested tuple are escaped as well: ((1, null),
        // 2) gives 1:@ inside and 1\:\@:2 outside.
        std::string field;
        render_string(field, element_type(type, i), *items[i]);
        for (const char c : field) {
          if (c == ':' || c == '@') out.push_back('\\');
          out.push_back(c);
        }
      }
      return;
    }
    case K::Frozen: render_string(out, t, *v.get<K::Frozen>()); return;
    // The rest print as in JSON, without the quotes.
    default: out.append(json_unquoted(type, v)); return;
  }
}

}  // namespace

std::string cassandra_string_text(const CqlType& type, const Value& value) {
  std::string out;
  render_string(out, &type, value);
  return out;
}

std::string cassandra_json_text(const CqlType& type, const Value& value) { return hx::cassandra_json_text(&type, value); }

std::string cassandra_counter_export_text(std::span<const std::uint8_t> context) {
  if (context.size() < 8) return {};
  std::uint64_t v = 0;
  // Big-endian, and signed once cast below: 00 01 followed by six zero bytes prints
  // 281474976710656, and a first byte of 80 or more prints a negative number. Later bytes are
  // ignored.
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | context[i];
  std::string out;
  append_int(out, static_cast<std::int64_t>(v));
  return out;
}

}  // namespace hx::test

// The debug rendering of values and their companions: the structural text
// that error messages quote, e.g. Integer(5), List([Text("a")]),
// Decimal { scale: 2, unscaled: [1, 2] }.
#include <span>

#include "types/json_text.h"
#include "types/render_stack.h"
#include "types/value_text.h"
#include "base/debug_quote.h"
#include "base/hex_text.h"
#include "base/number_text.h"

namespace hx {
namespace {

using K = Value::Kind;
using ValueStack = RenderStack<Value>;

// Called directly for text that goes straight to out, and handed to run and drain for names that
// wait on the stack.
void quote(std::string_view text, std::string& out) { out.append(debug_quote(text)); }

// "UdtField { name: "a", value: Some(" <value> ") }", pushed so it pops in order.
void push_udt_field(const UdtField& field, ValueStack& stack) {
  // Pieces are pushed last to first: the closing text, then the value, then the name, then the
  // opening text. A present value that is itself Null gives Some(Null), while an absent one gives
  // None, so the two stay distinct in the output.
  if (field.value) {
    stack.literal(") }");
    stack.node(*field.value);
    stack.literal(", value: Some(");
  } else {
    stack.literal(", value: None }");
  }
  stack.quoted(field.name);
  stack.literal("UdtField { name: ");
}

// Writes the header to out at once but only pushes the fields and the closing text, so the
// rendering is incomplete until the caller's stack has been emptied. Whatever must appear before
// the header has to be in out already, not waiting on the stack.
void render_udt_value(const UdtValue& udt, std::string& out, ValueStack& stack) {
  out.append("UdtValue { type_name: ");
  quote(udt.type_name, out);
  out.append(", keyspace: ");
  quote(udt.keyspace, out);
  out.append(", fields: [");
  // Pushed before the fields so that it pops after the last of them.
  stack.literal("] }");
  stack.sequence(udt.fields, ", ", [&](const UdtField& field) { push_udt_field(field, stack); });
}

// A present key gives Some(RowKey([1, 2])), an absent one None.
void append_optional_row_key(std::string& out, const std::optional<RowKey>& key) {
  if (!key) {
    out.append("None");
    return;
  }
  out.append("Some(");
  out.append(debug_row_key(*key));
  out.push_back(')');
}

// The square brackets come from append_byte_list, so a blob of bytes 1 and 2 reads Blob([1, 2]).
// Taking a span lets the vector payloads and the fixed-size Uuid array share this function.
void append_bytes_payload(std::string& out, std::string_view name, std::span<const std::uint8_t> bytes) {
  out.append(name);
  out.push_back('(');
  append_byte_list(out, bytes);
  out.push_back(')');
}

template <typename T>
void append_number_payload(std::string& out, std::string_view name, T number) {
  out.append(name);
  out.push_back('(');
  // Chosen at compile time, so each instantiation compiles just the call that suits its number
  // type.
  if constexpr (std::is_floating_point_v<T>) {
    append_float_debug(out, number);
  } else {
    append_int(out, number);
  }
  out.push_back(')');
}

// Renders one value without calling itself for nested ones: text that comes first is appended to
// out, and children and closing text are pushed for the stack to handle later. A case must not
// append to out anything that belongs after a piece it has pushed, since that text would come out
// too early.
void render_value(const Value& v, std::string& out, ValueStack& stack) {
  const std::string_view name = value_type_name(v.kind());
  switch (v.kind()) {
    case K::Null: out.append(name); break;
    case K::Boolean:
      out.append(name);
      out.append(v.get<K::Boolean>() ? "(true)" : "(false)");
      break;
    case K::Integer: append_number_payload(out, name, v.get<K::Integer>()); break;
    case K::BigInt: append_number_payload(out, name, v.get<K::BigInt>()); break;
    case K::Counter: append_number_payload(out, name, v.get<K::Counter>()); break;
    case K::Timestamp: append_number_payload(out, name, v.get<K::Timestamp>()); break;
    case K::Date: append_number_payload(out, name, v.get<K::Date>()); break;
    case K::Time: append_number_payload(out, name, v.get<K::Time>()); break;
    // std::int8_t is a character type in C++; widened here, it reaches append_int as an ordinary
    // 64-bit integer.
    case K::TinyInt: append_number_payload(out, name, std::int64_t{v.get<K::TinyInt>()}); break;
    case K::SmallInt: append_number_payload(out, name, std::int64_t{v.get<K::SmallInt>()}); break;
    case K::Float: append_number_payload(out, name, v.get<K::Float>()); break;
    case K::Float32: append_number_payload(out, name, v.get<K::Float32>()); break;
    case K::Text:
      out.append(name);
      out.push_back('(');
      quote(v.get<K::Text>(), out);
      out.push_back(')');
      break;
    case K::Blob: append_bytes_payload(out, name, v.get<K::Blob>()); break;
    case K::Varint: append_bytes_payload(out, name, v.get<K::Varint>()); break;
    case K::Inet: append_bytes_payload(out, name, v.get<K::Inet>()); break;
    case K::Empty: out.append(name); break;
    case K::Uuid: append_bytes_payload(out, name, v.get<K::Uuid>()); break;
    // The unscaled bytes are shown raw, not as a number: 2.56 held as scale 2 and unscaled 256
    // reads Decimal { scale: 2, unscaled: [1, 0] }.
    case K::Decimal: {
      const auto& d = v.get<K::Decimal>();
      out.append("Decimal { scale: ");
      append_int(out, d.scale);
      out.append(", unscaled: ");
      append_byte_list(out, d.unscaled);
      out.append(" }");
      break;
    }
    case K::Duration: {
      const auto& d = v.get<K::Duration>();
      out.append("Duration { months: ");
      append_int(out, d.months);
      out.append(", days: ");
      append_int(out, d.days);
      out.append(", nanos: ");
      append_int(out, d.nanos);
      out.append(" }");
      break;
    }
    case K::Json:
      out.append("Json(");
      append_json_debug(out, *v.get<K::Json>());
      out.push_back(')');
      break;
    case K::List:
    case K::Set:
    case K::Tuple: {
      // The three payloads have the same type but sit at different variant indexes, so each needs
      // its own get; asking for the wrong kind would throw std::bad_variant_access. All the
      // branches are lvalues of one type, so the reference binds to the payload without a copy.
      const auto& elements = v.kind() == K::List  ? v.get<K::List>()
                             : v.kind() == K::Set ? v.get<K::Set>()
                                                  : v.get<K::Tuple>();
      out.append(name);
      out.append("([");
      stack.literal("])");
      stack.sequence(elements, ", ", [&](const Value& e) { stack.node(e); });
      break;
    }
    case K::Map:
      out.append("Map([");
      stack.literal("])");
      // Each entry is pushed back to front, so the key pops before its value: Map([(Text("a"),
      // Integer(1))]).
      stack.sequence(v.get<K::Map>(), ", ", [&](const MapEntry& entry) {
        stack.literal(")");
        stack.node(entry.value);
        stack.literal(", ");
        stack.node(entry.key);
        stack.literal("(");
      });
      break;
    case K::Udt:
      out.append("Udt(");
      // Must go on the stack before render_udt_value pushes its own closing text, so that the
      // output ends in "] })".
      stack.literal(")");
      render_udt_value(v.get<K::Udt>(), out, stack);
      break;
    // The wrapper stays visible here, one Frozen( ) for each level of nesting.
    case K::Frozen:
      out.append("Frozen(");
      stack.literal(")");
      stack.node(*v.get<K::Frozen>());
      break;
    // A tombstone holds no nested Value, so its text is finished at once and needs nothing from
    // the stack.
    case K::Tombstone:
      out.append("Tombstone(");
      out.append(debug_tombstone_info(v.get<K::Tombstone>()));
      out.push_back(')');
      break;
  }
}

}  // namespace

std::string debug_value(const Value& value) {
  std::string out;
  ValueStack stack;
  stack.run(value, out, render_value, quote);
  return out;
}

std::string debug_udt_value(const UdtValue& value) {
  std::string out;
  ValueStack stack;
  // A UdtValue is not a Value and so cannot be the root given to run. This call writes the header
  // and loads the stack by hand, and drain then renders what is left.
  render_udt_value(value, out, stack);
  stack.drain(out, render_value, quote);
  return out;
}

std::string debug_udt_field(const UdtField& field) {
  std::string out;
  ValueStack stack;
  // Nothing is in out yet at this point: even the opening text is on the stack, and drain produces
  // the whole result.
  push_udt_field(field, stack);
  stack.drain(out, render_value, quote);
  return out;
}

std::string debug_tombstone_type(TombstoneType type) {
  switch (type) {
    case TombstoneType::RowTombstone: return "RowTombstone";
    case TombstoneType::CellTombstone: return "CellTombstone";
    case TombstoneType::RangeTombstone: return "RangeTombstone";
    case TombstoneType::TtlExpiration: return "TtlExpiration";
    case TombstoneType::PartitionTombstone: return "PartitionTombstone";
  }
  // Reached for a number outside the enumerators, which the enum's byte-wide type can hold; 9
  // gives TombstoneType(9).
  return "TombstoneType(" + std::to_string(static_cast<int>(type)) + ")";
}

// Fields appear in the order the struct declares them, with each of the three optional ones
// written as Some(...) or None.
std::string debug_tombstone_info(const TombstoneInfo& info) {
  std::string out = "TombstoneInfo { deletion_time: ";
  append_int(out, info.deletion_time);
  out.append(", tombstone_type: ");
  out.append(debug_tombstone_type(info.tombstone_type));
  out.append(", local_deletion_time: ");
  append_int(out, info.local_deletion_time);
  out.append(", ttl: ");
  if (info.ttl) {
    out.append("Some(");
    append_int(out, *info.ttl);
    out.push_back(')');
  } else {
    out.append("None");
  }
  out.append(", range_start: ");
  append_optional_row_key(out, info.range_start);
  out.append(", range_end: ");
  append_optional_row_key(out, info.range_end);
  out.append(" }");
  return out;
}

std::string debug_row_key(const RowKey& key) {
  std::string out;
  append_bytes_payload(out, "RowKey", key.bytes);
  return out;
}

}  // namespace hx

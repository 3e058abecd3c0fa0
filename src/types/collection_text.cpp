/*
 * Writes a collection's opening text at once and leaves the rest as work on the stack, so nested
 * values need no recursion here.
 */
#include "types/collection_text.h"

#include <vector>

namespace hx {
namespace {

using K = Value::Kind;

void push_elements(char open, std::string_view close, const std::vector<Value>& elements, std::string& out,
                   RenderStack<Value>& stack) {
  out.push_back(open);
  // Pushed first so that it comes out last, after the elements.
  stack.literal(close);
  stack.sequence(elements, ", ", [&](const Value& e) { stack.node(e); });
}

}  // namespace

void push_collection_text(const Value& v, std::string& out, RenderStack<Value>& stack) {
  switch (v.kind()) {
    case K::List: push_elements('[', "]", v.get<K::List>(), out, stack); break;
    case K::Set: push_elements('{', "}", v.get<K::Set>(), out, stack); break;
    case K::Tuple: push_elements('(', ")", v.get<K::Tuple>(), out, stack); break;
    case K::Map:
      out.push_back('{');
      stack.literal("}");
      stack.sequence(v.get<K::Map>(), ", ", [&](const MapEntry& entry) {
        // Pushed in reverse, since the last entry pushed comes out first: key, separator, value.
        stack.node(entry.value);
        stack.literal(": ");
        stack.node(entry.key);
      });
      break;
    default: break;
  }
}

}  // namespace hx

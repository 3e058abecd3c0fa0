#include "types/collection_text.h"

#include <vector>

namespace hx {
namespace {

using K = Value::Kind;

void push_elements(std::string_view close, const std::vector<Value>& elements, RenderStack<Value>& stack) {
  stack.literal(close);
  stack.sequence(elements, ", ", [&](const Value& e) { stack.node(e); });
}

}  // namespace

void push_collection_text(const Value& v, std::string& out, RenderStack<Value>& stack) {
  switch (v.kind()) {
    case K::List:
      out.push_back('[');
      push_elements("]", v.get<K::List>(), stack);
      break;
    case K::Set:
      out.push_back('{');
      push_elements("}", v.get<K::Set>(), stack);
      break;
    case K::Tuple:
      out.push_back('(');
      push_elements(")", v.get<K::Tuple>(), stack);
      break;
    case K::Map:
      out.push_back('{');
      stack.literal("}");
      stack.sequence(v.get<K::Map>(), ", ", [&](const MapEntry& entry) {
        stack.node(entry.value);
        stack.literal(": ");
        stack.node(entry.key);
      });
      break;
    default: break;
  }
}

}  // namespace hx

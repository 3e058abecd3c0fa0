// The text of lists, sets, tuples and maps that the display and the format
// renderings share: [a, b], {a, b}, (a, b) and {key: value}, each element in
// the rendering's own text.
#pragma once

#include <string>
#include <string_view>

#include "types/render_stack.h"
#include "types/value.h"

namespace hx {

// Appends the opening text of `v` (a List, Set, Tuple or Map) and pushes its
// elements, separators and closing text onto `stack`.
void push_collection_text(const Value& v, std::string& out, RenderStack<Value>& stack);

// The quoting step of renderings that quote nothing: the text as it is.
inline void append_unquoted(std::string_view text, std::string& out) { out.append(text); }

}  // namespace hx

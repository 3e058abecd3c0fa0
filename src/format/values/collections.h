// Lists, sets, maps and tuples of the typed binary values.
//
// Lists and sets are accepted in two layouts, tried in this order on the same
// bytes (a set is a list made a Set, elements kept in stored order):
//   primary   [uvint count]; count 0 ends here; [flags]; flags bit 0 clear:
//             [element type id], then per element [uvint length][bytes];
//             bit 0 set: per element [type id][uvint length][bytes].
//             Length 0 is a null element.
//   fallback  [svint count][element type id], then per element
//             [svint length][bytes]; length -1 is a null element.
// Maps likewise:
//   primary   [uvint count]; count 0 ends here; [key id][value id], then per
//             entry [uvint len][key][uvint len][value] (no nulls).
//   fallback  [svint count][key id][value id], then per entry
//             [svint len][key][svint len][value]; length -1 is null.
// Tuples have one layout:
//   [svint count][count type ids], then per element [i32 BE length][bytes];
//   length -1 is a null element.
// An element's bytes are exactly the bytes its length announces: every byte
// belongs to the element's value, and an element that does not account for
// all of them is refused rather than silently shortened.
#pragma once

#include "format/values/typed_value.h"

namespace hx {

// List (0x20) or set (0x22): primary form, then the fallback form.
ParseResult<Value> parse_list_value(ByteSpan input, bool as_set, const TypedValueContext& context, int depth);
// Map (0x21): primary form, then the fallback form.
ParseResult<Value> parse_map_value(ByteSpan input, const TypedValueContext& context, int depth);
// Tuple (0x31).
ParseResult<Value> parse_tuple_value(ByteSpan input, const TypedValueContext& context, int depth);

}  // namespace hx

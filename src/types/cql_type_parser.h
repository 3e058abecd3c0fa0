// The parser of CQL type text into `CqlType` (entry point `parse_cql_type`,
// declared in types/cql_type.h). It is deliberately forgiving: a name it does
// not know becomes a `Custom` type, and only a map of the wrong arity,
// unbalanced brackets inside a map or tuple, and excessive nesting fail.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "types/cql_type.h"

namespace hx {

// Deepest nesting level whose argument is still parsed: a type may carry at
// most this many constructors around its innermost argument.
inline constexpr int kMaxCqlTypeNesting = 32;

// Parses `text` as a type argument found at nesting level `depth` (the entry
// point starts at 0; every constructor argument is parsed at depth + 1).
Result<CqlType> parse_cql_type_at_depth(std::string_view text, int depth);

// The one comma splitter of type text: splits `inner` (the text between a
// constructor's outer brackets) at the commas outside any <...> or (...)
// nesting. Parts are slices of `inner`, trimmed of Unicode whitespace, and
// empty parts are kept, so each caller decides what an empty argument means.
struct TypeArgumentSplit {
  enum class Failure : std::uint8_t { None, ClosedTooOften, LeftOpen };
  std::vector<std::string_view> parts;
  Failure failure = Failure::None;
};
TypeArgumentSplit split_type_argument_list(std::string_view inner);

// The CQL-text reading of a map or tuple's arguments: empty parts are
// dropped; unbalanced brackets are a Schema error. The marshal class names of
// format/statistics split with it too, so a text names the same arguments on
// every path.
Result<std::vector<std::string_view>> split_type_arguments(std::string_view inner);

}  // namespace hx

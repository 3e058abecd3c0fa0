// The reader of type text into `CqlType` (entry point `parse_cql_type`,
// declared in types/cql_type.h): CQL type text and marshal class names. A name
// it does not know becomes a `Custom` type; an empty type or argument, a map
// or vector of the wrong arity, unbalanced brackets inside a map, tuple or
// vector, malformed marshal names and excessive nesting fail.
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
// point starts at 0; every constructor argument is parsed at depth + 1). The
// tree keeps every Frozen the text wrote; `parse_cql_type` drops the implied
// ones.
Result<CqlType> parse_cql_type_at_depth(std::string_view text, int depth);

// A vector's dimension (1 to 2^31 - 1) from its digits. A whole number
// that is not positive is Cassandra's Schema error ("vectors may only have
// positive dimensions; given 0"); any other text is one naming `text`, the
// type text.
Result<std::uint32_t> parse_vector_dimension(std::string_view digits, std::string_view text);

// The argument text of `prefix<...>` when `t` has that form (the prefix
// compared without ASCII case, the last byte '>'); false otherwise.
bool constructor_argument(std::string_view t, std::string_view prefix, std::string_view& argument);

// Drops the Frozen nodes Cassandra implies: every one inside a frozen value
// or a tuple (`frozen`: `type` sits in one) and every one around a tuple.
void drop_implied_frozen(CqlType& type, bool frozen = false);

// The one comma splitter of type text: splits `inner` (the text between a
// constructor's outer brackets) at the commas outside any <...> or (...)
// nesting and outside a name in double quotes. Parts are slices of `inner`,
// trimmed of Unicode whitespace, and empty parts are kept, so each caller
// decides what an empty argument means.
struct TypeArgumentSplit {
  enum class Failure : std::uint8_t { None, ClosedTooOften, LeftOpen };
  std::vector<std::string_view> parts;
  Failure failure = Failure::None;
};
TypeArgumentSplit split_type_argument_list(std::string_view inner);

// A map or tuple's arguments where CQL text is printed as a marshal class
// name (format/marshal): empty parts are dropped; unbalanced brackets are a
// Schema error.
Result<std::vector<std::string_view>> split_type_arguments(std::string_view inner);

// The arguments as the type reader takes them (a map, tuple or vector's):
// empty parts are kept for the reader to refuse; unbalanced brackets are the
// same Schema errors as above.
Result<std::vector<std::string_view>> balanced_type_arguments(std::string_view inner);

}  // namespace hx

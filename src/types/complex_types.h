// A grammar reader of CQL type text, used where result columns get their
// value kind. Stricter than `parse_cql_type`: it reads the text by rules,
// allows blanks between the parts of a constructor, and reports text it
// cannot read instead of turning it into a custom name. Type names mean what
// they mean to `parse_cql_type`: both look them up in types/native_type_names.h.
#pragma once

#include <string_view>

#include "base/error.h"
#include "types/cql_type.h"

namespace hx {

// Nesting level at which the grammar refuses to read a further type: at most
// this many minus one constructors around the innermost argument.
inline constexpr int kMaxComplexTypeDepth = 32;

// Parses a whole type text. Failures are Schema errors: "Failed to parse
// type '...': <grammar failure>" when nothing can be read, "Unexpected content
// after type definition: '...'" when text is left over.
Result<CqlType> parse_complex_type(std::string_view text);

}  // namespace hx

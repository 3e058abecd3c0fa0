// Cassandra marshal class names (as the Statistics.db serialization header
// writes column types) parsed into a tree and rendered as CQL type text.
//
// Grammar, as Cassandra's own TypeParser writes it:
//   type   := name [ "(" param { "," param } ")" ]
//   param  := type | alias "=>" type | fieldname ":" type | raw
// Class names may carry the "org.apache.cassandra.db.marshal." package or not.
// A UserType's first two parameters are its keyspace and hex-encoded name,
// the rest hex-encoded field names with their types.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace hx {

inline constexpr std::string_view kMarshalPackage = "org.apache.cassandra.db.marshal.";
// Deepest nesting of type parameters accepted (the same bound as CQL type text).
inline constexpr int kMaxMarshalNesting = 32;

struct MarshalType {
  std::string name;    // simple class name without the package, e.g. "Int32Type"
  std::string text;    // the whole text of this type, trimmed
  std::vector<MarshalType> params;
  // Per parameter: the "name:" (user type fields) or "alias=>" prefix, or "".
  std::vector<std::string> labels;
  // Raw parameters that are not types (a user type's keyspace and name, a
  // vector's dimension), in order.
  std::vector<std::string> raw;
};

// Strict parse; malformed text (unbalanced parentheses, empty names, nesting
// deeper than 32) is a Corruption error.
Result<MarshalType> parse_marshal_type(std::string_view text);

// True when the type is a ReversedType (a descending clustering column).
bool marshal_type_is_reversed(const MarshalType& type);

// The CQL type text of a parsed marshal type: int, list<text>,
// map<text, bigint>, frozen<set<uuid>>, tuple<int, text>, vector<float, 3>.
// ReversedType is unwrapped; a user type (alone or inside wrappers) keeps its
// class-name text, which the row decoder reads its fields from. A class name
// not in the table becomes its simple name lower-cased without "Type".
Result<std::string> marshal_type_to_cql(const MarshalType& type);
Result<std::string> marshal_type_to_cql(std::string_view text);

// The components of a partition-key type: the parameters of a CompositeType,
// or the type itself.
std::vector<const MarshalType*> partition_key_components(const MarshalType& key_type);

}  // namespace hx

// Inference of a column's CQL type from sampled values, and the reading of
// collection type text, used by schema discovery over SSTable rows.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "types/value.h"
#include "base/box.h"

namespace hx {

// What a sample says about a column's type. Only the members that belong to
// `type_name` are present: `element` for list and set, `key_type` and
// `value_type` for map, `tuple_elements` for tuple, `udt_fields` for udt.
struct InferredType {
  std::string type_name;                // lower-case base name: "int", "list", "udt", ...
  std::vector<std::string> parameters;  // the parts' type names
  std::optional<Box<InferredType>> element;
  std::optional<Box<InferredType>> key_type;
  std::optional<Box<InferredType>> value_type;
  std::optional<std::vector<InferredType>> tuple_elements;
  std::optional<std::vector<std::pair<std::string, InferredType>>> udt_fields;
};

// Text form order: "List" < "Map" < "Set" < "Tuple" bytewise.
enum class CollectionKind : std::uint8_t { List, Set, Map, Tuple };
std::string_view collection_kind_text(CollectionKind kind);

// What collection type text says about a column.
struct CollectionTypeInfo {
  std::optional<std::string> element_type;  // list and set
  std::optional<std::string> key_type;      // map
  std::optional<std::string> value_type;    // map
  bool frozen = false;
  CollectionKind kind = CollectionKind::List;
};

// Stateless; one engine may serve any number of inferences at once.
class TypeInferencer {
 public:
  // The dominant kind of the sample names the type; structured values are
  // inferred recursively from their elements, keys, positions or fields.
  // Equal counts are resolved in favour of the kind met first.
  Result<InferredType> infer_column_type(std::vector<Value> sample) const;
  Result<InferredType> merge_type_evidence(const std::vector<Value>& sample, std::string_view dominant) const;
};

// Maps alternative names (integer, varchar, bool, datetime, ...) onto CQL type
// names; other names come back unchanged.
std::string normalize_type_alias(std::string_view name);

// The most frequent of a few simple type names among the values; every kind
// without a name of its own counts as "text". An empty slice gives "text".
std::string most_common_type_name(std::span<const Value> values);

// list<..>, set<..>, map<..,..>, tuple<..> and frozen<collection>; nothing for
// any other type text.
std::optional<CollectionTypeInfo> parse_collection_type(std::string_view type_text);

// The text strictly between the first '<' and the last '>' (untrimmed), or
// "text" when either bracket is missing.
std::string extract_inner_type(std::string_view type_text);

// Stable sort by the text form of the kind.
void sort_collection_candidates(std::vector<CollectionTypeInfo>& candidates);

}  // namespace hx

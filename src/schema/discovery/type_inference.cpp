/*
 * Derives a CQL type from sampled values by majority vote over their type names. infer_column_type
 * counts the names and, once a sample holds any collection, tuple or user type value, hands over
 * to merge_type_evidence. That pools the nested values of the winning kind and calls
 * infer_column_type on each pool, so the recursion follows the nesting of the data and ends at
 * simple values. The remaining functions work on type text: they normalize aliases, cut out the
 * arguments of a type and describe collection types.
 */
#include "schema/discovery/type_inference.h"

#include <algorithm>
#include <unordered_map>

#include "base/unicode.h"

namespace hx {
namespace {

bool is_structured(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::List:
    case Value::Kind::Set:
    case Value::Kind::Map:
    case Value::Kind::Tuple:
    case Value::Kind::Udt:
      return true;
    default:
      return false;
  }
}

// Counts names in order of first appearance; the first name to reach the
// highest count wins ties, which keeps results reproducible.
class NameCounter {
 public:
  void add(std::string_view name) {
    for (auto& [n, c] : counts_) {
      if (n == name) {
        ++c;
        return;
      }
    }
    counts_.emplace_back(name, 1);
  }
  // Entries are walked in order of first appearance and only a strictly higher count replaces
  // `best`. For int, text, text, int both reach 2 and int wins, having been seen first. Without
  // any names the result is empty.
  std::string_view dominant() const {
    std::string_view best;
    std::size_t best_count = 0;
    for (const auto& [n, c] : counts_) {
      if (c > best_count) {
        best = n;
        best_count = c;
      }
    }
    return best;
  }

 private:
  // Holds views, not copies, so the text of each name has to outlive the counter.
  std::vector<std::pair<std::string_view, std::size_t>> counts_;
};

InferredType named(std::string name) {
  InferredType t;
  t.type_name = std::move(name);
  return t;
}

std::string_view simple_type_name(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Boolean: return "boolean";
    case Value::Kind::Integer: return "int";
    case Value::Kind::BigInt: return "bigint";
    case Value::Kind::Float: return "double";
    case Value::Kind::Blob: return "blob";
    case Value::Kind::Timestamp: return "timestamp";
    case Value::Kind::Uuid: return "uuid";
    // Collections, tuples and user types land here as well, so in most_common_type_name they vote
    // as "text".
    default: return "text";
  }
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string_view collection_kind_text(CollectionKind kind) {
  switch (kind) {
    case CollectionKind::List: return "List";
    case CollectionKind::Set: return "Set";
    case CollectionKind::Map: return "Map";
    case CollectionKind::Tuple: return "Tuple";
  }
  return "List";
}

Result<InferredType> TypeInferencer::infer_column_type(std::vector<Value> sample) const {
  if (sample.empty()) return named("text");
  NameCounter counter;
  bool structured = false;
  for (const auto& v : sample) {
    counter.add(value_cql_type_name(v));
    structured = structured || is_structured(v);
  }
  const auto dominant = counter.dominant();
  // Without nested values there is nothing to merge, and the winning name is the whole answer.
  if (!structured) return named(normalize_type_alias(dominant));
  return merge_type_evidence(sample, dominant);
}

Result<InferredType> TypeInferencer::merge_type_evidence(const std::vector<Value>& sample,
                                                         std::string_view dominant) const {
  // Values of other kinds lose their say here. Every element has one vote, not every list: [1, 2,
  // 3] and ["a"] pool to three integers against one text, so the integer type wins.
  if (dominant == "list" || dominant == "set") {
    const auto kind = dominant == "list" ? Value::Kind::List : Value::Kind::Set;
    std::vector<Value> elements;
    for (const auto& v : sample) {
      if (v.kind() != kind) continue;
      const auto& items = kind == Value::Kind::List ? v.get<Value::Kind::List>() : v.get<Value::Kind::Set>();
      elements.insert(elements.end(), items.begin(), items.end());
    }
    InferredType element = named("text");
    if (!elements.empty()) {
      HX_ASSIGN_OR_RETURN(element, infer_column_type(std::move(elements)));
    }
    InferredType out = named(std::string(dominant));
    // Copied before the next line moves `element` away. It is the bare name only: for a list of
    // lists the parameter is "list", and the inner element type is found through `element`.
    out.parameters = {element.type_name};
    out.element = Box<InferredType>(std::move(element));
    return out;
  }
  if (dominant == "map") {
    std::vector<Value> keys;
    std::vector<Value> values;
    for (const auto& v : sample) {
      if (v.kind() != Value::Kind::Map) continue;
      for (const auto& entry : v.get<Value::Kind::Map>()) {
        keys.push_back(entry.key);
        values.push_back(entry.value);
      }
    }
    InferredType key = named("text");
    InferredType value = named("text");
    // Keys and values are pushed in pairs, so this one test covers both. If all sampled maps are
    // empty, both types stay "text".
    if (!keys.empty()) {
      HX_ASSIGN_OR_RETURN(key, infer_column_type(std::move(keys)));
      HX_ASSIGN_OR_RETURN(value, infer_column_type(std::move(values)));
    }
    InferredType out = named("map");
    out.parameters = {key.type_name, value.type_name};
    out.key_type = Box<InferredType>(std::move(key));
    out.value_type = Box<InferredType>(std::move(value));
    return out;
  }
  if (dominant == "tuple") {
    std::vector<std::vector<Value>> positions;
    for (const auto& v : sample) {
      if (v.kind() != Value::Kind::Tuple) continue;
      const auto& items = v.get<Value::Kind::Tuple>();
      // Tuples may differ in length: (1, "a") and (2) give position 0 two votes and position 1 a
      // single one. The list grows only to the length of a tuple that then fills it, so no
      // position is left empty.
      if (items.size() > positions.size()) positions.resize(items.size());
      for (std::size_t i = 0; i < items.size(); ++i) positions[i].push_back(items[i]);
    }
    InferredType out = named("tuple");
    std::vector<InferredType> elements;
    for (auto& position : positions) {
      HX_ASSIGN_OR_RETURN(auto element, infer_column_type(std::move(position)));
      out.parameters.push_back(element.type_name);
      elements.push_back(std::move(element));
    }
    out.tuple_elements = std::move(elements);
    return out;
  }
  if (dominant == "udt") {
    // Fields in the order first seen; the index keeps the grouping linear in
    // the number of sampled fields however many fields a type has.
    std::vector<std::pair<std::string, std::vector<Value>>> groups;
    std::unordered_map<std::string, std::size_t> group_of;
    for (const auto& v : sample) {
      if (v.kind() != Value::Kind::Udt) continue;
      for (const auto& field : v.get<Value::Kind::Udt>().fields) {
        // A field that has no value in any sampled value is therefore missing from the result
        // altogether.
        if (!field.value) continue;
        // groups.size() is the index the new group is about to get, so the map and `groups` must
        // grow together. For a known name try_emplace changes nothing and returns the stored
        // index.
        const auto [at, added] = group_of.try_emplace(field.name, groups.size());
        if (added) groups.emplace_back(field.name, std::vector<Value>{});
        groups[at->second].second.push_back(*field.value);
      }
    }
    InferredType out = named("udt");
    std::vector<std::pair<std::string, InferredType>> fields;
    for (auto& [name, values] : groups) {
      HX_ASSIGN_OR_RETURN(auto field_type, infer_column_type(std::move(values)));
      fields.emplace_back(name, std::move(field_type));
    }
    out.udt_fields = std::move(fields);
    return out;
  }
  // Reached when a simple type dominates a sample that also holds some structured values.
  return named(normalize_type_alias(dominant));
}

std::string normalize_type_alias(std::string_view name) {
  struct Alias {
    std::string_view from;
    std::string_view to;
  };
  // `from` has to be lower case, as it is compared with the folded name. "VARCHAR" gives "text",
  // while a name not listed comes back in its own spelling.
  static constexpr Alias kAliases[] = {
      {"int", "int"},           {"integer", "int"},       {"text", "text"},         {"varchar", "text"},
      {"string", "text"},       {"bool", "boolean"},      {"boolean", "boolean"},   {"blob", "blob"},
      {"bytes", "blob"},        {"uuid", "uuid"},         {"float", "float"},       {"float32", "float"},
      {"double", "double"},     {"float64", "double"},    {"bigint", "bigint"},     {"biginteger", "bigint"},
      {"varint", "varint"},     {"decimal", "decimal"},   {"tinyint", "tinyint"},   {"smallint", "smallint"},
      {"duration", "duration"}, {"timestamp", "timestamp"}, {"datetime", "timestamp"},
  };
  const auto lower = unicode::to_lower(name);
  for (const auto& alias : kAliases) {
    if (lower == alias.from) return std::string(alias.to);
  }
  return std::string(name);
}

std::string most_common_type_name(std::span<const Value> values) {
  if (values.empty()) return "text";
  NameCounter counter;
  for (const auto& v : values) counter.add(simple_type_name(v));
  return std::string(counter.dominant());
}

std::string extract_inner_type(std::string_view type_text) {
  // Pairing the first "<" with the last ">" keeps nested brackets whole: list<frozen<set<int>>>
  // gives "frozen<set<int>>". Empty brackets give an empty string, not "text".
  const auto open = type_text.find('<');
  const auto close = type_text.rfind('>');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return "text";
  return std::string(type_text.substr(open + 1, close - open - 1));
}

// Type text comes from SSTable headers, so frozen<...> wrappers are followed
// only as deep as any real type can nest.
constexpr std::size_t kMaxFrozenUnwrap = 32;

static std::optional<CollectionTypeInfo> parse_collection_type_at(std::string_view type_text, std::size_t depth) {
  // Used for matching the prefix only. Arguments are cut from `type_text`, which keeps their case,
  // and folding can change byte lengths, so offsets must not be mixed between the two.
  const auto lower = unicode::to_lower(type_text);
  if (lower.size() >= 5 && starts_with(lower, "list<")) {
    return CollectionTypeInfo{extract_inner_type(type_text), std::nullopt, std::nullopt, false, CollectionKind::List};
  }
  if (lower.size() >= 4 && starts_with(lower, "set<")) {
    return CollectionTypeInfo{extract_inner_type(type_text), std::nullopt, std::nullopt, false, CollectionKind::Set};
  }
  if (lower.size() >= 4 && starts_with(lower, "map<")) {
    CollectionTypeInfo info{std::nullopt, "text", "text", false, CollectionKind::Map};
    const auto open = type_text.find('<');
    const auto close = type_text.rfind('>');
    if (close != std::string_view::npos && close > open) {
      const auto inner = type_text.substr(open + 1, close - open - 1);
      // Splits at the first comma, so later ones stay with the value: map<int, map<text, int>>
      // gives "int" and "map<text, int>".
      const auto comma = inner.find(',');
      if (comma != std::string_view::npos) {
        info.key_type = std::string(unicode::trim_white_space(inner.substr(0, comma)));
        info.value_type = std::string(unicode::trim_white_space(inner.substr(comma + 1)));
      }
    }
    return info;
  }
  if (lower.size() >= 6 && starts_with(lower, "tuple<")) {
    return CollectionTypeInfo{std::nullopt, std::nullopt, std::nullopt, false, CollectionKind::Tuple};
  }
  if (lower.size() >= 7 && starts_with(lower, "frozen<")) {
    // The outermost wrapper is met at depth 0, so 32 of them are unwrapped and a 33rd gives no
    // result.
    if (depth >= kMaxFrozenUnwrap) return std::nullopt;
    auto inner = parse_collection_type_at(extract_inner_type(type_text), depth + 1);
    // A frozen type that wraps no collection or tuple, such as frozen<address>, yields nothing.
    if (!inner) return std::nullopt;
    inner->frozen = true;
    return inner;
  }
  return std::nullopt;
}

std::optional<CollectionTypeInfo> parse_collection_type(std::string_view type_text) {
  return parse_collection_type_at(type_text, 0);
}

void sort_collection_candidates(std::vector<CollectionTypeInfo>& candidates) {
  // Orders by the kind's text: List, Map, Set, Tuple. The sort is stable, so candidates of one
  // kind keep their relative order.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return collection_kind_text(a.kind) < collection_kind_text(b.kind);
  });
}

}  // namespace hx

/*
 * Turns a table schema into the type names and column lists of a serialization header, then joins
 * that header with collected statistics into a whole image. Declared types are resolved through
 * column_marshal_name, and the first one that fails ends the build with its error. Key columns
 * come first because the remaining columns are filtered against their names. What is left is split
 * into four groups by static and complex, sorted within each group and joined.
 */
#include "format/statistics/header_builder.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "format/marshal/marshal_name.h"
#include "types/marshal_type.h"
#include "format/marshal/udt_marshal_name.h"

namespace hx {
namespace {

// The column's class name; a type that grows past the bound of resolved
// types is refused naming the column.
Result<std::string> column_marshal_name(std::string_view column, std::string_view type_text, const TableSchema& schema,
                                        const UdtRegistry* udts) {
  auto name = column_class_name(type_text, schema.keyspace, udts);
  if (!name) {
    return fail(Error::schema(fmt::format("column '{}' of {}.{}: {}", column, schema.keyspace, schema.table,
                                          name.error().message())));
  }
  return name;
}

// Names compare as unsigned bytes, so a UTF-8 name starting with 0xC3 sorts after "z" even where
// char is signed.
bool name_less(const HeaderColumnType& a, const HeaderColumnType& b) {
  return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                      [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}

}  // namespace

// Only the outermost class decides: a FrozenType around a ListType is not complex. A name that
// does not parse counts as simple and raises no error.
bool is_complex_marshal_type(std::string_view marshal_name) {
  auto type = parse_marshal_type(marshal_name);
  if (!type) return false;
  return type->name == "ListType" || type->name == "SetType" || type->name == "MapType" || type->name == "UserType";
}

Result<SerializationHeaderFields> serialization_header_for(const TableSchema& schema, const EncodingStats& data_encoding,
                                                 const UdtRegistry* udts) {
  SerializationHeaderFields h;
  h.encoding_stats = data_encoding;
  const auto keys = sort_key_columns_by_position(schema.partition_keys);
  if (keys.empty()) {
    // A schema without partition keys still gets a key type, plain BytesType, instead of an error.
    h.partition_key_type = fmt::format("{}BytesType", kMarshalPackage);
  } else if (keys.size() == 1) {
    const KeyColumn& key = keys[0];
    HX_ASSIGN_OR_RETURN(h.partition_key_type, column_marshal_name(key.name, key.data_type, schema, udts));
  } else {
    // Two or more keys are joined by commas in position order, as in CompositeType(A,B); a single
    // key keeps its bare type.
    h.partition_key_type = fmt::format("{}CompositeType(", kMarshalPackage);
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) h.partition_key_type += ',';
      const KeyColumn& key = keys[i];
      HX_ASSIGN_OR_RETURN(const std::string type, column_marshal_name(key.name, key.data_type, schema, udts));
      h.partition_key_type += type;
    }
    h.partition_key_type += ')';
  }
  std::unordered_set<std::string> key_names;
  for (const auto& k : schema.partition_keys) key_names.insert(k.name);
  for (const auto& c : schema.clustering_keys_by_position()) {
    key_names.insert(c.get().name);
    HX_ASSIGN_OR_RETURN(std::string type, column_marshal_name(c.get().name, c.get().data_type, schema, udts));
    if (c.get().order == ClusteringOrder::Desc) type = fmt::format("{}ReversedType({})", kMarshalPackage, type);
    h.clustering_types.push_back(std::move(type));
  }
  std::vector<HeaderColumnType> simple_static, complex_static, simple_regular, complex_regular;
  for (const auto& col : schema.columns) {
    // A key column may be listed in schema.columns too; its type is already recorded above, so it
    // must not appear again as a regular or static column.
    if (key_names.contains(col.name)) continue;
    HX_ASSIGN_OR_RETURN(std::string type, column_marshal_name(col.name, col.data_type, schema, udts));
    HeaderColumnType entry{col.name, std::move(type)};
    // Reads entry.type because type has just been moved from.
    const bool complex = is_complex_marshal_type(entry.type);
    auto& into = col.is_static ? (complex ? complex_static : simple_static) : (complex ? complex_regular : simple_regular);
    into.push_back(std::move(entry));
  }
  for (auto* list : {&simple_static, &complex_static, &simple_regular, &complex_regular}) {
    std::stable_sort(list->begin(), list->end(), name_less);
  }
  // Regular columns a int, b list<int> and c int come out as a, c, b: the whole simple group, then
  // the complex one.
  h.static_columns = std::move(simple_static);
  h.static_columns.insert(h.static_columns.end(), complex_static.begin(), complex_static.end());
  h.regular_columns = std::move(simple_regular);
  h.regular_columns.insert(h.regular_columns.end(), complex_regular.begin(), complex_regular.end());
  return h;
}

}  // namespace hx

#include "format/statistics/metadata_collector.h"

namespace hx {

// The header is the one step here that can return an error, and then no image is returned. The
// partitioner is the default constant, whatever the schema holds.
Result<StatisticsImage> statistics_image_for(const MetadataCollector& collector, const TableSchema& schema,
                                             const EncodingStats& data_encoding, const RepairMetadata& repair,
                                             double bloom_filter_fp_chance, const UdtRegistry* udts) {
  StatisticsImage image;
  image.partitioner = std::string(kDefaultPartitioner);
  image.bloom_filter_fp_chance = bloom_filter_fp_chance;
  image.cardinality = collector.cardinality();
  image.stats = collector.stats(repair);
  HX_ASSIGN_OR_RETURN(image.header, serialization_header_for(schema, data_encoding, udts));
  return image;
}

}  // namespace hx

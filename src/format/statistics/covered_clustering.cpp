#include "format/statistics/covered_clustering.h"

#include <array>
#include <vector>

#include "base/utf8_validation.h"

namespace hx {
namespace {

// Clustering types reserved up front; more grow the list as they are read.
constexpr size_t kReservedClusteringTypes = 64;
// Values of a clustering prefix share one header vint per block of 32.
constexpr int kValuesPerHeaderBlock = 32;

struct FixedClass {
  std::string_view name;
  int width;
};

constexpr std::array<FixedClass, 11> kFixedClasses = {{
    {"EmptyType", 0}, {"BooleanType", 1}, {"Int32Type", 4}, {"FloatType", 4}, {"LongType", 8},
    {"DateType", 8}, {"DoubleType", 8}, {"TimestampType", 8}, {"UUIDType", 16}, {"TimeUUIDType", 16},
    {"LexicalUUIDType", 16},
}};

constexpr std::array<std::string_view, 20> kLengthPrefixedClasses = {
    "UTF8Type",      "AsciiType",  "BytesType",   "ByteType",     "ShortType",    "TimeType",  "SimpleDateType",
    "IntegerType",   "DecimalType", "DurationType", "InetAddressType", "MapType",  "SetType",   "ListType",
    "UserType",      "TupleType",  "FrozenType",  "VectorType",   "CompositeType", "DynamicCompositeType",
};

std::string_view simple_name(std::string_view text) {
  const size_t paren = text.find('(');
  std::string_view head = paren == std::string_view::npos ? text : text.substr(0, paren);
  const size_t dot = head.rfind('.');
  return dot == std::string_view::npos ? head : head.substr(dot + 1);
}

ClusteringValueClass classify_simple(std::string_view name) {
  for (const auto& f : kFixedClasses) {
    if (f.name == name) return {ClusteringValueClass::Kind::Fixed, f.width};
  }
  for (const auto& l : kLengthPrefixedClasses) {
    if (l == name) return {ClusteringValueClass::Kind::LengthPrefixed, 0};
  }
  return {};
}

}  // namespace

ClusteringValueClass classify_clustering_type(std::string_view class_name) {
  const std::string_view name = simple_name(class_name);
  if (name != "ReversedType") return classify_simple(name);
  const size_t paren = class_name.find('(');
  if (paren == std::string_view::npos) return {};
  std::string_view inner = class_name.substr(paren + 1);
  if (inner.ends_with(')')) inner.remove_suffix(1);
  const std::string_view inner_name = simple_name(inner);
  if (inner_name == "ReversedType") return {};  // one level only
  return classify_simple(inner_name);
}

Result<bool> skip_covered_clustering(StatsCursor& cursor) {
  HX_ASSIGN_OR_RETURN(const std::uint64_t type_count, cursor.read_uvint());
  std::vector<ClusteringValueClass> classes;
  classes.reserve(static_cast<size_t>(std::min<std::uint64_t>(type_count, kReservedClusteringTypes)));
  for (std::uint64_t i = 0; i < type_count; ++i) {
    HX_ASSIGN_OR_RETURN(const std::uint64_t len, cursor.read_uvint());
    HX_ASSIGN_OR_RETURN(auto bytes, cursor.read_bytes(len));
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!is_valid_utf8(text)) return fail(Error::corruption("clusteringTypes entry is not valid UTF-8"));
    classes.push_back(classify_clustering_type(text));
  }
  for (int bound = 0; bound < 2; ++bound) {
    HX_TRY(cursor.skip(1));  // bound kind
    HX_ASSIGN_OR_RETURN(const std::uint16_t value_count, cursor.read_u16());
    if (value_count > type_count) return false;
    for (std::uint16_t block = 0; block < value_count; block += kValuesPerHeaderBlock) {
      HX_ASSIGN_OR_RETURN(const std::uint64_t header, cursor.read_uvint());
      const int in_block = std::min<int>(kValuesPerHeaderBlock, value_count - block);
      for (int j = 0; j < in_block; ++j) {
        // Two header bits per value: non-zero means empty or null, no bytes.
        if (((header >> (2 * j)) & 0x3) != 0) continue;
        const auto& cls = classes[block + j];
        switch (cls.kind) {
          case ClusteringValueClass::Kind::Unknown: return false;
          case ClusteringValueClass::Kind::Fixed: HX_TRY(cursor.skip(static_cast<std::uint64_t>(cls.width))); break;
          case ClusteringValueClass::Kind::LengthPrefixed: {
            HX_ASSIGN_OR_RETURN(const std::uint64_t len, cursor.read_uvint());
            HX_TRY(cursor.skip(len));
            break;
          }
        }
      }
    }
  }
  return true;
}

}  // namespace hx

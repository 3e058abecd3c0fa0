#include "format/statistics/covered_clustering.h"

#include <array>
#include <vector>

#include "base/utf8_validation.h"
#include "format/values/vector_shape.h"
#include "format/values/cell_value.h"

namespace hx {
namespace {

// Clustering types reserved up front; more grow the list as they are read.
constexpr size_t kReservedClusteringTypes = 64;
// Values of a clustering prefix share one header vint per block of 32.
constexpr int kValuesPerHeaderBlock = 32;

}  // namespace

ClusteringValueClass classify_clustering_type(std::string_view class_name) {
  // The widths are the value decoder's, which takes them from Cassandra's
  // own serializers.
  auto type = parse_cql_type(class_name);
  if (!type || type->kind == CqlType::Kind::Counter) return {};
  if (const auto width = fixed_value_length(*type)) return {ClusteringValueClass::Kind::Fixed, static_cast<int>(*width)};
  if (type->kind == CqlType::Kind::UdtName) return {};
  if (type->kind == CqlType::Kind::Custom) {
    // Composite classes carry a length; any other class we cannot size.
    const bool composite = type->name.find("CompositeType") != std::string::npos;
    const auto vector = vector_shape(*type);
    if (!composite && !(vector && *vector)) return {};
  }
  return {ClusteringValueClass::Kind::LengthPrefixed, 0};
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

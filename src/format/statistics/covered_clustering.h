// Skipping the covered-clustering record of the STATS component (versions
// with improved min/max): the clustering types, then a Slice of two bounds.
#pragma once

#include <string_view>

#include "format/statistics/stats_cursor.h"

namespace hx {

// How the bytes of a clustering value of a marshal class are laid out.
struct ClusteringValueClass {
  enum class Kind { Fixed, LengthPrefixed, Unknown };
  Kind kind = Kind::Unknown;
  int width = 0;  // Fixed only
};

// By the type's fixed length (fixed_value_length of parse_cql_type's tree); a
// ReversedType is classified by the type it wraps. Counters and classes the
// value decoder does not know are Unknown.
ClusteringValueClass classify_clustering_type(std::string_view class_name);

// Skips the clustering types and the Slice. Returns false when a value's
// width cannot be told (a bound with more values than types, or a type of
// unknown class); the cursor is then somewhere inside the record.
Result<bool> skip_covered_clustering(StatsCursor& cursor);

}  // namespace hx

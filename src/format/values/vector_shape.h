// The element and dimension of a vector column type. Vectors have no kind of
// their own (`vector_type`, types/cql_type.h): a vector is Custom whose name
// is its CQL text and whose single argument is the element type.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "types/cql_type.h"

namespace hx {

struct VectorShape {
  CqlType element;
  std::uint32_t dimension = 0;
};

// The element and dimension of a vector type (looking through Frozen), or
// nothing for any other type. A Custom "vector<...>" without its argument
// (built by hand) is read from its name.
Result<std::optional<VectorShape>> vector_shape(const CqlType& type);

}  // namespace hx

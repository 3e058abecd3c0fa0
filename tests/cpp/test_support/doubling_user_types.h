// User types that each use the one before twice, "u0" (a int, b int) and
// "u<i>" (a frozen<u<i-1>>, b frozen<u<i-1>>): a few lines of schema whose
// types double at every step once filled in. Counted as the filling in
// counts them (every node, each frozen<> of a field as written), frozen<u<k>>
// is 6 * 2^k - 2 nodes: frozen<u10> (6,142) is the deepest within the bound
// of 10,000, frozen<u11> (12,286) the first past it.
#pragma once

#include <string>

#include "types/cql_type.h"
#include "types/udt_registry.h"

namespace hx::test {

inline UdtRegistry doubling_user_types(int depth, const std::string& keyspace = "ks") {
  UdtRegistry registry;
  registry.register_udt({keyspace, "u0", {{"a", CqlType(CqlType::Kind::Int)}, {"b", CqlType(CqlType::Kind::Int)}}});
  for (int i = 1; i <= depth; ++i) {
    const CqlType before = CqlType::frozen(CqlType::udt_name("u" + std::to_string(i - 1)));
    registry.register_udt({keyspace, "u" + std::to_string(i), {{"a", before}, {"b", before}}});
  }
  return registry;
}

}  // namespace hx::test

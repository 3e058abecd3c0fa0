// A type text read and its user types filled in from a registry, as a table's
// columns take their trees when the table is registered.
#pragma once

#include <string_view>

#include "base/error.h"
#include "types/cql_type.h"
#include "types/udt_registry.h"

namespace hx::test {

inline Result<CqlType> resolved_type(std::string_view text, const UdtRegistry& udts, std::string_view keyspace) {
  HX_ASSIGN_OR_RETURN(CqlType parsed, parse_cql_type(text));
  return udts.resolve_user_types(parsed, keyspace);
}

}  // namespace hx::test

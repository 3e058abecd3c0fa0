#include "format/values/cell_value.h"

namespace hx {

std::optional<std::uint32_t> fixed_value_length(const CqlType&) { return std::nullopt; }

Result<Value> decode_cassandra_value(const CqlType& type, std::span<const std::uint8_t>, const ValueDecodeContext&,
                                     std::string_view) {
  return std::unexpected(Error::internal("decode_cassandra_value: " + cql_type_debug(type) + " is not decoded yet"));
}

}  // namespace hx

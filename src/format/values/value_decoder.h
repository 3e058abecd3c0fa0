// The decoder's parts that share one recursion: the entry that dispatches on
// the type (cell_value.cpp) and the frozen composite layouts (frozen_values.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "format/values/cell_value.h"
#include "types/cql_type.h"
#include "types/value.h"

namespace hx::value_detail {

using Bytes = std::span<const std::uint8_t>;

// Deepest nesting of frozen collections, tuples, user types and vectors
// followed (the bound of type text).
inline constexpr int kMaxDecodeNesting = 32;

// One whole value of `type` at nesting `depth`.
Result<Value> decode_at(const CqlType& type, Bytes bytes, const ValueDecodeContext& context, std::string_view what,
                        int depth);

// A Corruption error about a value of `type` named by `what`.
Error value_error(std::string_view what, const CqlType& type, std::string_view problem);

// Frozen layouts (Cassandra's CollectionSerializer, TupleType, UserType and
// VectorType), each over exactly the value's bytes.
Result<Value> decode_list_or_set(const CqlType& type, Bytes bytes, const ValueDecodeContext& context,
                                 std::string_view what, int depth);
Result<Value> decode_map(const CqlType& type, Bytes bytes, const ValueDecodeContext& context, std::string_view what,
                         int depth);
Result<Value> decode_tuple(const CqlType& type, Bytes bytes, const ValueDecodeContext& context,
                           std::string_view what, int depth);
Result<Value> decode_user_type(const CqlType& type, Bytes bytes, const ValueDecodeContext& context,
                               std::string_view what, int depth);
Result<Value> decode_vector(const CqlType& type, const CqlType& element, std::uint32_t dimension, Bytes bytes,
                            const ValueDecodeContext& context, std::string_view what, int depth);

}  // namespace hx::value_detail

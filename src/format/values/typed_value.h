// Decoding of one value of a known native type id into a Value.
//
// Layouts of the non-composite ids (integers big-endian two's complement,
// floats as big-endian IEEE 754 bits):
//   custom     simple: all bytes -> Blob; typed: [length][bytes] -> Blob
//   blob       all bytes -> Blob          ascii, text  all bytes, UTF-8 -> Text
//   boolean    1 byte, non-zero is true    tinyint 1 -> TinyInt, smallint 2 -> SmallInt
//   int 4 -> Integer, bigint 8 -> BigInt, counter 8 -> Counter
//   timestamp 8 -> Timestamp (ms), time 8 -> Time (ns), float 4 -> Float32, double 8 -> Float
//   date       4 bytes, unsigned minus 2^31 -> Date (days)
//   uuid, timeuuid 16 -> Uuid             decimal  [i32 scale][unscaled...] -> Decimal
//   varint, inet [length][bytes] in a typed sequence; as a simple (whole)
//                value, all the bytes (inet 4 or 16), as Cassandra stores them
//   duration three signed vints (months, days, nanos)
//   tombstone  [i64 deletion time][type 0..3]{type 2: [flag]([len][start][len][end])}{type 3: [i64 ttl]}
// where [length] is a signed vint bounded to 0..2^30 (parse_length).
//
// Lists, sets, maps and tuples are decoded by collections.h, user-defined
// types by udt.h; all of them come back through these two entry points.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "format/values/native_type_id.h"
#include "types/value.h"
#include "base/parse_result.h"

namespace hx {

class UdtRegistry;

// Deepest nesting of collections, tuples, user types and frozen values a
// decoder follows (the same bound as the type-text parser).
inline constexpr int kMaxValueNesting = 32;
// Largest element count of a list, set or map.
inline constexpr std::uint64_t kMaxCollectionCount = 1'000'000;

// What a decode may know beyond the bytes: the user-defined type definitions
// of the table's keyspace (from schema files or the SSTable header). Without
// them a user-type value must describe itself.
struct TypedValueContext {
  const UdtRegistry* udts = nullptr;
  std::string_view keyspace;
};

// The entry for a single column value: custom values take all bytes.
// `depth` is the nesting level of the value (0 for a column value).
ParseResult<Value> parse_simple_value(ByteSpan input, NativeTypeId id, const TypedValueContext& context = {},
                                      int depth = 0);
// The entry inside collections and for clustering values: custom values
// carry a length prefix.
ParseResult<Value> parse_typed_value(ByteSpan input, NativeTypeId id, const TypedValueContext& context = {},
                                     int depth = 0);

// A Corruption error describing a failure of the decoders above; `input` is
// the span the failing decode was given (for the offset).
Error typed_value_error(const ParseFailure& failure, ByteSpan input);

}  // namespace hx

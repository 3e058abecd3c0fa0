// Column and element types as SSTables and schemas name them, read into one
// CqlType tree: CQL text ("map<text, frozen<list<int>>>", "vector<float, 3>")
// or Cassandra marshal class strings as the serialization header writes them
// ("org.apache.cassandra.db.marshal.MapType(...)"), the two forms mixed freely.
//
// The tree is what the value decoder and `fixed_value_length` switch on, so a
// column's type is classified once (the caller keeps the result per column)
// and the same type decodes the same way whichever form named it.
//
// Mapping of marshal classes (package optional), as Cassandra's own types:
//   UTF8Type text, AsciiType ascii, Int32Type int, LongType bigint,
//   ShortType smallint, ByteType tinyint, FloatType float, DoubleType double,
//   BooleanType boolean, DecimalType decimal, IntegerType varint,
//   BytesType blob, UUIDType/LexicalUUIDType uuid, TimeUUIDType timeuuid,
//   TimestampType timestamp, DateType timestamp (the old 8-byte millisecond
//   type), SimpleDateType date, TimeType time, DurationType duration,
//   InetAddressType inet, CounterColumnType counter;
//   ListType, SetType, MapType, TupleType, UserType(keyspace, hex name,
//   hex field:type ...), FrozenType(T) frozen<T>, ReversedType(T) T,
//   VectorType(T, n) vector<T, n>; any other class stays Custom with its text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "types/cql_type.h"

namespace hx {

class UdtRegistry;

// The type named by `text`. User types named in CQL text ("address") are
// looked up in `registry` under `keyspace` and become Udt nodes carrying
// their fields; without a registry, or when the name is not registered, they
// stay UdtName and are resolved when a value is decoded.
// Malformed text is a Schema error.
Result<CqlType> cassandra_type(std::string_view text, const UdtRegistry* registry = nullptr,
                               std::string_view keyspace = {});

// The user type a UdtName or Custom node names ("address", or "ks.address"
// for one defined in another keyspace), filled in from `registry` as
// `cassandra_type` fills it in for the same text; a name not defined comes
// back unchanged.
Result<CqlType> resolve_named_user_type(const CqlType& named, const UdtRegistry& registry, std::string_view keyspace);

// Vectors have no kind of their own: a vector is Custom whose name is its CQL
// text and whose single argument is the element type.
CqlType vector_type(CqlType element, std::uint32_t dimension);

struct VectorShape {
  CqlType element;
  std::uint32_t dimension = 0;
};

// The element and dimension of a vector type (looking through Frozen), or
// nothing for any other type. A Custom "vector<...>" parsed from CQL text
// without its argument is read from its name.
Result<std::optional<VectorShape>> vector_shape(const CqlType& type);

}  // namespace hx

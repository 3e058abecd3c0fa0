// Values of user-defined types (type id 0x30).
//
// Self-described form:
//   [name length by parse_length][type name, UTF-8][svint field count 0..2^30]
//   per field: [name length by parse_length][field name, UTF-8][field type id]
//   per field, in the same order: [i32 BE length][bytes]; -1 is no value,
//   0 the empty value of the field's type id.
// Definition form: the same header, whose field descriptors are skipped, then
// one [i32 BE length][bytes] per field of the type's definition, in
// definition order, decoded against the definition's field types.
//
// Definitions come only from the caller: the user-defined types of the
// table's keyspace as schema files or the SSTable header define them. A value
// whose type the caller does not define must describe itself; it is never
// read with the fields of some other type that happens to share its name.
#pragma once

#include <string_view>

#include "base/error.h"
#include "format/values/typed_value.h"
#include "types/cql_type.h"
#include "types/value.h"

namespace hx {

struct UdtDefinition;

// Keyspace given to a decoded value whose type the caller does not define.
inline constexpr std::string_view kUnknownUdtKeyspace = "unknown";

// The decoder of type id 0x30.
ParseResult<Value> parse_udt_value(ByteSpan input, const TypedValueContext& context, int depth);

// Decodes one value of a user-type field against its type. `keyspace` is the
// enclosing definition's keyspace; `registry` holds the caller's definitions
// (may be null). Values are in the layout Cassandra writes
// (decode_cassandra_value); a user type may also be in the self-described
// form above. Failures are Corruption errors.
Result<Value> parse_value_by_cql_type(ByteSpan bytes, const CqlType& type, std::string_view keyspace,
                                      const UdtRegistry* registry, int depth = 0);

// The value a zero-length field of the type stands for, as
// decode_cassandra_value reads no bytes (Empty for numbers, dates and times).
Value empty_value_for_cql_type(const CqlType& type);

// The definition of `name` in `keyspace`, with every user type its fields
// name registered too; Schema error "UDT 'n' not found in keyspace 'k'".
Result<const UdtDefinition*> resolve_udt_definition(const UdtRegistry& registry, std::string_view keyspace,
                                                    std::string_view name);

}  // namespace hx

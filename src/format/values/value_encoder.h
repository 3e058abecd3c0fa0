// Values to the bytes Cassandra stores for them: the encoding twin of
// decode_cassandra_value (cell_value.h), driven by the column's type, never
// by the value alone, so what is written is what the reader of that type
// reads back.
//
// Frozen collections are written in the canonical form Cassandra's own
// serializers produce from a literal: set elements and map keys sorted by
// the element type's order (the order of the type, not of the bytes: -1
// before 1 for an int, TimeUUIDType's order for a timeuuid), duplicates
// removed as set_literal_order and map_literal_order say. A tuple writes its
// elements, a null one as length -1: one of fewer elements than its type
// (the literal (3) of a tuple<int, int>, at any depth) writes those only, as
// Cassandra serialises such a literal (see ShortTuples). A user type writes
// every declared field, a missing or null one as length -1, matched by name
// and in the type's declared order.
//
// A value whose kind does not fit the type is refused (InvalidInput), as is a
// counter: a counter cell holds a context of shards that a value does not
// carry. Empty is the zero-length value of any type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/byte_writer.h"
#include "base/error.h"
#include "format/values/cell_value.h"
#include "types/cql_type.h"
#include "types/value.h"

namespace hx {

// Appends the serialised bytes of `value` (no outer length) to `out`. On an
// error `out` may hold part of the value. `what` names the column for
// messages.
Status append_cassandra_value(const CqlType& type, const Value& value, const ValueDecodeContext& context,
                              ByteWriter& out, std::string_view what = {});

// Whether `value` is of the very kind a fixed-width scalar `type` holds
// (neither frozen nor empty): the encoder writes it in at most 16 bytes
// without a check that can refuse it, and the decoder reads any bytes of its
// width, so a caller that only needs the encoding to succeed can skip it.
bool is_plain_fixed_width(const CqlType& type, const Value& value);

// How a tuple of fewer elements than its type is written: as the elements
// it gives, the bytes Cassandra makes of such a literal (its comparator has
// them equal to the tuple whose later elements are null; its bytes, a key's
// and so its token, are another's), or with the missing ones null, as a
// value read back holds them (the decoder reads the elements a tuple's
// bytes stop before as null).
enum class ShortTuples : std::uint8_t { AsGiven, NullPadded };

Result<Bytes> encode_cassandra_value(const CqlType& type, const Value& value, const ValueDecodeContext& context = {},
                                     std::string_view what = {}, ShortTuples short_tuples = ShortTuples::AsGiven);

// The order of two values of `type` as Cassandra's type compares their
// serialised forms: -1, 0 or +1. Empty before every other value; kinds that do
// not fit the type order by kind index (never equal); a tuple that stops
// early equal to one whose further elements are null.
int compare_typed_values(const CqlType& type, const Value& a, const Value& b, const ValueDecodeContext& context = {});

// A set or map literal as Cassandra makes its value, given its elements or
// entries as written: sorted by the element or key type's order, each
// element or key once. Of equal elements, or equal keys, the first written
// stays; a key written more than once takes the greatest of its values by
// their serialised bytes, unsigned (the first of equal ones), the value
// Cassandra's reconciliation keeps of two cells of one timestamp.
// Cassandra's own literal keeps one of them in an order it leaves
// undefined, which changes from run to run; this is one of its choices,
// whatever order the entries are written in.
//
// The indexes of the elements kept, in order.
std::vector<std::size_t> set_literal_order(const CqlType& element, std::span<const Value> elements,
                                           const ValueDecodeContext& context = {});

// An entry kept: the index of the entry its key comes from, and of the one
// its value comes from.
struct MapLiteralEntry {
  std::size_t key = 0;
  std::size_t value = 0;
};
// The entries kept, in order; an error when a value of a repeated key does
// not serialise as the value type.
Result<std::vector<MapLiteralEntry>> map_literal_order(const CqlType& key, const CqlType& value,
                                                       std::span<const MapEntry> entries,
                                                       const ValueDecodeContext& context = {});

}  // namespace hx

// The serialization header of a new generation from its table's schema,
// with the encoding minima the Data.db writer encoded its deltas against.
// The minima are a required argument: the header that tells a reader how
// to decode Data.db can only be built from the values Data.db used.
//
// Column order is the one Data.db numbers its columns in: simple columns
// before complex ones (non-frozen collections and user types), each class
// by name bytes, unsigned; key columns are left out. A descending
// clustering column's type is wrapped in ReversedType.
#pragma once

#include "base/error.h"
#include "format/statistics/repair_state.h"
#include "format/statistics/statistics_image.h"
#include "schema/table_schema.h"
#include "types/udt_registry.h"

namespace hx {

// Every column's type is declared as Cassandra's own writer declares it
// (column_class_name): vectors as VectorType, frozen values as FrozenType
// where Cassandra writes it. `udts` resolves user types of the schema's
// keyspace; without it a user type is named by marshal_class_name alone. A
// column whose class name would grow past kMaxResolvedTypeNodes is refused
// naming the column.
Result<SerializationHeaderFields> serialization_header_for(const TableSchema& schema, const EncodingStats& data_encoding,
                                                 const UdtRegistry* udts = nullptr);

// Whether a marshal class name is a multi-cell column type (a collection or
// user type not wrapped in FrozenType).
bool is_complex_marshal_type(std::string_view marshal_name);

}  // namespace hx

namespace hx {

class MetadataCollector;

// The whole Statistics.db of a finished generation: what the collector
// gathered, the serialization header of `schema` with the minima Data.db
// was encoded against, the table's false-positive chance and the repair
// fields.
Result<StatisticsImage> statistics_image_for(const MetadataCollector& collector, const TableSchema& schema,
                                             const EncodingStats& data_encoding, const RepairMetadata& repair,
                                             double bloom_filter_fp_chance, const UdtRegistry* udts = nullptr);

}  // namespace hx

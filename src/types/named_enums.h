// Fieldless enumerations of other subsystems whose names reach users or
// messages. Each renders only by its name.
#pragma once

#include <cstdint>
#include <string_view>

namespace hx {

// The SSTable format version a reader works with; the code is the position.
enum class SSTableVersion : std::uint8_t {
  Legacy,
  V5_0Alpha,
  V5_0Beta,
  V5_0Release,
  V5_0NewBig,
  V5_0Bti,
  V5_0DataFormat,
  V5_0FormatC,
  V5_0FormatD,
  V5_0FormatE,
  V5_0FormatF,
  V5_0FormatG,
  V5_0StaticColumns,
  V5_0Uncompressed,
  V5_0ComplexTypes,
  V5_0TypedCollections,
  V5_0WideRows,
  V5_0NewBigFormat,
};
inline constexpr int kSSTableVersionCount = 18;

// The kind of one schema-file loading failure.
enum class SchemaLoadErrorKind : std::uint8_t {
  FileRead,
  InvalidJson,
  InvalidCql,
  MissingUdtDependency,
  CircularUdtDependency,
  ValidationFailed,
  InvalidFileFormat,
};
inline constexpr int kSchemaLoadErrorKindCount = 7;

enum class QueryPlanType : std::uint8_t { TableScan, IndexScan, PointLookup, RangeScan, Join, Aggregation, Subquery };
inline constexpr int kQueryPlanTypeCount = 7;

enum class PlanStepType : std::uint8_t { Scan, Filter, Insert, Sort, Limit, Project, Join, Aggregate };
inline constexpr int kPlanStepTypeCount = 8;

std::string_view sstable_version_name(SSTableVersion v);
std::string_view schema_load_error_kind_name(SchemaLoadErrorKind k);
std::string_view query_plan_type_name(QueryPlanType t);
std::string_view plan_step_type_name(PlanStepType t);

}  // namespace hx

/*
 * Names an enumerator by using its integer value as an index into a constant array. Each array
 * must therefore follow the declaration order of its enum, and a new enumerator needs its enum,
 * count and array changed together. The index is not checked, so callers must pass a declared
 * enumerator.
 */
#include "types/named_enums.h"

namespace hx {
namespace {

// With the size fixed by the count, an extra name does not compile, but a missing one does and
// leaves an empty view at the end.
constexpr std::string_view kVersionNames[kSSTableVersionCount] = {
    "Legacy",      "V5_0Alpha",   "V5_0Beta",    "V5_0Release",       "V5_0NewBig",        "V5_0Bti",
    "V5_0DataFormat", "V5_0FormatC", "V5_0FormatD", "V5_0FormatE",    "V5_0FormatF",       "V5_0FormatG",
    "V5_0StaticColumns", "V5_0Uncompressed", "V5_0ComplexTypes", "V5_0TypedCollections", "V5_0WideRows",
    "V5_0NewBigFormat",
};

constexpr std::string_view kSchemaLoadErrorKindNames[kSchemaLoadErrorKindCount] = {
    "FileRead", "InvalidJson", "InvalidCql", "MissingUdtDependency", "CircularUdtDependency", "ValidationFailed",
    "InvalidFileFormat",
};

constexpr std::string_view kQueryPlanTypeNames[kQueryPlanTypeCount] = {
    "TableScan", "IndexScan", "PointLookup", "RangeScan", "Join", "Aggregation", "Subquery",
};

constexpr std::string_view kPlanStepTypeNames[kPlanStepTypeCount] = {
    "Scan", "Filter", "Insert", "Sort", "Limit", "Project", "Join", "Aggregate",
};

}  // namespace

std::string_view sstable_version_name(SSTableVersion v) { return kVersionNames[static_cast<int>(v)]; }
std::string_view schema_load_error_kind_name(SchemaLoadErrorKind k) {
  return kSchemaLoadErrorKindNames[static_cast<int>(k)];
}
std::string_view query_plan_type_name(QueryPlanType t) { return kQueryPlanTypeNames[static_cast<int>(t)]; }
std::string_view plan_step_type_name(PlanStepType t) { return kPlanStepTypeNames[static_cast<int>(t)]; }

}  // namespace hx

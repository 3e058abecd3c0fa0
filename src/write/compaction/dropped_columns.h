// Which of a table's dropped columns a compaction's output still declares.
//
// A dropped column stays in the table's schema, with the time of its drop,
// so that the cells written before the drop can still be decoded and then
// left out. Once a compaction has merged them away, its output need not
// declare the column in its serialization header: a reader whose schema no
// longer knows the column (Cassandra's, once the drop is forgotten, or one
// built from a CREATE TABLE without it) refuses a header column it cannot
// place. A cell written after the drop, or a deletion of the column that
// survives the merge, keeps the column in the output.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "merge/generation_producer.h"
#include "schema/table_schema.h"

namespace hx {

class UdtRegistry;

// The names of `schema`'s dropped columns that still hold something once
// `inputs` are merged as the compaction merges them (`options`: its clock,
// purge settings and drop times): a cell or a column deletion the drop
// does not remove and the purge does not drop. The rows are merged in
// `schema`'s own layout, every dropped column in it. The merge runs on the
// caller's thread and stops once every candidate has been seen; a dropped
// column no input's header declares is no candidate, and without any
// candidate nothing is read. A merge error is returned.
Result<std::set<std::string>> collect_present_dropped_columns(const std::vector<GenerationInput>& inputs,
                                                              const TableSchema& schema, const UdtRegistry* udts,
                                                              const MergeOptions& options);

// `schema` without the dropped columns that are not in `present` (their
// drop records go with them, so the copy still declares every column it
// records a drop of). Key columns always stay.
TableSchema derive_writer_schema(const TableSchema& schema, const std::set<std::string>& present);

}  // namespace hx

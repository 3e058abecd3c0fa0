/*
 * Finds which dropped columns survive a compaction by running a trial merge over the inputs, then
 * trims a schema copy to match. The input layouts supply the candidate names, and the rows that
 * come out of the merge move names from candidate to present. That set is what the schema
 * derivation takes to decide which drop records and columns stay.
 */
#include "write/compaction/dropped_columns.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "format/rows/column_layout.h"

namespace hx {
namespace {

// The dropped columns some input's layout (its serialization header) holds.
std::set<std::string> candidate_columns(const std::vector<GenerationInput>& inputs, const TableSchema& schema) {
  std::set<std::string> out;
  for (const GenerationInput& input : inputs) {
    const ColumnLayout& layout = input.decoder->layout();
    for (const auto* columns : {&layout.regular, &layout.statics}) {
      for (const ColumnInfo& c : *columns) {
        if (schema.dropped_columns.contains(c.name)) out.insert(c.name);
      }
    }
  }
  return out;
}

// A cell's column is an index into `columns`, so the caller must pass the merge layout's list for
// the row's kind: statics for a static row, regular for the others.
void note_columns(const Row& row, const std::vector<ColumnInfo>& columns, const std::set<std::string>& candidates,
                  std::set<std::string>& present) {
  for (const ColumnCells& cc : row.columns) {
    const std::string& name = columns[cc.column].name;
    if (candidates.contains(name)) present.insert(name);
  }
}

}  // namespace

Result<std::set<std::string>> collect_present_dropped_columns(const std::vector<GenerationInput>& inputs,
                                                              const TableSchema& schema, const UdtRegistry* udts,
                                                              const MergeOptions& options) {
  std::set<std::string> present;
  const std::set<std::string> candidates = candidate_columns(inputs, schema);
  if (candidates.empty()) return present;
  HX_ASSIGN_OR_RETURN(ColumnLayout layout, ColumnLayout::build(nullptr, &schema, udts, schema.keyspace));
  std::vector<std::unique_ptr<PartitionSource>> sources;
  sources.reserve(inputs.size());
  for (const GenerationInput& input : inputs) sources.push_back(start_generation_reader(input));
  PartitionMerge merge(std::move(sources), std::move(layout), options);
  // Only candidate names enter `present`, so equal sizes mean equal sets and the rest need not be
  // merged.
  while (present.size() < candidates.size()) {
    HX_ASSIGN_OR_RETURN(std::optional<Partition> p, merge.next());
    if (!p) break;
    if (p->static_row) note_columns(*p->static_row, merge.layout().statics, candidates, present);
    for (const Unfiltered& u : p->unfiltereds) {
      if (const Row* row = std::get_if<Row>(&u)) note_columns(*row, merge.layout().regular, candidates, present);
    }
    merge.recycle(std::move(*p));
  }
  return present;
}

TableSchema derive_writer_schema(const TableSchema& schema, const std::set<std::string>& present) {
  TableSchema out = schema;
  // Candidates come from regular and static columns only, so a key column's absence from `present`
  // proves nothing.
  auto is_key = [&](const std::string& name) {
    return std::any_of(schema.partition_keys.begin(), schema.partition_keys.end(),
                       [&](const KeyColumn& k) { return k.name == name; }) ||
           std::any_of(schema.clustering_keys.begin(), schema.clustering_keys.end(),
                       [&](const ClusteringColumn& k) { return k.name == name; });
  };
  std::erase_if(out.dropped_columns, [&](const auto& entry) {
    return !present.contains(entry.first) && !is_key(entry.first);
  });
  // Needs the trimmed drop records above: with a and b dropped and only a present, b has lost its
  // record and is erased, while a and never-dropped columns stay. Run first, this would erase
  // nothing.
  std::erase_if(out.columns, [&](const ColumnSchema& c) {
    return schema.dropped_columns.contains(c.name) && !out.dropped_columns.contains(c.name);
  });
  return out;
}

}  // namespace hx

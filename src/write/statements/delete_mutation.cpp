/*
 * Turns a parsed DELETE into one mutation by working out how much of the clustering key its WHERE
 * clause fixes. The leading equalities and an optional range column after them, together with the
 * named columns, decide between deleting cells, a range of rows, the partition or a single row.
 * Restrictions and columns are checked before the draft exists. Each branch then sets the keys on
 * the draft, records its deletion and finishes it, which consumes the draft.
 */
#include <fmt/format.h>

#include "write/statements/literal_coercion.h"
#include "write/statements/statement_builders.h"
#include "write/statements/where_clause.h"

namespace hx::write {
namespace {

using cql::BinaryOperator;

bool is_lower(BinaryOperator op) { return op == BinaryOperator::Gt || op == BinaryOperator::Ge; }
bool inclusive(BinaryOperator op) { return op == BinaryOperator::Ge || op == BinaryOperator::Le; }

Error preceding_unrestricted(const ResolvedColumn& column, const ResolvedColumn& preceding) {
  return Error::invalid_input(fmt::format("PRIMARY KEY column \"{}\" cannot be restricted as preceding column \"{}\" is not restricted",
                                          column.name, preceding.name));
}

}  // namespace

Result<BuiltMutation> build_delete_mutation(const cql::DeleteStatement& statement, const TableColumns& table,
                                       const StatementTime& time) {
  // The clauses' refusals that hold whatever the table first, as prepare()
  // gives them.
  HX_TRY(check_unconditional(statement.condition));
  HX_TRY(check_statement_target(statement.table, table));
  HX_ASSIGN_OR_RETURN(const Relations relations, Relations::collect(statement.where_clause, table, true));
  HX_ASSIGN_OR_RETURN(auto partition, partition_key_from(relations, table));

  // The clustering restrictions: equalities on a prefix, then at most one
  // column of ranges right after it.
  const auto& clustering_columns = table.clustering();
  // Counts the leading clustering columns fixed by equality. With columns a, b, c, the clause a =
  // 1 AND b > 2 gives prefix 1 and b as the range column.
  std::size_t prefix = 0;
  while (prefix < clustering_columns.size() && relations.equality_on(*clustering_columns[prefix]) != nullptr) ++prefix;
  const ResolvedColumn* range_column = nullptr;
  for (const Relation& r : relations.all()) {
    if (r.column->role != ColumnRole::Clustering) continue;
    const std::size_t index = table.clustering_position(*r.column);
    if (r.op != BinaryOperator::Eq && index == prefix) {
      range_column = r.column;
      continue;
    }
    // Reached by a column past the first one without an equality. For b = 2 on columns a, b, the
    // message depends on a: with a > 1 also given it blames the non-EQ relation, with nothing on a
    // it says that a is not restricted.
    if (index >= prefix) {
      if (prefix < clustering_columns.size() && relations.equality_on(*clustering_columns[prefix]) == nullptr &&
          relations.restricts(*clustering_columns[prefix])) {
        return fail(Error::invalid_input(fmt::format(
            "Clustering column \"{}\" cannot be restricted (preceding column \"{}\" is restricted by a non-EQ relation)",
            r.column->name, clustering_columns[prefix]->name)));
      }
      return fail(preceding_unrestricted(*r.column, *clustering_columns[prefix]));
    }
  }

  std::vector<const ResolvedColumn*> named;
  bool any_regular = false;
  for (const cql::CqlIdentifier& id : statement.columns) {
    const ResolvedColumn* c = table.find(id);
    if (c == nullptr) return fail(undefined_column(table, id));
    if (c->is_key()) {
      return fail(Error::invalid_input(
          fmt::format("Invalid identifier {} for deletion (should not be a PRIMARY KEY part)", c->name)));
    }
    any_regular = any_regular || c->role == ColumnRole::Regular;
    named.push_back(c);
  }
  // Also true for a table without clustering columns, where both sides are 0, so its regular
  // columns can be deleted by partition key alone.
  const bool full_key = prefix == clustering_columns.size();
  if (!named.empty()) {
    // Naming columns requires single cells: a range or a partly fixed clustering key is refused,
    // and so is a regular column without the full key. Static columns pass here with no clustering
    // restriction.
    if (range_column != nullptr || (prefix > 0 && !full_key) || (any_regular && !full_key)) {
      return fail(Error::invalid_input("Range deletions are not supported for specific columns"));
    }
    if (!any_regular && prefix > 0) {
      return fail(Error::invalid_input(
          "Invalid restrictions on clustering columns since the DELETE statement modifies only static columns"));
    }
  }

  // The loop that counted prefix found an equality on each of these columns, so the pointers
  // dereferenced here are not null.
  std::vector<std::pair<std::string, Value>> clustering;
  for (std::size_t i = 0; i < prefix; ++i) {
    HX_ASSIGN_OR_RETURN(Value v,
                        key_value(*clustering_columns[i], *relations.equality_on(*clustering_columns[i])->value));
    clustering.emplace_back(clustering_columns[i]->name, std::move(v));
  }

  HX_ASSIGN_OR_RETURN(const std::int64_t ts, resolve_write_timestamp(statement.using_clause, time));
  MutationDraft draft(table, ts, time.now_seconds());

  if (!named.empty()) {
    // The clustering key goes along only when a regular column is named and the table has
    // clustering columns. A delete of static columns alone is keyed by the partition.
    HX_TRY(draft.set_keys(std::move(partition),
                          any_regular && !clustering.empty() ? std::make_optional(std::move(clustering)) : std::nullopt));
    for (const ResolvedColumn* c : named) draft.delete_column(*c);
    return std::move(draft).finish();
  }
  if (range_column != nullptr) {
    std::optional<RangeTombstoneBound> start;
    std::optional<RangeTombstoneBound> end;
    for (const Relation& r : relations.all()) {
      if (r.column != range_column) continue;
      HX_ASSIGN_OR_RETURN(Value v, key_value(*r.column, *r.value));
      // Copied, not moved, because the prefix is needed again for the other bound and for an open
      // side.
      Clustering bound = clustering;
      bound.emplace_back(r.column->name, std::move(v));
      // For b > 5 the bound is exclusive either way. On an ascending b it becomes the start; on a
      // descending b, where 9 is stored before 6, it becomes the end.
      RangeTombstoneBound b = inclusive(r.op) ? RangeTombstoneBound::inclusive(std::move(bound))
                                              : RangeTombstoneBound::exclusive(std::move(bound));
      // A descending column holds its greater values first: a lower limit of
      // values is then where the range ends.
      (is_lower(r.op) != range_column->descending ? start : end) = std::move(b);
    }
    // Supplies the side the statement leaves open. Without a prefix it is the partition's own
    // edge; otherwise it is the prefix alone, inclusive, so the range stays within it: a = 1 AND b
    // > 2 on ascending columns runs from after (1, 2) to the end of the rows under (1).
    auto open = [&](RangeTombstoneBound edge) {
      return clustering.empty() ? edge : RangeTombstoneBound::inclusive(clustering);
    };
    if (!start) start = open(RangeTombstoneBound::bottom());
    if (!end) end = open(RangeTombstoneBound::top());
    HX_TRY(draft.set_keys(std::move(partition), std::nullopt));
    draft.delete_range(std::move(*start), std::move(*end));
    return std::move(draft).finish();
  }
  // Must come before the full_key test: without clustering columns both conditions hold, and the
  // delete has to cover the partition instead of a row with an empty clustering key.
  if (prefix == 0) {
    HX_TRY(draft.set_keys(std::move(partition), std::nullopt));
    draft.delete_partition();
    return std::move(draft).finish();
  }
  if (full_key) {
    HX_TRY(draft.set_keys(std::move(partition), std::move(clustering)));
    draft.delete_row();
    return std::move(draft).finish();
  }
  // Equalities on a prefix of the clustering: every row under it.
  HX_TRY(draft.set_keys(std::move(partition), std::nullopt));
  // Both ends are the same shortened key: a = 1 on columns a, b gives (1) to (1), which takes in
  // each row whose a is 1.
  draft.delete_range(RangeTombstoneBound::inclusive(clustering), RangeTombstoneBound::inclusive(clustering));
  return std::move(draft).finish();
}

}  // namespace hx::write

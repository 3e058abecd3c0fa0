// The WHERE clause of an UPDATE or DELETE as the builders read it: relations
// of a primary-key column with a literal, joined by AND.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/error.h"
#include "cql/dml/dml_tree.h"
#include "write/statements/statement_common.h"

namespace hx::write {

struct Relation {
  const ResolvedColumn* column = nullptr;
  cql::BinaryOperator op = cql::BinaryOperator::Eq;
  const cql::CqlTerm* value = nullptr;
};

// The relations in clause order, each column's found without a search: a
// key of thousands of columns has thousands of relations.
class Relations {
 public:
  // Ranges (<, <=, >, >=) are accepted only when `allow_ranges`; every column
  // must be a primary-key column of the table.
  static Result<Relations> collect(const std::vector<cql::CqlTerm>& where, const TableColumns& table,
                                   bool allow_ranges);

  const std::vector<Relation>& all() const { return all_; }
  // The equality on `column`, or null.
  const Relation* equality_on(const ResolvedColumn& column) const;
  // Whether any relation restricts `column`.
  bool restricts(const ResolvedColumn& column) const { return on_column_[table_->index_of(column)][0] != kNone; }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  const TableColumns* table_ = nullptr;
  std::vector<Relation> all_;
  // By the column's place in the table (TableColumns::index_of): its
  // relations in clause order, at most two (an equality alone, or a lower and
  // an upper bound), kNone where there are fewer.
  std::vector<std::array<std::uint32_t, 2>> on_column_;
};

// The partition key from the equalities, in position order.
Result<std::vector<std::pair<std::string, Value>>> partition_key_from(const Relations& relations,
                                                                      const TableColumns& table);

}  // namespace hx::write

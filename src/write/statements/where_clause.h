// The WHERE clause of an UPDATE or DELETE as the builders read it: relations
// of a primary-key column with a literal, joined by AND.
#pragma once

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

// The relations in clause order. Ranges (<, <=, >, >=) are accepted only when
// `allow_ranges`; every column must be a primary-key column of the table.
Result<std::vector<Relation>> collect_relations(const cql::CqlTerm& where, const TableColumns& table,
                                                bool allow_ranges);

// The partition key from the equalities, in position order.
Result<std::vector<std::pair<std::string, Value>>> partition_key_from(const std::vector<Relation>& relations,
                                                                      const TableColumns& table);

// The equality on `column`, or null.
const Relation* equality_on(const std::vector<Relation>& relations, const ResolvedColumn* column);

}  // namespace hx::write

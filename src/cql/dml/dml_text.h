// Debug renderings of the DML structures, for messages and tests:
// Insert { table: ks.t, columns: [a], values: [Integer(1)], ... }.
#pragma once

#include <string>

#include "cql/dml/dml_tree.h"

namespace hx::cql {

std::string identifier_text(const CqlIdentifier& identifier);
// The name CQL reads an identifier as: folded to lower case unless quoted.
std::string identifier_name(const CqlIdentifier& identifier);
std::string literal_text(const CqlLiteral& literal);
std::string term_text(const CqlTerm& term);
std::string insert_text(const InsertStatement& statement);
std::string update_text(const UpdateStatement& statement);
std::string delete_text(const DeleteStatement& statement);
std::string batch_text(const BatchStatement& statement);

}  // namespace hx::cql

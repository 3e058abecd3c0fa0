#include "query/refused_statements.h"

#include "cql/statement_kind.h"

namespace hx::query {

std::optional<Error> statement_refusal(cql::QueryType type) {
  switch (type) {
    case cql::QueryType::Use:
      return Error::unsupported_query(
          "USE is not supported: this engine keeps no current keyspace; name tables as keyspace.table");
    case cql::QueryType::Describe:
      return Error::unsupported_query(
          "DESCRIBE is not supported: this engine prints no schema; tables are described by the schema files "
          "or the SSTables it opened");
    case cql::QueryType::CreateTable:
      return Error::unsupported_query(
          "CREATE TABLE is not supported: this engine never changes a schema; its tables are those of its "
          "schema files and SSTables");
    case cql::QueryType::DropTable:
      return Error::unsupported_query(
          "DROP TABLE is not supported: this engine never changes a schema; its tables are those of its "
          "schema files and SSTables");
    default: return std::nullopt;
  }
}

Result<cql::ParsedQuery> parse_generic_statement(std::string_view text) {
  HX_ASSIGN_OR_RETURN(cql::ParsedQuery parsed, cql::parse_query(cql::skip_space_and_comments(text)));
  if (auto refused = statement_refusal(parsed.query_type)) return fail(std::move(*refused));
  return parsed;
}

}  // namespace hx::query

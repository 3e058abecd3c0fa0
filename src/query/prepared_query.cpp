#include "query/prepared_query.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/unicode.h"
#include "cql/select/select_parser.h"
#include "cql/select/select_text.h"
#include "cql/dml/batch_parser.h"
#include "cql/dml/delete_parser.h"
#include "cql/dml/dml_grammar.h"
#include "cql/dml/insert_parser.h"
#include "cql/dml/update_parser.h"
#include "cql/keyword/keyword_search.h"
#include "cql/statement_kind.h"
#include "engine/table_read_set.h"
#include "query/bind_markers.h"
#include "query/constant_select.h"
#include "query/refused_statements.h"
#include "write/statements/statement_common.h"

namespace hx::query {
namespace {

// Bind markers of a statement the SELECT parser does not read: every "?"
// outside string literals, quoted names and comments.
std::uint64_t count_text_markers(std::string_view text) {
  std::uint64_t count = 0;
  std::size_t pos = 0;
  auto skip_quoted = [&](char quote) {
    // A doubled quote stands for one inside the quotes.
    for (++pos; pos < text.size(); ++pos) {
      if (text[pos] != quote) continue;
      if (pos + 1 < text.size() && text[pos + 1] == quote) {
        ++pos;
        continue;
      }
      ++pos;
      return;
    }
  };
  while (pos < text.size()) {
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with("--") || rest.starts_with("//") || rest.starts_with("/*")) {
      const std::string_view after = cql::skip_space_and_comments(rest);
      pos = text.size() - after.size();
      if (after.size() == rest.size()) ++pos;
      continue;
    }
    if (rest.starts_with("$$")) {
      const std::size_t end = text.find("$$", pos + 2);
      pos = end == std::string_view::npos ? text.size() : end + 2;
      continue;
    }
    if (text[pos] == '\'' || text[pos] == '"') {
      skip_quoted(text[pos]);
      continue;
    }
    if (text[pos] == '?') ++count;
    ++pos;
  }
  return count;
}

// The relations joined by AND at the top of a WHERE clause, as the
// planner reads conditions: the column compared (none for a token(), a
// map entry or a multi-column relation), the operator and the literal.
void add_conditions(const cql::WhereCondition& condition, std::vector<cql::QueryCondition>& out) {
  if (const auto* conjunction = std::get_if<cql::AndCondition>(&condition.node)) {
    for (const cql::WhereCondition& term : conjunction->terms) add_conditions(term, out);
  } else if (const auto* group = std::get_if<cql::ParenthesizedCondition>(&condition.node)) {
    add_conditions(*group->inner, out);
  } else if (const auto* comparison = std::get_if<cql::Comparison>(&condition.node)) {
    cql::QueryCondition c;
    if (const auto* column = std::get_if<cql::ColumnRef>(&comparison->left.node)) c.column = column->column;
    c.op = comparison->op;
    if (const auto* single = std::get_if<cql::ComparisonOperand::Single>(&comparison->right.operand)) {
      if (const auto* literal = std::get_if<Value>(&single->value.node)) c.value = *literal;
    }
    out.push_back(std::move(c));
  }
  // An OR or a NOT narrows the rows by no guess the planner makes.
}

// A SELECT as the planner reads statements: its table, its select list,
// its conditions, its ordering and whether it has a limit.
cql::ParsedQuery planner_view(const cql::SelectStatement& statement, std::string_view text) {
  cql::ParsedQuery query = cql::ParsedQuery::make(cql::QueryType::Select, statement.from.name,
                                                  std::string(unicode::trim_white_space(text)));
  const std::vector<cql::SelectExpression>* items = nullptr;
  if (const auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list)) items = &list->items;
  if (const auto* list = std::get_if<cql::SelectList::DistinctColumns>(&statement.columns.list)) items = &list->items;
  if (items == nullptr) {
    query.columns.push_back("*");
  } else {
    for (const cql::SelectExpression& item : *items) {
      const auto* column = std::get_if<cql::ColumnRef>(&item.node);
      const auto* aliased = std::get_if<cql::AliasedExpression>(&item.node);
      query.columns.push_back(column != nullptr    ? column->column
                              : aliased != nullptr ? aliased->alias
                                                   : cql::expression_text(item));
    }
  }
  if (statement.where_clause) {
    query.where_clause.emplace();
    add_conditions(*statement.where_clause, *query.where_clause);
  }
  if (statement.order_by) {
    for (const cql::OrderByItem& item : *statement.order_by) {
      const auto* column = std::get_if<cql::ColumnRef>(&item.expression.node);
      query.order_by.emplace_back(column != nullptr ? column->column : cql::expression_text(item.expression),
                                  item.descending);
    }
  }
  if (statement.limit) query.limit = static_cast<std::uint64_t>(*statement.limit);
  return query;
}

// The figures of a SELECT without FROM: it reads no table and answers one
// row (none under LIMIT 0 or an OFFSET), worked out from its items alone, so
// its one step projects that row. Of the plan types, a point lookup is the
// one that answers a single row without a scan.
QueryPlan constant_figures(const cql::SelectStatement& statement, std::string_view text) {
  const bool no_row = (statement.limit && *statement.limit == 0) || (statement.offset && *statement.offset > 0);
  QueryPlan figures;
  figures.plan_type = QueryPlanType::PointLookup;
  figures.statement = cql::QueryType::Select;
  figures.estimated_rows = no_row ? 0 : 1;
  PlanStep project;
  project.step_type = PlanStepType::Project;
  project.columns = planner_view(statement, text).columns;
  project.cost = QueryPlanner::kProjectCost * static_cast<double>(figures.estimated_rows);
  figures.estimated_cost = project.cost;
  figures.steps.push_back(std::move(project));
  return figures;
}

// The figures a prepared SELECT reports: the planner's, with the table's
// partition key where the schema gives it (a statement that fixes it by =
// is a point lookup, bind markers included). An aggregate is reported as
// one, with the planner's figures for the rows it reads.
Result<QueryPlan> figures_of(const SelectPlan& plan, std::string_view text, const TableSchema* schema,
                             const QueryPlanner& planner) {
  if (plan.statement.from.name.empty()) return constant_figures(plan.statement, text);
  std::vector<std::string> partition_key;
  if (schema != nullptr) {
    for (const auto& k : sort_key_columns_by_position(schema->partition_keys)) partition_key.push_back(k.get().name);
  }
  HX_ASSIGN_OR_RETURN(QueryPlan figures, planner.plan(planner_view(plan.statement, text), partition_key));
  if (plan.aggregation) figures.plan_type = QueryPlanType::Aggregation;
  return figures;
}

// A SELECT is prepared by the pipeline that executes it, and checked as a
// run checks it before it reads a row, so that it refuses exactly what
// execute() refuses, with the same message. A bind marker stands for a
// value through planning and every check (a check that reads a value
// passes it), so a statement with markers is refused at prepare exactly
// when execute() refuses it whatever values are written in their places.
Result<std::shared_ptr<const PreparedQuery>> prepare_select(std::string_view text, const PrepareContext& context) {
  HX_ASSIGN_OR_RETURN(cql::SelectStatement statement, cql::parse_select(text));
  const std::uint64_t count = count_bind_markers(statement);
  SelectPlan plan;
  std::shared_ptr<const TableSchema> schema;
  if (context.select_plan) {
    plan = *context.select_plan;
  } else if (context.select_executor) {
    HX_ASSIGN_OR_RETURN(plan, context.select_executor->plan(statement));
  } else {
    HX_ASSIGN_OR_RETURN(plan, SelectOptimizer::optimize(statement));
  }
  if (plan.statement.from.name.empty()) {
    HX_TRY(check_constant_select(plan.statement));
  } else if (context.select_executor) {
    HX_ASSIGN_OR_RETURN(TableReadSet set, context.select_executor->open_table(plan, TableChecks::Statement));
    schema = set.schema;
  }
  auto prepared = std::make_shared<PreparedQuery>();
  prepared->query = std::string(unicode::trim_white_space(text));
  prepared->kind = cql::StatementKind::Select;
  prepared->executor = context.executor;
  for (std::uint64_t i = 0; i < count; ++i) prepared->parameters.push_back(ParameterSlot{i, std::nullopt});
  const QueryPlanner default_planner;
  const QueryPlanner& planner = context.planner != nullptr ? *context.planner : default_planner;
  HX_ASSIGN_OR_RETURN(prepared->plan, figures_of(plan, text, schema.get(), planner));
  prepared->select = PreparedSelect{std::move(statement), context.select_executor};
  return std::shared_ptr<const PreparedQuery>(std::move(prepared));
}

// One INSERT, UPDATE or DELETE as execute() parses it.
Result<cql::MutationStatement> parse_one_write(std::string_view text, cql::StatementKind kind) {
  switch (kind) {
    case cql::StatementKind::Insert: {
      HX_ASSIGN_OR_RETURN(cql::InsertStatement insert, cql::parse_insert(text));
      return cql::MutationStatement(std::move(insert));
    }
    case cql::StatementKind::Update: {
      HX_ASSIGN_OR_RETURN(cql::UpdateStatement update, cql::parse_update(text));
      return cql::MutationStatement(std::move(update));
    }
    default: {
      HX_ASSIGN_OR_RETURN(cql::DeleteStatement deletion, cql::parse_delete(text));
      return cql::MutationStatement(std::move(deletion));
    }
  }
}

// A write as execute() parses it: a BATCH or one statement.
using ParsedWrite = std::variant<cql::BatchStatement, cql::MutationStatement>;

Result<ParsedWrite> parse_write(std::string_view raw, cql::StatementKind kind) {
  const std::string_view text = unicode::trim_white_space(raw);
  if (kind == cql::StatementKind::Batch) {
    HX_ASSIGN_OR_RETURN(cql::BatchStatement batch, cql::parse_batch(text));
    return ParsedWrite(std::move(batch));
  }
  HX_ASSIGN_OR_RETURN(cql::MutationStatement statement, parse_one_write(text, kind));
  return ParsedWrite(std::move(statement));
}

// Refused as execute() refuses it whatever the table: the IF clause of one
// of its statements, named, the literal items of
// its USING clauses, and a BATCH's own refusals of its TTL and timestamps.
Status check_write(const ParsedWrite& write) {
  if (const auto* batch = std::get_if<cql::BatchStatement>(&write)) return write::check_batch_clauses(*batch);
  return write::check_statement_clauses(std::get<cql::MutationStatement>(write));
}

std::uint64_t term_markers(const cql::CqlTerm& term) {
  if (std::holds_alternative<cql::CqlTerm::BindMarker>(term.node) ||
      std::holds_alternative<cql::CqlTerm::NamedBindMarker>(term.node)) {
    return 1;
  }
  if (const auto* binary = std::get_if<cql::BinaryTerm>(&term.node)) {
    return term_markers(*binary->left) + term_markers(*binary->right);
  }
  return 0;
}

std::uint64_t using_markers(const std::optional<cql::UsingClause>& using_clause) {
  if (!using_clause) return 0;
  return using_clause->replaced_markers + (using_clause->ttl ? term_markers(*using_clause->ttl) : 0) +
         (using_clause->timestamp ? term_markers(*using_clause->timestamp) : 0);
}

std::uint64_t statement_markers(const cql::MutationStatement& statement) {
  return std::visit(
      [](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        std::uint64_t count = using_markers(s.using_clause);
        if constexpr (std::is_same_v<T, cql::InsertStatement>) {
          for (const cql::CqlTerm& value : s.values) count += term_markers(value);
          const auto* json = std::get_if<cql::InsertStatement::Json>(&s.form);
          if (json != nullptr && json->marker) count += term_markers(*json->marker);
        } else {
          if constexpr (std::is_same_v<T, cql::UpdateStatement>) {
            for (const cql::Assignment& a : s.assignments) count += term_markers(a.value);
          }
          for (const cql::CqlTerm& condition : s.where_clause) count += term_markers(condition);
        }
        return count;
      },
      statement.statement);
}

// The bind variables of a write as Cassandra's grammar counts them: each ?
// and each :name (a name given twice counts twice).
std::uint64_t write_markers(const ParsedWrite& write) {
  if (const auto* batch = std::get_if<cql::BatchStatement>(&write)) {
    std::uint64_t count = using_markers(batch->using_clause);
    for (const cql::MutationStatement& s : batch->statements) count += statement_markers(s);
    return count;
  }
  return statement_markers(std::get<cql::MutationStatement>(write));
}

// The text of a write without its USING clause, for the keyword reading,
// which carries no TTL or timestamp (and would read the clause as part of a
// DELETE's table name). The write was parsed whole first, so a USING outside
// quotes that the clause's grammar reads is that clause; one it does not
// read is left to the keyword reading.
std::string without_using_clause(std::string_view text) {
  std::string out(text);
  std::size_t from = 0;
  while (const auto at = cql::find_keyword(out, "USING", from)) {
    from = *at + 1;
    const auto clause = cql::parse_using_clause(std::string_view(out).substr(*at));
    if (!clause || !clause->value) continue;
    out.replace(*at, out.size() - *at - clause->rest.size(), " ");
  }
  return out;
}

std::string table_text(const cql::QualifiedTableName& name) {
  return name.keyspace ? name.keyspace->name + "." + name.table.name : name.table.name;
}

// A BATCH read by its keywords: each statement planned by its kind and
// table, the figures summed.
Result<QueryPlan> batch_figures(const cql::BatchStatement& batch, const QueryPlanner& planner) {
  QueryPlan figures;
  figures.statement = cql::QueryType::Insert;
  for (const cql::MutationStatement& s : batch.statements) {
    const auto [type, table] = std::visit(
        [](const auto& statement) {
          using T = std::decay_t<decltype(statement)>;
          const cql::QueryType t = std::is_same_v<T, cql::InsertStatement>   ? cql::QueryType::Insert
                                   : std::is_same_v<T, cql::UpdateStatement> ? cql::QueryType::Update
                                                                             : cql::QueryType::Delete;
          return std::pair(t, table_text(statement.table));
        },
        s.statement);
    HX_ASSIGN_OR_RETURN(QueryPlan plan, planner.plan(cql::ParsedQuery::make(type, table, "")));
    if (!figures.table) {
      figures.table = plan.table;
      figures.statement = plan.statement;
    }
    figures.estimated_cost += plan.estimated_cost;
    figures.estimated_rows += plan.estimated_rows;
    std::move(plan.steps.begin(), plan.steps.end(), std::back_inserter(figures.steps));
  }
  return figures;
}

}  // namespace

Result<std::shared_ptr<const PreparedQuery>> build_prepared_query(std::string_view text, const PrepareContext& context) {
  const cql::StatementKind kind = cql::classify_statement(text);
  if (kind == cql::StatementKind::Select) return prepare_select(text, context);
  const QueryPlanner default_planner;
  const QueryPlanner& planner = context.planner != nullptr ? *context.planner : default_planner;
  // A BATCH, and a write with an IF or a USING clause (which the keyword
  // reading cannot carry), are read as execute() reads them, and refused as
  // it refuses them; any other write is read so too where execute() reads
  // it, for the count of its markers.
  std::optional<ParsedWrite> write;
  const bool using_clause = cql::is_write(kind) && cql::find_keyword(text, "USING");
  if (kind == cql::StatementKind::Batch || using_clause || (cql::is_write(kind) && cql::find_keyword(text, "IF"))) {
    HX_ASSIGN_OR_RETURN(write, parse_write(text, kind));
    HX_TRY(check_write(*write));
  } else if (cql::is_write(kind)) {
    if (auto read = parse_write(text, kind)) write = std::move(*read);
  }
  const cql::BatchStatement* batch = write ? std::get_if<cql::BatchStatement>(&*write) : nullptr;
  cql::ParsedQuery parsed;
  QueryPlan plan;
  if (batch != nullptr) {
    HX_ASSIGN_OR_RETURN(plan, batch_figures(*batch, planner));
    parsed = cql::ParsedQuery::make(plan.statement, plan.table, std::string(unicode::trim_white_space(text)));
  } else if (using_clause) {
    // Figured as the same write without its TTL or timestamp, which change
    // no figure; the text kept is the one given.
    HX_ASSIGN_OR_RETURN(parsed, parse_generic_statement(without_using_clause(text)));
    HX_ASSIGN_OR_RETURN(plan, planner.plan(parsed));
    parsed.text = std::string(unicode::trim_white_space(cql::skip_space_and_comments(text)));
  } else {
    HX_ASSIGN_OR_RETURN(parsed, parse_generic_statement(text));
    HX_ASSIGN_OR_RETURN(plan, planner.plan(parsed));
  }

  auto prepared = std::make_shared<PreparedQuery>();
  prepared->query = parsed.text;
  prepared->kind = kind;
  prepared->executor = context.executor;
  const std::uint64_t count = write ? write_markers(*write) : count_text_markers(text);
  for (std::uint64_t i = 0; i < count; ++i) prepared->parameters.push_back(ParameterSlot{i, std::nullopt});
  prepared->parsed = std::move(parsed);
  prepared->plan = std::move(plan);
  return std::shared_ptr<const PreparedQuery>(std::move(prepared));
}

bool is_cache_friendly(QueryPlanType type) {
  return type == QueryPlanType::TableScan || type == QueryPlanType::IndexScan || type == QueryPlanType::PointLookup;
}

}  // namespace hx::query

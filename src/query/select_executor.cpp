#include "query/select_executor.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "cql/select/select_parser.h"
#include "base/ascii_case.h"
#include "engine/data_files.h"
#include "format/values/partition_key_codec.h"
#include "engine/table_reads.h"
#include "schema/schema_registry.h"
#include <shared_mutex>
#include "query/bind_markers.h"
#include "query/cassandra_names.h"
#include "query/arithmetic.h"
#include "query/constant_select.h"
#include "query/constant_terms.h"
#include "query/term_binding.h"
#include "query/field_selection.h"
#include "query/key_lookup.h"
#include "query/typed_literals.h"
#include "query/projection.h"
#include "query/relation_checks.h"
#include "query/restriction_literals.h"
#include "base/cpu_count.h"
#include "base/interrupt.h"
#include "query/row_count.h"
#include "query/parallel_scan.h"
#include "query/row_steps.h"
#include "query/scalar_functions.h"
#include "query/token_partitioner.h"
#include "query/select_fetch.h"
#include "query/select_item_checks.h"
#include "query/select_stream.h"
#include "query/value_ops.h"
#include "types/cassandra_json_text.h"
#include "types/cql_type.h"
#include <cstdint>
#include "cql/select/select_text.h"

namespace hx::query {

namespace {

// The columns whose write times or TTLs an item reads, wherever in it they
// are called: WRITETIME(v), TTL(v), MAXWRITETIME(v), also inside an
// aggregate (MAX(WRITETIME(v))), a function or arithmetic (WRITETIME(v) + 1):
// `add` is called with each, as often as it is called.
template <typename Add>
void for_each_cell_metadata_column(const cql::SelectExpression& item, const Add& add) {
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, cql::WriteTimeTtlCall>) {
          add(node.column);
        } else if constexpr (std::is_same_v<T, cql::FunctionCall>) {
          if (is_max_write_time(node)) add(std::get<cql::ColumnRef>(node.args.front().node).column);
          for (const cql::SelectExpression& arg : node.args) for_each_cell_metadata_column(arg, add);
        } else if constexpr (std::is_same_v<T, cql::AggregateFunction>) {
          for (const cql::SelectExpression& arg : node.args) for_each_cell_metadata_column(arg, add);
        } else if constexpr (std::is_same_v<T, cql::CompositeLiteral>) {
          for (const cql::SelectExpression& part : node.items) for_each_cell_metadata_column(part, add);
        } else if constexpr (std::is_same_v<T, cql::ArithmeticExpression>) {
          for_each_cell_metadata_column(*node.left, add);
          for_each_cell_metadata_column(*node.right, add);
        } else if constexpr (std::is_same_v<T, cql::AliasedExpression>) {
          for_each_cell_metadata_column(*node.expression, add);
        } else if constexpr (std::is_same_v<T, cql::CollectionAccess>) {
          for_each_cell_metadata_column(*node.element, add);
        }
      },
      item.node);
}

bool is_cell_metadata_item(const cql::SelectExpression& item) {
  bool reads = false;
  for_each_cell_metadata_column(item, [&](const std::string&) { reads = true; });
  return reads;
}

bool needs_cell_metadata(const cql::SelectStatement& statement) {
  const std::vector<cql::SelectExpression>* items = nullptr;
  if (const auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list)) items = &list->items;
  if (const auto* list = std::get_if<cql::SelectList::DistinctColumns>(&statement.columns.list)) items = &list->items;
  if (items == nullptr) return false;
  return std::any_of(items->begin(), items->end(), is_cell_metadata_item);
}

// The kind of what a worked-out aggregate argument computes, known from the
// schema and the literals before any row: a field's, a write time's or a
// cast's type, a map's value type for its element, arithmetic's result on
// its operands' kinds (a literal typed as an operand is), the bigint of
// token() and toUnixTimestamp(), the type a blobAs<type> conversion names.
std::optional<Value::Kind> computed_kind(const cql::SelectExpression& expression, const TableSchema& schema) {
  const cql::SelectExpression& e = innermost(expression);
  if (const auto* access = std::get_if<cql::CollectionAccess>(&e.node)) {
    cql::SelectExpression column;
    column.node = access->collection;
    const auto collection = select_item_type(column, &schema);
    if (!collection) return std::nullopt;
    const CqlType* t = collection->get();
    while (t->kind == CqlType::Kind::Frozen && !t->args.empty()) t = &t->args.front();
    if (t->args.empty()) return std::nullopt;
    return literal_kind_for_type(CqlTypeRef(t->kind == CqlType::Kind::Map ? t->args.back() : t->args.front()));
  }
  if (const auto* literal = std::get_if<Value>(&e.node)) {
    if (literal->is_null()) return std::nullopt;
    // 0x reads as no tinyint, of the type all the same.
    if (literal->kind() == Value::Kind::Blob) return Value::Kind::TinyInt;
    return arithmetic_literal(*literal, e.float_text).kind();
  }
  if (const auto* arithmetic = std::get_if<cql::ArithmeticExpression>(&e.node)) {
    const auto right = computed_kind(*arithmetic->right, schema);
    if (!right) return std::nullopt;
    if (arithmetic->op == cql::ArithmeticOperator::Negate) return arithmetic_kind(arithmetic->op, *right, *right);
    const auto left = computed_kind(*arithmetic->left, schema);
    if (!left) return std::nullopt;
    return arithmetic_kind(arithmetic->op, *left, *right);
  }
  if (const auto* call = std::get_if<cql::FunctionCall>(&e.node); call != nullptr && !cast_target(*call)) {
    const std::string name = ascii_lower(call->name);
    if (name == "token" || name == "tounixtimestamp") return Value::Kind::BigInt;
    constexpr std::string_view kFromBlob = "blobas";
    if (name.starts_with(kFromBlob)) {
      if (auto type = parse_cql_type(std::string_view(name).substr(kFromBlob.size()))) {
        return literal_kind_for_type(CqlTypeRef(std::move(*type)));
      }
    }
  }
  const auto type = select_item_type(e, &schema);
  return type ? literal_kind_for_type(*type) : std::nullopt;
}

AggregateArguments aggregate_arguments(const AggregationSpec& spec, const TableSchema* schema) {
  AggregateArguments arguments;
  for (const AggregateSpec& a : spec.aggregates) {
    AggregateArgument argument;
    if (schema != nullptr && a.computed) {
      argument.kind = computed_kind(*a.computed, *schema);
      // A timeuuid a function answers orders as one, as a column's does.
      if (const auto* call = std::get_if<cql::FunctionCall>(&a.computed->node)) {
        if (auto result = native_result_type(call->name); result && result->kind == CqlType::Kind::TimeUuid) {
          argument.type = CqlTypeRef(std::move(*result));
        }
      }
    } else if (schema != nullptr) {
      // A column argument has its column's type, which also orders MIN and MAX.
      if (const ColumnSchema* c = column_named(*schema, a.argument)) argument.type = hx::column_type(*c);
      if (argument.type) argument.kind = literal_kind_for_type(argument.type);
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::string plan_type_of(const SelectPlan& plan, AccessPath path) {
  if (plan.aggregation) return "Aggregation";
  switch (path) {
    case AccessPath::PartitionLookup:
    case AccessPath::MultiPartitionLookup:
    case AccessPath::MetadataPartitionLookup:
    case AccessPath::StreamingPartitionLookup: return "PointLookup";
    case AccessPath::ClusteringSlice: return "RangeScan";
    default: return "TableScan";
  }
}

std::uint64_t or_unbounded(std::uint64_t limit) {
  return limit == 0 ? std::numeric_limits<std::uint64_t>::max() : limit;
}

// The clustering columns of a multi-column relation, (a, b) > (1, 2), in
// the order written; nothing when the comparison is not one.
std::optional<std::vector<std::string>> multi_column_names(const cql::Comparison& comparison) {
  const auto* tuple = std::get_if<cql::CompositeLiteral>(&comparison.left.node);
  if (tuple == nullptr || tuple->kind != cql::CompositeLiteral::Kind::Tuple) return std::nullopt;
  std::vector<std::string> names;
  for (const cql::SelectExpression& item : tuple->items) {
    const auto* column = std::get_if<cql::ColumnRef>(&item.node);
    if (column == nullptr) return std::nullopt;
    names.push_back(column->column);
  }
  return names;
}

const std::vector<cql::SelectExpression>* select_items(const cql::SelectStatement& statement) {
  if (const auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list)) return &list->items;
  if (const auto* list = std::get_if<cql::SelectList::DistinctColumns>(&statement.columns.list)) return &list->items;
  return nullptr;
}

// The first comparison with `op` anywhere in the condition.
const cql::Comparison* find_comparison(const cql::WhereCondition& condition, cql::ComparisonOperator op) {
  return std::visit(
      [&](const auto& node) -> const cql::Comparison* {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, cql::Comparison>) {
          return node.op == op ? &node : nullptr;
        } else if constexpr (std::is_same_v<T, cql::AndCondition> || std::is_same_v<T, cql::OrCondition>) {
          for (const cql::WhereCondition& term : node.terms) {
            if (const auto* found = find_comparison(term, op)) return found;
          }
          return nullptr;
        } else {
          return find_comparison(*node.inner, op);
        }
      },
      condition.node);
}

// The comparisons joined by AND at the top of a condition.
std::vector<const cql::WhereCondition*> top_level_terms(const cql::WhereCondition& condition) {
  std::vector<const cql::WhereCondition*> out;
  if (const auto* conjunction = std::get_if<cql::AndCondition>(&condition.node)) {
    for (const cql::WhereCondition& term : conjunction->terms) out.push_back(&term);
  } else {
    out.push_back(&condition);
  }
  return out;
}

// A literal, or a bind marker standing for one, at any depth of a
// collection, tuple or user-type literal.
bool is_constant(const cql::SelectExpression& e) {
  if (std::holds_alternative<Value>(e.node) || std::holds_alternative<cql::BindMarker>(e.node)) return true;
  const auto* literal = std::get_if<cql::CompositeLiteral>(&e.node);
  return literal != nullptr && std::all_of(literal->items.begin(), literal->items.end(), is_constant);
}

// column OP literal where the literal is a collection, tuple or user type
// (which the optimizer leaves to the filter), as the restriction it makes
// on the column; the values are not kept. An IN list may hold bind markers
// beside such literals (b IN (?, [1, 2])): a marker stands for a value of
// the column, which a run is given, and the list restricts the column as a
// list of literals does.
std::optional<PushedRestriction> composite_literal_relation(const cql::Comparison& comparison) {
  const auto* column = std::get_if<cql::ColumnRef>(&comparison.left.node);
  if (column == nullptr || column->table) return std::nullopt;
  PushedRestriction out;
  out.target = column->column;
  auto composite = [](const cql::SelectExpression& e) {
    return std::holds_alternative<cql::CompositeLiteral>(e.node) && is_constant(e);
  };
  auto bound_later = [](const cql::SelectExpression& e) {
    return cql::any_expression(e, [](const cql::SelectExpression& x) {
      return std::holds_alternative<cql::BindMarker>(x.node);
    });
  };
  if (const auto* single = std::get_if<cql::ComparisonOperand::Single>(&comparison.right.operand)) {
    if (!composite(single->value)) return std::nullopt;
    switch (comparison.op) {
      case cql::ComparisonOperator::Equal: out.op = RestrictionOp::Equal; break;
      case cql::ComparisonOperator::LessThan: out.op = RestrictionOp::LessThan; break;
      case cql::ComparisonOperator::LessThanOrEqual: out.op = RestrictionOp::LessThanOrEqual; break;
      case cql::ComparisonOperator::GreaterThan: out.op = RestrictionOp::GreaterThan; break;
      case cql::ComparisonOperator::GreaterThanOrEqual: out.op = RestrictionOp::GreaterThanOrEqual; break;
      default: return std::nullopt;
    }
    out.values.push_back(Value::null());
    return out;
  }
  const auto* list = std::get_if<cql::ComparisonOperand::List>(&comparison.right.operand);
  if (list == nullptr || comparison.op != cql::ComparisonOperator::In || list->items.empty()) return std::nullopt;
  // A list of markers alone the optimizer restricts the column by.
  if (!std::any_of(list->items.begin(), list->items.end(), composite) ||
      !std::all_of(list->items.begin(), list->items.end(),
                   [&](const cql::SelectExpression& e) { return composite(e) || bound_later(e); })) {
    return std::nullopt;
  }
  out.op = RestrictionOp::In;
  out.values.assign(list->items.size(), Value::null());
  return out;
}

// Partition key columns that = or IN fix by collection, tuple, user-type or
// vector literals, which no restriction carries (the filter compares them):
// where = and IN so fix every key column, the scan gets a restriction of
// their values as the column's type reads them, so that the read looks
// those partitions up by their serialised keys, as Cassandra reads them,
// rather than scanning the table and matching keys by the type's order. A
// part of the key restricted alone is a filter, which the type's order
// decides, as it is left; so are literals of another type.
void push_literal_key_restrictions(SelectPlan& plan, const TableSchema& schema) {
  if (!plan.statement.where_clause) return;
  ScanStep* scan = nullptr;
  for (SelectPlanStep& step : plan.steps) {
    if (scan == nullptr) scan = std::get_if<ScanStep>(&step);
  }
  if (scan == nullptr) return;
  // The columns a restriction of the scan names, made on the first key
  // column compared with a composite literal.
  std::optional<std::unordered_set<std::string>> restricted;
  std::vector<PushedRestriction> pushed;
  for (const cql::WhereCondition* term : top_level_terms(*plan.statement.where_clause)) {
    const auto* comparison = std::get_if<cql::Comparison>(&term->node);
    if (comparison == nullptr) continue;
    auto relation = composite_literal_relation(*comparison);
    if (!relation || (relation->op != RestrictionOp::Equal && relation->op != RestrictionOp::In)) continue;
    const KeyColumn* key = partition_key_named(schema, relation->target);
    const CqlTypeRef type = key != nullptr ? hx::column_type(*key) : CqlTypeRef{};
    if (!type) continue;
    if (!restricted) {
      restricted.emplace();
      for (const PushedRestriction& r : scan->restrictions) {
        if (!r.token_columns) restricted->insert(r.target);
      }
    }
    if (restricted->contains(relation->target)) continue;
    std::vector<const cql::SelectExpression*> literals;
    if (const auto* single = std::get_if<cql::ComparisonOperand::Single>(&comparison->right.operand)) {
      literals.push_back(&single->value);
    } else {
      for (const auto& item : std::get<cql::ComparisonOperand::List>(comparison->right.operand).items) {
        literals.push_back(&item);
      }
    }
    relation->values.clear();
    for (const cql::SelectExpression* literal : literals) {
      // The literal as a value of the type (a set's elements and a map's
      // keys settled in their order, each once), which makes a key.
      auto value = typed_collection_literal(*literal, *type);
      if (!value || !encode_key_value(*type, *value)) break;
      relation->values.push_back(std::move(*value));
    }
    if (relation->values.size() != literals.size()) continue;
    if (type_decides_order(*type)) relation->type = type;
    restricted->insert(relation->target);
    pushed.push_back(std::move(*relation));
  }
  if (pushed.empty()) return;
  std::unordered_set<std::string_view> fixed;
  for (const PushedRestriction& r : scan->restrictions) {
    if (!r.token_columns && (r.op == RestrictionOp::Equal || r.op == RestrictionOp::In)) fixed.insert(r.target);
  }
  for (const PushedRestriction& r : pushed) fixed.insert(r.target);
  const bool whole_key = std::all_of(schema.partition_keys.begin(), schema.partition_keys.end(),
                                     [&](const KeyColumn& k) { return fixed.contains(k.name); });
  if (!whole_key) return;
  for (PushedRestriction& r : pushed) scan->restrictions.push_back(std::move(r));
}

// Cassandra selects elements and slices of sets and maps only, anywhere in
// an item (inside a call, an operation, an aggregate or a literal too).
template <typename TypeOf>
Status check_element_selections(const cql::SelectExpression& expression, const TypeOf& column_type) {
  const auto* access = std::get_if<cql::CollectionAccess>(&expression.node);
  const auto* slice = std::get_if<cql::CollectionSlice>(&expression.node);
  if (access != nullptr || slice != nullptr) {
    const std::string& column = access != nullptr ? access->collection.column : slice->collection.column;
    if (auto type = column_type(column)) {
      const CqlType* t = &*type;
      while (t->kind == CqlType::Kind::Frozen && !t->args.empty()) t = &t->args[0];
      const std::string_view selection = access != nullptr ? "Element" : "Slice";
      if (t->kind != CqlType::Kind::List && t->kind != CqlType::Kind::Set && t->kind != CqlType::Kind::Map) {
        return fail(Error::query_execution(
            access != nullptr
                ? fmt::format("Invalid element selection: {} is of type {} is not a collection", column,
                              cql_type_message_text(*type))
                : fmt::format("Invalid slice selection: {} of type {} is not a collection", column,
                              cql_type_message_text(*type))));
      }
      if (t->kind == CqlType::Kind::List) {
        return fail(Error::query_execution(
            fmt::format("{} selection is only allowed on sets and maps, but {} is a list", selection, column)));
      }
    }
  }
  Status status;
  cql::for_each_child(expression, [&](const cql::SelectExpression& child) {
    status = check_element_selections(child, column_type);
    return status.has_value();
  });
  return status;
}

// token()'s arguments are the partition key's columns in their order: a
// column of a type the key column's cannot hold is refused.
Status check_token_argument_types(const cql::FunctionCall& call, const TableSchema& schema) {
  if (call.args.size() != schema.partition_keys.size()) return {};
  std::vector<KeyColumn> keys = schema.partition_keys;
  std::stable_sort(keys.begin(), keys.end(), [](const KeyColumn& a, const KeyColumn& b) { return a.position < b.position; });
  auto is_native = [](const CqlTypeRef& t) {
    using C = CqlType::Kind;
    return t && t->kind != C::List && t->kind != C::Set && t->kind != C::Map && t->kind != C::Tuple &&
           t->kind != C::Udt && t->kind != C::Frozen && t->kind != C::Custom && t->kind != C::UdtName;
  };
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    const auto* column = std::get_if<cql::ColumnRef>(&call.args[i].node);
    if (column == nullptr || column->table) continue;
    const ColumnSchema* known = column_named(schema, column->column);
    if (known == nullptr) continue;
    const CqlTypeRef from = hx::column_type(*known);
    const CqlTypeRef to = hx::column_type(keys[i]);
    if (!is_native(from) || !is_native(to) || value_compatible(to->kind, from->kind)) continue;
    return fail(Error::query_execution(fmt::format(
        "Type error: {} cannot be passed as argument {} of function system.token of type {}", column->column, i,
        keys[i].data_type)));
  }
  return {};
}

Status check_token_arguments(const cql::SelectExpression& expression, const TableSchema& schema) {
  return std::visit(
      [&](const auto& node) -> Status {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, cql::FunctionCall>) {
          if (is_token_function(node.name) && node.args.size() != schema.partition_keys.size()) {
            return fail(Error::query_execution(
                fmt::format("Invalid number of arguments in call to function system.token: {} required but {} provided",
                            schema.partition_keys.size(), node.args.size())));
          }
          if (is_token_function(node.name)) HX_TRY(check_token_argument_types(node, schema));
          for (const cql::SelectExpression& arg : node.args) HX_TRY(check_token_arguments(arg, schema));
          return {};
        } else if constexpr (std::is_same_v<T, cql::AliasedExpression>) {
          return check_token_arguments(*node.expression, schema);
        } else if constexpr (std::is_same_v<T, cql::ArithmeticExpression>) {
          HX_TRY(check_token_arguments(*node.left, schema));
          return check_token_arguments(*node.right, schema);
        } else {
          return {};
        }
      },
      expression.node);
}

// Whether a partition key column is restricted by IN of other than one
// value (IN of one is =, IN () is still an IN): Cassandra then orders the
// rows of the partitions once they are read.
bool partition_key_in_several(const cql::SelectStatement& statement, const TableSchema& schema) {
  if (!statement.where_clause) return false;
  for (const cql::WhereCondition* term : top_level_terms(*statement.where_clause)) {
    const auto* comparison = std::get_if<cql::Comparison>(&term->node);
    if (comparison == nullptr || comparison->op != cql::ComparisonOperator::In || comparison->multi_column) continue;
    const auto* column = std::get_if<cql::ColumnRef>(&comparison->left.node);
    if (column == nullptr || column->table || !is_partition_key_name(schema, column->column)) continue;
    // IN ? stands for a list of any length.
    const auto* list = std::get_if<cql::ComparisonOperand::List>(&comparison->right.operand);
    if (list == nullptr || list->items.size() != 1) return true;
  }
  return false;
}

// Whether `name` is one of the partition key's columns.
bool is_partition_key_of(const TableSchema& schema, std::string_view name) {
  return is_partition_key_name(schema, name);
}

// Whether = or IN fixes every partition key column, by literals of any kind
// (a collection, tuple or vector literal too).
bool partition_keys_fixed(const SelectPlan& plan, const TableSchema& schema) {
  std::unordered_set<std::string> fixed;
  auto note = [&](const PushedRestriction& r) {
    if (!r.token_columns && (r.op == RestrictionOp::Equal || r.op == RestrictionOp::In)) fixed.insert(r.target);
  };
  for (const PushedRestriction& r : plan.restrictions) note(r);
  if (plan.statement.where_clause) {
    for (const cql::WhereCondition* term : top_level_terms(*plan.statement.where_clause)) {
      const auto* comparison = std::get_if<cql::Comparison>(&term->node);
      if (comparison == nullptr) continue;
      if (auto relation = composite_literal_relation(*comparison)) note(*relation);
    }
  }
  return std::all_of(schema.partition_keys.begin(), schema.partition_keys.end(),
                     [&](const KeyColumn& k) { return fixed.contains(k.name); });
}

// Whether the statement is a SELECT DISTINCT: of a list of items, of *, or
// of items holding an aggregate, which the plan reads one row a partition
// for and aggregates as a plain list.
bool is_select_distinct(const SelectPlan& plan) {
  const auto& list = plan.statement.columns.list;
  if (const auto* all = std::get_if<cql::SelectList::All>(&list)) return all->distinct;
  return plan.distinct_aggregates || std::holds_alternative<cql::SelectList::DistinctColumns>(list);
}

// The columns a SELECT DISTINCT's selection reads, as Cassandra collects
// them to check it: every column an item reads, as an argument of a
// function, a cast or an aggregate too (token(pk), CAST(pk AS text),
// COUNT(pk), WRITETIME(st), u.f reads u), each once, in the order first
// read; COUNT(*) reads none. For DISTINCT *, the first column of the
// table's that is neither a partition key nor a static column in
// Cassandra's order (the first clustering column, else the first regular
// column by name), then the partition key.
std::vector<std::string> distinct_selection_columns(const SelectPlan& plan, const TableSchema& schema) {
  const cql::SelectStatement& statement = plan.statement;
  std::vector<std::string> names;
  std::unordered_set<std::string> added;
  auto add = [&](const std::string& name) {
    if (added.insert(name).second) names.push_back(name);
  };
  if (std::holds_alternative<cql::SelectList::All>(statement.columns.list)) {
    if (!schema.clustering_keys.empty()) {
      const auto first = std::min_element(
          schema.clustering_keys.begin(), schema.clustering_keys.end(),
          [](const ClusteringColumn& a, const ClusteringColumn& b) { return a.position < b.position; });
      add(first->name);
    } else {
      const ColumnSchema* first = nullptr;
      for (const ColumnSchema& c : schema.columns) {
        if (c.is_static || is_partition_key_of(schema, c.name)) continue;
        if (first == nullptr || c.name < first->name) first = &c;
      }
      if (first != nullptr) add(first->name);
    }
    for (const KeyColumn& k : schema.partition_keys) add(k.name);
    return names;
  }
  if (const auto* items = select_items(statement)) {
    for (const cql::SelectExpression& item : *items) {
      for (const cql::ColumnRef& r : expression_columns(item)) {
        // A field u.x reads the column u; COUNT(*)'s star reads none.
        const std::string& name = r.table && !names_table(r, statement.from) ? *r.table : r.column;
        if (name != "*") add(name);
      }
    }
  }
  return names;
}

// What Cassandra refuses of a SELECT DISTINCT's selection once its
// restrictions are built: PER PARTITION LIMIT, a column read other than the
// partition key and static columns (the columns ordered by among them where
// the partition key is in an IN list), and, over a range of partitions, a
// partition key column the selection does not read.
Status check_distinct_selection(const SelectPlan& plan, const TableSchema& schema) {
  const cql::SelectStatement& statement = plan.statement;
  if (!is_select_distinct(plan)) return {};
  // SELECT DISTINCT reads a partition's key and static row only.
  auto check_distinct_column = [&](std::string_view name) -> Status {
    const ColumnSchema* known = column_named(schema, name);
    if (known == nullptr || known->is_static || is_partition_key_of(schema, name)) return {};
    return fail(Error::query_execution(fmt::format(
        "SELECT DISTINCT queries must only request partition key columns and/or static columns (not {})", name)));
  };
  if (statement.per_partition_limit) {
    return fail(Error::query_execution("PER PARTITION LIMIT is not allowed with SELECT DISTINCT queries"));
  }
  const std::vector<std::string> columns = distinct_selection_columns(plan, schema);
  for (const std::string& name : columns) HX_TRY(check_distinct_column(name));
  // Rows of an IN list's partitions are ordered once read: the ordered
  // columns join the selection before it is checked, as Cassandra adds
  // them.
  if (statement.order_by && partition_key_in_several(statement, schema)) {
    for (const cql::OrderByItem& item : *statement.order_by) {
      const auto* column = std::get_if<cql::ColumnRef>(&item.expression.node);
      if (column != nullptr && !column->table) HX_TRY(check_distinct_column(column->column));
    }
  }
  // Only a read over a range of partitions must read every key column; the
  // first left out, in key order, is named.
  if (partition_keys_fixed(plan, schema)) return {};
  const std::unordered_set<std::string_view> selected(columns.begin(), columns.end());
  for (const KeyColumn& k : sort_key_columns_by_position(schema.partition_keys)) {
    if (selected.contains(k.name)) continue;
    return fail(Error::query_execution(
        fmt::format("SELECT DISTINCT queries must request all the partition key columns (missing {})", k.name)));
  }
  return {};
}

// Whether a refusal of the WHERE clause may come before a SELECT DISTINCT's
// selection is checked: Cassandra refuses a read that must filter without
// ALLOW FILTERING as it builds its restrictions, and a DISTINCT restricted
// by other than the partition key and static columns first among the
// DISTINCT checks. Those refusals are made further on; the selection is
// checked again after them.
bool distinct_waits_for_where(const SelectPlan& plan, const TableSchema& schema,
                              const std::vector<cql::ColumnRef>& where_columns) {
  // A restricted static column is refused only without ALLOW FILTERING.
  const bool other_columns = std::any_of(where_columns.begin(), where_columns.end(), [&](const cql::ColumnRef& r) {
    if ((r.table && !names_table(r, plan.statement.from)) || is_partition_key_of(schema, r.column)) return false;
    const ColumnSchema* column = column_named(schema, r.column);
    return !plan.statement.allow_filtering || column == nullptr || !column->is_static;
  });
  const bool key_restricted = std::any_of(plan.restrictions.begin(), plan.restrictions.end(),
                                          [&](const PushedRestriction& r) {
                                            return !r.token_columns && is_partition_key_of(schema, r.target);
                                          });
  return other_columns ||
         (!plan.statement.allow_filtering && key_restricted && !partition_keys_fixed(plan, schema));
}

// Refusals of the statement's shape that Cassandra makes once the table is
// known: those of a SELECT DISTINCT's selection (check_distinct_selection,
// unless a refusal of the WHERE clause may come first), PER PARTITION LIMIT
// with a plain aggregate, nested aggregates, multi-column relations on the
// partition key or of the wrong arity or with a null, null map keys and
// CONTAINS on the key.
Status check_statement_shape(const SelectPlan& plan, const TableSchema& schema,
                             const std::vector<cql::ColumnRef>& where_columns) {
  const cql::SelectStatement& statement = plan.statement;
  auto is_partition_key = [&](std::string_view name) { return is_partition_key_of(schema, name); };
  if (!distinct_waits_for_where(plan, schema, where_columns)) HX_TRY(check_distinct_selection(plan, schema));
  if (const auto* items = select_items(statement)) {
    for (const cql::SelectExpression& item : *items) {
      const cql::SelectExpression* e = &item;
      if (const auto* aliased = std::get_if<cql::AliasedExpression>(&e->node)) e = &*aliased->expression;
      const auto* aggregate = std::get_if<cql::AggregateFunction>(&e->node);
      if (aggregate == nullptr) continue;
      for (const cql::SelectExpression& arg : aggregate->args) {
        if (std::holds_alternative<cql::AggregateFunction>(arg.node)) {
          return fail(Error::query_execution("aggregate functions cannot be used as arguments of aggregate functions"));
        }
      }
    }
  }
  if (plan.aggregation && !statement.group_by && statement.per_partition_limit) {
    return fail(Error::query_execution("PER PARTITION LIMIT is not allowed with aggregate queries."));
  }
  if (statement.group_by) {
    std::size_t grouped_keys = 0;
    for (const cql::ColumnRef& g : *statement.group_by) grouped_keys += is_partition_key(g.column) ? 1 : 0;
    std::unordered_set<std::string_view> grouped_or_fixed;
    for (const cql::ColumnRef& g : *statement.group_by) grouped_or_fixed.insert(g.column);
    for (const PushedRestriction& r : plan.restrictions) {
      if (!r.token_columns && r.op == RestrictionOp::Equal) grouped_or_fixed.insert(r.target);
    }
    const bool partial = std::any_of(schema.partition_keys.begin(), schema.partition_keys.end(),
                                     [&](const KeyColumn& k) { return !grouped_or_fixed.contains(k.name); });
    if (grouped_keys > 0 && partial) {
      return fail(Error::query_execution("Group by is not supported on only a part of the partition key"));
    }
  }
  if (!statement.where_clause) return {};
  for (const cql::WhereCondition* term : top_level_terms(*statement.where_clause)) {
    const auto* comparison = std::get_if<cql::Comparison>(&term->node);
    if (comparison == nullptr) continue;
    if (auto names = multi_column_names(*comparison)) {
      // (The order of its columns was checked with the relation.)
      for (const std::string& name : *names) {
        if (is_partition_key(name)) {
          return fail(Error::query_execution(fmt::format(
              "Multi-column relations can only be applied to clustering columns but was applied to: {}", name)));
        }
      }
      // (A null among the values is refused once the statement has passed
      // its checks, check_relation_values.)
      auto check_tuple = [&](const cql::SelectExpression& value) -> Status {
        const auto* tuple = std::get_if<cql::CompositeLiteral>(&value.node);
        if (tuple == nullptr || tuple->kind != cql::CompositeLiteral::Kind::Tuple) return {};
        if (tuple->items.size() != names->size()) {
          return fail(Error::query_execution(fmt::format("Expected {} elements in value tuple, but got {}",
                                                         names->size(), tuple->items.size())));
        }
        return {};
      };
      if (const auto* single = std::get_if<cql::ComparisonOperand::Single>(&comparison->right.operand)) {
        HX_TRY(check_tuple(single->value));
      } else if (const auto* list = std::get_if<cql::ComparisonOperand::List>(&comparison->right.operand)) {
        for (const cql::SelectExpression& item : list->items) HX_TRY(check_tuple(item));
      }
      continue;
    }
    if (const auto* column = std::get_if<cql::ColumnRef>(&comparison->left.node);
        column != nullptr && comparison->multi_column && is_partition_key(column->column)) {
      return fail(Error::query_execution(fmt::format(
          "Multi-column relations can only be applied to clustering columns but was applied to: {}", column->column)));
    }
    if (const auto* column = std::get_if<cql::ColumnRef>(&comparison->left.node);
        column != nullptr && is_partition_key(column->column) && !statement.allow_filtering &&
        (comparison->op == cql::ComparisonOperator::Contains || comparison->op == cql::ComparisonOperator::ContainsKey)) {
      return fail(Error::query_execution(
          "Cannot execute this query as it might involve data filtering and thus may have unpredictable performance. "
          "If you want to execute this query despite the performance unpredictability, use ALLOW FILTERING"));
    }
  }
  (void)where_columns;
  return {};
}

// What Cassandra refuses once the table is known: columns it does not
// have, WRITETIME or TTL of a key column, a WHERE clause that filters rows
// without ALLOW FILTERING, key restrictions that skip a clustering column,
// and an ORDER BY that is not a clustering prefix of fixed partitions.
// A single-column partition key cannot be the empty value.
Status check_key_not_empty(const cql::SelectStatement& statement, const TableSchema& schema) {
  if (schema.partition_keys.size() != 1 || !statement.where_clause) return {};
  auto empty = [](const cql::SelectExpression& v) {
    const auto* literal = std::get_if<Value>(&v.node);
    return literal != nullptr &&
           (literal->kind() == Value::Kind::Empty ||
            (literal->kind() == Value::Kind::Blob && literal->get<Value::Kind::Blob>().empty()) ||
            (literal->kind() == Value::Kind::Text && literal->get<Value::Kind::Text>().empty()));
  };
  auto check = [&](const cql::WhereCondition& term) -> Status {
    const auto* comparison = std::get_if<cql::Comparison>(&term.node);
    if (comparison == nullptr) return {};
    const auto* column = std::get_if<cql::ColumnRef>(&comparison->left.node);
    if (column == nullptr || column->column != schema.partition_keys.front().name) return {};
    bool found = false;
    if (const auto* single = std::get_if<cql::ComparisonOperand::Single>(&comparison->right.operand)) {
      found = comparison->op == cql::ComparisonOperator::Equal && empty(single->value);
    } else if (const auto* list = std::get_if<cql::ComparisonOperand::List>(&comparison->right.operand)) {
      found = std::any_of(list->items.begin(), list->items.end(), empty);
    }
    if (found) return fail(Error::query_execution("Key may not be empty"));
    return {};
  };
  // Runs on every SELECT: the top-level terms are walked in place.
  if (const auto* conjunction = std::get_if<cql::AndCondition>(&statement.where_clause->node)) {
    for (const cql::WhereCondition& term : conjunction->terms) HX_TRY(check(term));
    return {};
  }
  return check(*statement.where_clause);
}

// The type of a column of the schema, if it has one.
std::optional<CqlType> schema_column_type(const TableSchema& schema, std::string_view name) {
  if (const ColumnSchema* c = column_named(schema, name)) {
    if (const CqlTypeRef type = hx::column_type(*c)) return *type;
  }
  return std::nullopt;
}

}  // namespace

Status check_named_columns(const cql::SelectStatement& statement, const TableSchema& schema) {
  auto known = [&](std::string_view name) { return column_named(schema, name) != nullptr; };
  std::vector<cql::ColumnRef> refs;
  if (const auto* items = select_items(statement)) {
    for (const cql::SelectExpression& item : *items) {
      for (cql::ColumnRef& r : expression_columns(item)) refs.push_back(std::move(r));
    }
  }
  HX_TRY(check_select_items(statement, schema));
  const std::vector<cql::ColumnRef> where_columns =
      statement.where_clause ? condition_columns(*statement.where_clause) : std::vector<cql::ColumnRef>{};
  std::vector<cql::ColumnRef> order_refs;
  if (statement.order_by) {
    for (const cql::OrderByItem& item : *statement.order_by) {
      for (cql::ColumnRef& r : expression_columns(item.expression)) order_refs.push_back(std::move(r));
    }
  }
  for (const std::vector<cql::ColumnRef>* list : {&std::as_const(refs), &where_columns, &std::as_const(order_refs)}) {
    for (const cql::ColumnRef& r : *list) {
      if (!r.table && r.column != "*" && !known(r.column)) {
        return fail(Error::query_execution(
            fmt::format("Undefined column name {} in table {}.{}", r.column, schema.keyspace, schema.table)));
      }
    }
  }

  HX_TRY(check_field_selections(refs, statement.from, schema));

  if (const auto* items = select_items(statement)) {
    const auto column_type = [&](std::string_view name) { return schema_column_type(schema, name); };
    for (const cql::SelectExpression& item : *items) {
      HX_TRY(check_element_selections(item, column_type));
    }
  }
  return {};
}

namespace {

// Whether the select list reads static columns and no column but them and
// the partition key's: Cassandra then reads each partition's static row
// alone, which leaves a clustering restriction nothing to restrict.
bool selects_only_static_columns(const cql::SelectStatement& statement, const TableSchema& schema) {
  const auto* items = select_items(statement);
  if (items == nullptr) return false;
  bool any_static = false;
  for (const cql::SelectExpression& item : *items) {
    for (const cql::ColumnRef& r : expression_columns(item)) {
      // A field u.x reads the column u.
      const std::string& name = r.table && !names_table(r, statement.from) ? *r.table : r.column;
      const ColumnSchema* column = column_named(schema, name);
      if (column == nullptr) continue;  // COUNT(*)'s star
      if (column->is_static) {
        any_static = true;
      } else if (!is_partition_key_name(schema, name)) {
        return false;
      }
    }
  }
  return any_static;
}

// Cassandra's checks of the ORDER BY of a read whose partitions are fixed,
// in its order: each ordered column in turn is a clustering column, and each
// clustering column before it that is not ordered is fixed by =; then all
// the ordered columns go one way, as stored or reversed. `clustering` holds
// how each clustering column is restricted.
Status check_ordering(const std::vector<cql::OrderByItem>& items, const TableSchema& schema,
                      const std::vector<std::optional<RestrictionOp>>& clustering) {
  const auto not_in_order = [] {
    return fail(Error::query_execution(
        "Order by currently only supports the ordering of columns following their declared order in the PRIMARY "
        "KEY"));
  };
  std::vector<std::optional<bool>> reversed(schema.clustering_keys.size());
  std::size_t next = 0;
  for (const cql::OrderByItem& item : items) {
    const auto* column = std::get_if<cql::ColumnRef>(&item.expression.node);
    if (column == nullptr) return not_in_order();
    const ClusteringColumn* at = clustering_column_named(schema, column->column);
    if (at == nullptr) {
      return fail(Error::query_execution(fmt::format(
          "Order by is currently only supported on the clustered columns of the PRIMARY KEY, got {}", column->column)));
    }
    const auto index = static_cast<std::size_t>(at - schema.clustering_keys.data());
    // A column ordered before one already passed runs past the last column
    // (where Cassandra fails outright): refused as out of order.
    while (next != index) {
      if (next >= clustering.size() || clustering[next] != RestrictionOp::Equal) return not_in_order();
      ++next;
    }
    ++next;
    reversed[index] = item.descending != (at->order == ClusteringOrder::Desc);
  }
  std::optional<bool> direction;
  for (const std::optional<bool>& r : reversed) {
    if (!r) continue;
    if (direction && *direction != *r) return fail(Error::query_execution("Unsupported order by relation"));
    direction = r;
  }
  return {};
}

Status check_against_schema(const SelectPlan& plan, const TableSchema& schema) {
  const cql::SelectStatement& statement = plan.statement;
  auto is_partition_key = [&](std::string_view name) { return is_partition_key_name(schema, name); };
  auto clustering_index = [&](std::string_view name) -> std::optional<size_t> {
    const ClusteringColumn* column = clustering_column_named(schema, name);
    if (column == nullptr) return std::nullopt;
    return static_cast<size_t>(column - schema.clustering_keys.data());
  };

  HX_TRY(check_named_columns(statement, schema));
  // The WHERE clause's columns are listed once: the checks below read them
  // again.
  const std::vector<cql::ColumnRef> where_columns =
      statement.where_clause ? condition_columns(*statement.where_clause) : std::vector<cql::ColumnRef>{};
  // Each relation on its own, then merged with those before it; a string
  // compared with a number is refused there, as Cassandra types every
  // literal by the column it meets.
  if (statement.where_clause) HX_TRY(check_relations(*statement.where_clause, schema, statement.allow_filtering));
  // A non-frozen user type is stored field by field and compared by none
  // (the columns the relations of the top conjunction restrict were
  // checked with them).
  for (const cql::ColumnRef& r : where_columns) {
    if (!r.table) HX_TRY(check_not_frozen_udt(r.column, schema));
  }
  // The select list's literals are typed once the restrictions are built,
  // as Cassandra makes the statement's selectors.
  if (const auto* items = select_items(statement)) HX_TRY(check_ascii_literal_arguments(*items));

  HX_TRY(check_statement_shape(plan, schema, where_columns));
  // A token() restriction names the whole partition key, in order.
  for (const PushedRestriction& r : plan.restrictions) {
    if (!r.token_columns) continue;
    std::vector<std::string> keys;
    for (const KeyColumn& k : schema.partition_keys) keys.push_back(k.name);
    std::vector<std::string> sorted = keys;
    std::vector<std::string> named = *r.token_columns;
    std::sort(sorted.begin(), sorted.end());
    std::sort(named.begin(), named.end());
    if (sorted != named) {
      return fail(Error::query_execution(
          "The token() function must be applied to all partition key components or none of them"));
    }
  }
  // Key columns compared with collection, tuple or user-type literals
  // restrict as the pushed restrictions do; rows are matched by the filter.
  // The plan's own restrictions are copied only when there are such.
  std::vector<PushedRestriction> with_composites;
  bool composites = false;
  if (statement.where_clause) {
    for (const cql::WhereCondition* term : top_level_terms(*statement.where_clause)) {
      const auto* comparison = std::get_if<cql::Comparison>(&term->node);
      if (comparison == nullptr) continue;
      auto relation = composite_literal_relation(*comparison);
      // k IN () names no key at all, and reads nothing: a key restriction.
      if (const auto* list = std::get_if<cql::ComparisonOperand::List>(&comparison->right.operand);
          !relation && comparison->op == cql::ComparisonOperator::In && list != nullptr && list->items.empty()) {
        if (const auto* column = std::get_if<cql::ColumnRef>(&comparison->left.node)) {
          relation = PushedRestriction{column->column, {}, std::nullopt, RestrictionOp::In};
        } else if (auto names = multi_column_names(*comparison); names && !names->empty()) {
          relation = PushedRestriction{names->front(), {}, std::nullopt, RestrictionOp::In};
        }
      }
      if (!relation || (!is_partition_key(relation->target) && !clustering_index(relation->target))) continue;
      if (!composites) with_composites = plan.restrictions;
      composites = true;
      with_composites.push_back(std::move(*relation));
    }
  }
  const std::vector<PushedRestriction>& restrictions = composites ? with_composites : plan.restrictions;
  const bool restricts_clustering = std::any_of(where_columns.begin(), where_columns.end(), [&](const cql::ColumnRef& r) {
    return (!r.table || names_table(r, statement.from)) && clustering_index(r.column);
  });
  if (restricts_clustering && selects_only_static_columns(statement, schema)) {
    return fail(Error::query_execution("Cannot restrict clustering columns when selecting only static columns"));
  }
  // GROUP BY follows the primary key in its declared order; a column fixed
  // by = may be left out.
  if (statement.group_by) {
    std::vector<std::string> key_order;
    std::vector<KeyColumn> keys = schema.partition_keys;
    std::stable_sort(keys.begin(), keys.end(), [](const KeyColumn& a, const KeyColumn& b) { return a.position < b.position; });
    for (const KeyColumn& k : keys) key_order.push_back(k.name);
    for (const auto& c : schema.clustering_keys_by_position()) key_order.push_back(c.get().name);
    std::unordered_set<std::string_view> equal_restricted;
    for (const PushedRestriction& r : restrictions) {
      if (!r.token_columns && r.op == RestrictionOp::Equal) equal_restricted.insert(r.target);
    }
    auto fixed = [&](const std::string& name) { return equal_restricted.contains(name); };
    const std::vector<cql::ColumnRef>& grouped = *statement.group_by;
    std::size_t next = 0;
    for (const std::string& name : key_order) {
      if (next == grouped.size()) break;
      if (grouped[next].column == name) {
        ++next;
      } else if (!fixed(name)) {
        break;
      }
    }
    if (next < grouped.size()) {
      const std::string& name = grouped[next].column;
      if (std::find(key_order.begin(), key_order.end(), name) == key_order.end()) {
        return fail(Error::query_execution(
            fmt::format("Group by is currently only supported on the columns of the PRIMARY KEY, got {}", name)));
      }
      return fail(Error::query_execution(
          "Group by currently only support groups of columns following their declared order in the PRIMARY KEY"));
    }
    // SELECT DISTINCT reads one row a partition: there is nothing to group
    // within it.
    const bool on_clustering = std::any_of(grouped.begin(), grouped.end(), [&](const cql::ColumnRef& g) {
      return clustering_column_named(schema, g.column) != nullptr;
    });
    if (on_clustering && is_select_distinct(plan)) {
      return fail(Error::query_execution("Grouping on clustering columns is not allowed for SELECT DISTINCT queries"));
    }
  }
  // A field of a user type is no relation: CQL's grammar has none.
  for (const cql::ColumnRef& r : where_columns) {
    if (r.table && !names_table(r, statement.from)) {
      return fail(Error::cql_parse(fmt::format("no viable alternative at input '.' ({}.{} in a WHERE relation)",
                                               *r.table, r.column)));
    }
  }
  // token() takes exactly the partition key's columns, wherever it is called.
  if (const auto* items = select_items(statement)) {
    for (const cql::SelectExpression& item : *items) HX_TRY(check_token_arguments(item, schema));
  }
  if (statement.limit && *statement.limit == 0) {
    return fail(Error::query_execution("LIMIT must be strictly positive"));
  }
  // != under OR or NOT (the relations of the top conjunction were checked
  // one by one).
  if (statement.where_clause) {
    if (const auto* ne = find_comparison(*statement.where_clause, cql::ComparisonOperator::NotEqual)) {
      return fail(Error::query_execution(fmt::format("Unsupported \"!=\" relation: {}", relation_text(*ne))));
    }
  }

  // Which key columns the pushed restrictions fix.
  bool filtering = false;
  std::vector<std::optional<RestrictionOp>> clustering(schema.clustering_keys.size());
  size_t fixed_keys = 0;
  bool key_restricted = false;
  {
    // How the restrictions on each column restrict it: by = or IN, by
    // anything else.
    struct KeyUse {
      bool fixed = false;
      bool other = false;
    };
    std::unordered_map<std::string_view, KeyUse> uses;
    for (const PushedRestriction& r : restrictions) {
      if (r.token_columns) continue;
      KeyUse& use = uses[r.target];
      (r.op == RestrictionOp::Equal || r.op == RestrictionOp::In ? use.fixed : use.other) = true;
    }
    for (const KeyColumn& k : schema.partition_keys) {
      const auto use = uses.find(k.name);
      if (use == uses.end()) continue;
      key_restricted = true;
      if (use->second.other) filtering = true;
      if (use->second.fixed) ++fixed_keys;
    }
  }
  const bool partitions_fixed = !schema.partition_keys.empty() && fixed_keys == schema.partition_keys.size();
  if (key_restricted && !partitions_fixed) filtering = true;
  for (const PushedRestriction& r : restrictions) {
    if (r.token_columns || is_partition_key(r.target)) continue;
    const auto index = clustering_index(r.target);
    if (!index) {
      filtering = true;
      continue;
    }
    auto& op = clustering[*index];
    // IN of one value fixes the column as = does.
    const bool single = r.op == RestrictionOp::In && r.values.size() == 1;
    if (!op || *op == RestrictionOp::Equal || *op == RestrictionOp::In) op = single ? RestrictionOp::Equal : r.op;
  }
  if (statement.where_clause) {
    auto residual = residual_condition(*statement.where_clause);
    // Comparisons no restriction carries filter rows, except on the
    // partition key (IN () there selects no partition) and a multi-column
    // relation of clustering columns, which restricts them as a slice does.
    if (residual && *residual) {
      std::vector<const cql::WhereCondition*> terms;
      if (const auto* conjunction = std::get_if<cql::AndCondition>(&(*residual)->node)) {
        for (const cql::WhereCondition& term : conjunction->terms) terms.push_back(&term);
      } else {
        terms.push_back(&**residual);
      }
      for (const cql::WhereCondition* term : terms) {
        if (const auto* comparison = std::get_if<cql::Comparison>(&term->node)) {
          if (auto relation = composite_literal_relation(*comparison);
              relation && (is_partition_key(relation->target) || clustering_index(relation->target))) {
            continue;
          }
          // k IN () on a key column was taken as a key restriction above.
          if (const auto* list = std::get_if<cql::ComparisonOperand::List>(&comparison->right.operand);
              comparison->op == cql::ComparisonOperator::In && list != nullptr && list->items.empty()) {
            if (const auto* column = std::get_if<cql::ColumnRef>(&comparison->left.node);
                column != nullptr && (is_partition_key(column->column) || clustering_index(column->column))) {
              continue;
            }
          }
          if (auto names = multi_column_names(*comparison)) {
            bool all_clustering = true;
            for (const std::string& name : *names) all_clustering = all_clustering && clustering_index(name).has_value();
            if (all_clustering) {
              const bool equal = comparison->op == cql::ComparisonOperator::Equal ||
                                 comparison->op == cql::ComparisonOperator::In;
              // IN of more than one tuple leaves its columns several values.
              const auto* list = std::get_if<cql::ComparisonOperand::List>(&comparison->right.operand);
              const bool fixed = comparison->op == cql::ComparisonOperator::Equal || list == nullptr ||
                                 list->items.size() == 1;
              // A slice of (a, b) bounds a; b is compared only within it.
              for (size_t i = 0; i < (equal ? names->size() : 1); ++i) {
                auto& op = clustering[*clustering_index((*names)[i])];
                if (!op || *op == RestrictionOp::Equal || *op == RestrictionOp::In) {
                  op = !equal ? RestrictionOp::GreaterThan : fixed ? RestrictionOp::Equal : RestrictionOp::In;
                }
              }
              continue;
            }
          }
        }
        for (const cql::ColumnRef& r : condition_columns(*term)) {
          if (!is_partition_key(r.column)) filtering = true;
        }
      }
    }
  }
  bool any_clustering = false;
  std::optional<std::string> gap;    // an unrestricted clustering column before a restricted one
  std::optional<std::string> slice;  // a clustering column restricted by a range
  for (size_t i = 0; i < clustering.size(); ++i) {
    const std::string& name = schema.clustering_keys[i].name;
    if (!clustering[i]) {
      if (!gap) gap = name;
      continue;
    }
    any_clustering = true;
    if ((gap || slice) && !statement.allow_filtering) {
      return fail(Error::query_execution(
          fmt::format("PRIMARY KEY column \"{}\" cannot be restricted as preceding column \"{}\" is not restricted",
                      name, gap ? *gap : *slice)));
    }
    if (*clustering[i] != RestrictionOp::Equal && *clustering[i] != RestrictionOp::In && !slice) slice = name;
  }
  // Clustering columns restricted on a read of a range of partitions are
  // filtered: Cassandra says so once the ordering has passed.
  const bool range_filtering = any_clustering && !partitions_fixed;
  // SELECT DISTINCT reads a partition's key and static row: a relation on a
  // clustering or regular column is refused, after the relations that would
  // filter partitions or non-key columns without ALLOW FILTERING.
  if (is_select_distinct(plan)) {
    bool non_key = false;
    bool on_rows = false;
    for (const cql::ColumnRef& r : where_columns) {
      if ((r.table && !names_table(r, statement.from)) || is_partition_key(r.column)) continue;
      const bool clustering_column = clustering_index(r.column).has_value();
      const ColumnSchema* column = column_named(schema, r.column);
      const bool is_static = column != nullptr && column->is_static;
      non_key = non_key || !clustering_column;
      on_rows = on_rows || !is_static;
    }
    const bool filtering_first = !statement.allow_filtering && (non_key || (key_restricted && !partitions_fixed));
    if (on_rows && !filtering_first) {
      return fail(Error::query_execution(
          "SELECT DISTINCT with WHERE clause only supports restriction by partition key and/or static columns."));
    }
  }
  if (filtering && !statement.allow_filtering) {
    return fail(Error::query_execution(
        "Cannot execute this query as it might involve data filtering and thus may have unpredictable performance. "
        "If you want to execute this query despite the performance unpredictability, use ALLOW FILTERING"));
  }
  // A DISTINCT's selection, where the WHERE clause was checked first.
  HX_TRY(check_distinct_selection(plan, schema));

  if (statement.order_by) {
    if (!partitions_fixed) {
      return fail(Error::query_execution(
          "ORDER BY is only supported when the partition key is restricted by an EQ or an IN."));
    }
    HX_TRY(check_ordering(*statement.order_by, schema, clustering));
  }
  if (range_filtering && !statement.allow_filtering) {
    return fail(Error::query_execution(
        "Cannot execute this query as it might involve data filtering and thus may have unpredictable performance. "
        "If you want to execute this query despite the performance unpredictability, use ALLOW FILTERING"));
  }
  // What a run refuses before it reads: a call of constants in the select
  // list that fails, as the statement's selectors are made; then, as the
  // read's row filter is built, a clustering restriction it cannot filter by.
  HX_TRY(check_constant_select_calls(statement));
  if (statement.where_clause) HX_TRY(check_clustering_filters(*statement.where_clause, schema));
  // What a run refuses of the values: a call's result that is no value of
  // its type, null compared with a column, then an empty partition key.
  if (statement.where_clause) HX_TRY(check_relation_values(*statement.where_clause, schema));
  HX_TRY(check_key_not_empty(statement, schema));
  // What a read refuses of the token() restrictions, known before it reads
  // (a prepared statement is never read), in the order a run finds it.
  return check_token_restriction(plan.restrictions, &schema);
}

// The checks of check_against_schema that read the values compared with
// columns, in its order: the only ones whose answer may change when a plan
// that passed them all is given other values in the same places.
Status check_schema_values(const SelectPlan& plan, const TableSchema& schema) {
  const cql::SelectStatement& statement = plan.statement;
  if (statement.where_clause) HX_TRY(check_restriction_literals(*statement.where_clause, schema, LiteralCheck::All));
  if (statement.where_clause) HX_TRY(check_relation_values(*statement.where_clause, schema));
  return check_key_not_empty(statement, schema);
}

// SELECT JSON: each row as one text column "[json]" holding an object of
// the selected values in select order (for *, in the order of SELECT *).
Status answer_as_json(const cql::SelectStatement& statement, ResultColumns& columns, std::vector<ResultRow>& rows) {
  struct Entry {
    std::string key;
    std::string source;
    std::size_t occurrence;  // among the columns named `source`
    const CqlType* type;
  };
  std::vector<Entry> entries;
  const auto* items = select_items(statement);
  std::unordered_map<std::string_view, std::size_t> seen;
  for (size_t i = 0; i < columns.size() && (items == nullptr || i < items->size()); ++i) {
    const ResultColumn& column = columns[i];
    const CqlType* type = column.cql_type ? &*column.cql_type : nullptr;
    std::string key =
        cassandra_json_key(items == nullptr ? column.name : cassandra_column_name((*items)[i], &statement.from));
    entries.push_back({std::move(key), column.name, seen[column.name]++, type});
  }
  InterruptPoll poll;
  for (ResultRow& row : rows) {
    HX_TRY(poll.step());
    std::string text = "{";
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) text += ", ";
      append_json_string(text, entries[i].key);
      text += ": ";
      const Value* v = row.find(entries[i].source, entries[i].occurrence);
      text += cassandra_json_text(entries[i].type, v != nullptr ? *v : Value::null());
    }
    text += "}";
    ResultRow out;
    out.values.insert_or_assign(ColumnName("[json]"), Value::text(std::move(text)));
    row = std::move(out);
  }
  ResultColumn json;
  json.name = "[json]";
  json.cql_type = CqlType(CqlType::Kind::Text);
  json.data_type = ValueKind::Text;
  columns = {std::move(json)};
  return {};
}

}  // namespace

SelectExecutor::SelectExecutor(std::shared_ptr<const StorageEngine> engine, std::shared_ptr<const Clock> clock)
    : engine_(std::move(engine)), clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

Result<ResultSet> SelectExecutor::execute(std::string_view text) const {
  HX_ASSIGN_OR_RETURN(cql::SelectStatement statement, cql::parse_select(text));
  return execute(std::move(statement));
}

Result<ResultSet> SelectExecutor::execute(cql::SelectStatement statement) const {
  // The plan users' statements run, made on the snapshot the run then reads.
  Result<TableReadSet> set = read_table(statement.from.name);
  HX_ASSIGN_OR_RETURN(SelectPlan plan, plan_on(std::move(statement), set ? set->schema.get() : nullptr));
  return run_on(plan, std::move(set));
}

Result<ResultSet> SelectExecutor::run(const SelectPlan& plan, const ResultRowSink* sink,
                                      CheckedSchema* checked) const {
  return run_on(plan, read_table(plan.statement.from.name), sink, checked);
}

namespace {

// Whether a select item holds a call, an operation or an aggregate, which
// the schema types (a CAST it may show to be one to its argument's own
// type), a -0 or a literal with a point, which the schema may show to be
// -0.0, a float's or a decimal's, or an element or slice of a collection,
// whose key the schema types (m[9223372036854775808] of a timestamp key is
// refused).
bool selection_reads_schema(const cql::SelectStatement& statement) {
  const auto* items = select_items(statement);
  if (items == nullptr) return false;
  return std::any_of(items->begin(), items->end(), [](const cql::SelectExpression& item) {
    return cql::any_expression(item, [](const cql::SelectExpression& e) {
      return std::holds_alternative<cql::FunctionCall>(e.node) ||
             std::holds_alternative<cql::ArithmeticExpression>(e.node) ||
             std::holds_alternative<cql::AggregateFunction>(e.node) ||
             std::holds_alternative<cql::CollectionAccess>(e.node) ||
             std::holds_alternative<cql::CollectionSlice>(e.node) || is_negative_zero_literal(e) ||
             !e.float_text.empty();
    });
  });
}

}  // namespace

Result<SelectPlan> SelectExecutor::plan(cql::SelectStatement statement) const {
  // Only a WHERE clause, the select list's calls and a -0 read the schema.
  std::shared_ptr<const TableSchema> schema;
  if (statement.where_clause || selection_reads_schema(statement)) {
    if (auto set = read_table(statement.from.name); set) schema = set->schema;
  }
  return plan_on(std::move(statement), schema.get());
}

Result<SelectPlan> SelectExecutor::plan_on(cql::SelectStatement statement, const TableSchema* schema) const {
  if (schema != nullptr) drop_own_type_casts(statement, *schema);
  // (x) where a tuple receives it is a tuple of one component, and a tuple
  // literal a user type receives names its fields.
  if (schema != nullptr && statement.where_clause) bind_one_component_tuples(*statement.where_clause, *schema);
  // A -0 a float or double meets is -0.0, and a literal with a point a float
  // meets the float nearest its text and a decimal the decimal of its text,
  // before constants are worked out.
  if (schema != nullptr) HX_TRY(bind_number_literals(statement, *schema));
  // The select list's terms and the WHERE clause's take the types of the
  // places they meet, and the terms of constants become values of those
  // types (token() of constants a token, by the table's key).
  HX_TRY(bind_terms(statement, schema));
  if (!statement.where_clause) return SelectOptimizer::optimize(std::move(statement));
  HX_ASSIGN_OR_RETURN(SelectPlan plan, SelectOptimizer::optimize(std::move(statement)));
  if (schema != nullptr) {
    mark_restriction_types(plan, *schema);
    settle_null_slice_bounds(plan, *schema);
    push_literal_key_restrictions(plan, *schema);
    mark_partition_relations(plan, *schema);
  }
  return plan;
}

Result<TableReadSet> SelectExecutor::read_table(std::string_view name) const {
  // A SELECT without FROM reads no table.
  if (name.empty()) return TableReadSet{};
  Result<TableReadSet> set = engine_->read_set(name);
  const auto& registry = engine_->registry();
  const std::size_t dot = name.find('.');
  if (set || set.error().kind() != ErrorKind::NotFound || registry == nullptr || dot == std::string_view::npos) {
    return set;
  }
  auto compiled = registry->compiled_table(name.substr(0, dot), name.substr(dot + 1));
  if (!compiled) return set;
  TableReadSet empty;
  empty.table_key = std::string(name);
  empty.schema = compiled->schema;
  auto udts = std::make_shared<UdtRegistry>();
  {
    const GuardedUdtRegistry& guarded = *registry->udts();
    std::shared_lock lock(guarded.mutex);
    *udts = guarded.registry;
  }
  empty.udts = std::move(udts);
  return empty;
}

Result<TableReadSet> SelectExecutor::open_table(const SelectPlan& plan, TableChecks checks) const {
  return checked_table(plan, read_table(plan.statement.from.name), nullptr, checks);
}

Result<TableReadSet> SelectExecutor::table_or_refusal(const SelectPlan& plan, Result<TableReadSet> opened) const {
  // A table the engine does not hold is refused, as Cassandra refuses a
  // table it does not know.
  if (!opened) {
    if (opened.error().kind() == ErrorKind::NotFound) {
      return fail(Error::query_execution(missing_table_message(plan.statement.from.name)));
    }
    return fail(std::move(opened.error()));
  }
  // Whatever the schema checks remembered: the generations, and so their
  // partitioner, may have changed since.
  HX_TRY(check_token_partitioner(plan, *opened));
  return opened;
}

namespace {

// A run is given no values for bind markers: it refuses a statement that
// has any, after every check the statement's text alone decides.
Status check_markers_bound(const cql::SelectStatement& statement) {
  if (count_bind_markers(statement) == 0) return {};
  return fail(Error::query_execution(
      "Unbound parameter placeholder ?0 reached execution; parameters must be bound before the query runs"));
}

}  // namespace

Result<TableReadSet> SelectExecutor::checked_table(const SelectPlan& plan, Result<TableReadSet> opened,
                                                   CheckedSchema* checked, TableChecks checks) const {
  HX_ASSIGN_OR_RETURN(opened, table_or_refusal(plan, std::move(opened)));
  if (opened->schema != nullptr) {
    if (checked != nullptr && checked->passed(opened->schema)) {
      HX_TRY(check_schema_values(plan, *opened->schema));
    } else {
      HX_TRY(check_against_schema(plan, *opened->schema));
      if (checked != nullptr) checked->remember(opened->schema);
    }
  }
  // Only a run reads rows, by the values the markers stand for.
  if (checks == TableChecks::Run) HX_TRY(check_markers_bound(plan.statement));
  return opened;
}

namespace {

// The rows a scan must keep when only LIMIT/OFFSET and a plain projection
// follow it: the first LIMIT + OFFSET rows are the answer, so the rest of
// the table need not be read. Nothing when any other step needs every row.
std::optional<std::uint64_t> scan_row_budget(const SelectPlan& plan, const SelectRunState& state) {
  if (state.needs_cell_metadata) return std::nullopt;
  std::optional<std::uint64_t> budget;
  for (const SelectPlanStep& step : plan.steps) {
    if (std::holds_alternative<ScanStep>(step)) continue;
    if (const auto* project = std::get_if<ProjectStep>(&step)) {
      if (project->distinct) return std::nullopt;
      continue;
    }
    const auto* limit = std::get_if<LimitStep>(&step);
    if (limit == nullptr || !limit->limit || budget) return std::nullopt;
    const std::uint64_t offset = limit->offset.value_or(0);
    if (*limit->limit > std::numeric_limits<std::uint64_t>::max() - offset) return std::nullopt;
    budget = *limit->limit + offset;
  }
  return budget;
}

// Whether every row the scan keeps is a row of the result: nothing after
// the scan filters, groups, limits or folds equal rows.
bool keeps_every_scanned_row(const SelectPlan& plan) {
  if (plan.statement.json) return false;
  for (const SelectPlanStep& step : plan.steps) {
    if (std::holds_alternative<ScanStep>(step) || std::holds_alternative<SortStep>(step)) continue;
    const auto* project = std::get_if<ProjectStep>(&step);
    if (project == nullptr || project->distinct) return false;
  }
  return true;
}

// The index of the Aggregate step when the steps before it fold row by row
// as the scan reads (a filter, one row per partition) and none needs the
// rows together (a sort); 0 otherwise (the scan's own index).
std::size_t streamed_aggregation(const SelectPlan& plan) {
  if (!plan.aggregation || plan.steps.empty() || !std::holds_alternative<ScanStep>(plan.steps.front())) return 0;
  for (std::size_t i = 1; i < plan.steps.size(); ++i) {
    const SelectPlanStep& step = plan.steps[i];
    if (std::holds_alternative<AggregateStep>(step)) return i;
    if (!std::holds_alternative<FilterStep>(step) && !std::holds_alternative<PerPartitionLimitStep>(step)) break;
  }
  return 0;
}

// Whether the rows of the plan's scan can leave the run as they are read:
// nothing follows the scan but projections of each row on its own, so each
// batch the scan gives is the result's next rows.
bool hands_rows_on(const SelectPlan& plan) {
  if (plan.aggregation || plan.statement.json || plan.steps.empty() ||
      !std::holds_alternative<ScanStep>(plan.steps.front())) {
    return false;
  }
  for (std::size_t i = 1; i < plan.steps.size(); ++i) {
    const auto* project = std::get_if<ProjectStep>(&plan.steps[i]);
    if (project == nullptr || project->distinct) return false;
  }
  return true;
}

// The scan of a plan hands_rows_on() takes: a full scan's rows go to `sink`
// batch by batch through the projections, counted in `handed`, and are never
// held; rows read by partition key are returned for the steps, as
// fetch_rows returns them. The scan's failures come first, as a run that
// holds every row meets them before it projects any: a failed projection
// stops the handing on and is returned once the scan has ended well.
Result<std::vector<ResultRow>> fetch_handing_on(const Clock& clock, const TableReadSet& set, const SelectPlan& plan,
                                                const ReadOptions& read_options, SelectRunState& state,
                                                const std::vector<ResultColumn>& columns, const ResultRowSink& sink,
                                                const ColumnTypes& types, ResultLimits& handed) {
  std::vector<ResultRow> rows;
  HeldRows held(state);
  std::optional<Error> projection_failed;
  const auto& scan = std::get<ScanStep>(plan.steps.front());
  HX_TRY(fetch_rows_into(set, scan, plan.statement.order_by, read_options, state,
                         [&](std::vector<ResultRow>& batch) -> Result<bool> {
                           if (!state.full_scan) {
                             rows.insert(rows.end(), std::make_move_iterator(batch.begin()),
                                         std::make_move_iterator(batch.end()));
                             return true;
                           }
                           if (plan.steps.size() == 1) {
                             // The rows handed on are the rows read: one estimate serves both bounds.
                             const std::uint64_t bytes =
                                 held.counts_bytes() || handed.counts_bytes() ? estimate_result_rows_size(batch) : 0;
                             HX_TRY(held.add(batch.size(), bytes));
                             handed.add(batch.size(), bytes);
                             if (!batch.empty()) sink(columns, batch);
                             return true;
                           }
                           HX_TRY(held.add(batch));
                           if (projection_failed) return true;
                           std::vector<ResultRow>* out = &batch;
                           std::vector<ResultRow> projected;
                           for (std::size_t i = 1; i < plan.steps.size(); ++i) {
                             Result<std::vector<ResultRow>> made =
                                 apply_row_step(clock, plan.steps[i], std::move(*out), AggregateArguments{}, &types);
                             if (!made) {
                               projection_failed = std::move(made.error());
                               return true;
                             }
                             projected = std::move(*made);
                             out = &projected;
                           }
                           handed.add(*out);
                           if (!out->empty()) sink(columns, *out);
                           return true;
                         }));
  if (projection_failed) return fail(std::move(*projection_failed));
  return rows;
}

// A per-partition limit over rows that come partition after partition.
struct PartitionCount {
  std::optional<PartitionKeyRef> partition;
  std::uint64_t taken = 0;

  bool admit(const ResultRow& row, std::uint64_t limit) {
    if (!partition || *partition != row.partition_key) {
      partition = row.partition_key;
      taken = 0;
    }
    if (taken >= limit) return false;
    ++taken;
    return true;
  }
};

}  // namespace

Result<std::vector<ResultRow>> SelectExecutor::fold_scan(const TableReadSet& set, const ScanStep& scan,
                                                         const SelectPlan& plan, std::size_t aggregate_step,
                                                         const ReadOptions& read_options,
                                                         const AggregateArguments& arguments,
                                                         const ColumnTypes& types, SelectRunState& state) const {
  const AggregationSpec& spec = std::get<AggregateStep>(plan.steps[aggregate_step]).spec;
  RowAggregator aggregator(spec, arguments, clock_.get());
  std::vector<PartitionCount> counts(aggregate_step);
  HX_TRY(fetch_rows_into(set, scan, plan.statement.order_by, read_options, state,
                         [&](std::vector<ResultRow>& batch) -> Result<bool> {
                           for (std::size_t i = 1; i < aggregate_step; ++i) {
                             const SelectPlanStep& step = plan.steps[i];
                             if (const auto* filter = std::get_if<FilterStep>(&step)) {
                               HX_ASSIGN_OR_RETURN(batch, filter_rows(*clock_, filter->condition, std::move(batch), &types));
                               continue;
                             }
                             const std::uint64_t limit = std::get<PerPartitionLimitStep>(step).limit;
                             std::erase_if(batch, [&](const ResultRow& row) { return !counts[i].admit(row, limit); });
                           }
                           for (const ResultRow& row : batch) HX_TRY(aggregator.add(row));
                           return true;
                         }));
  return aggregator.finish();
}

ResultColumns SelectExecutor::wildcard_columns(const cql::SelectStatement& statement,
                                               const std::shared_ptr<const TableSchema>& schema) const {
  const bool wildcard = std::holds_alternative<cql::SelectList::All>(statement.columns.list);
  if (!wildcard || schema == nullptr) return ResultColumns(project_columns(statement, schema.get()));
  std::shared_ptr<const WildcardColumns> known;
  {
    const std::lock_guard lock(wildcard_mutex_);
    known = wildcard_;
  }
  if (known == nullptr || known->schema != schema || known->table != statement.from.name) {
    auto made = std::make_shared<WildcardColumns>();
    made->schema = schema;
    made->table = statement.from.name;
    made->columns = ResultColumns(std::make_shared<const ResultColumns::List>(project_columns(statement, schema.get())));
    known = made;
    const std::lock_guard lock(wildcard_mutex_);
    wildcard_ = std::move(made);
  }
  return known->columns;
}

std::size_t SelectExecutor::scan_parallelism() const {
  const ParallelQueryConfig& parallel = engine_->config().query.parallel;
  if (!parallel.enabled || parallel.max_threads < 2) return 1;
  // More threads than the process's cores would only take turns on them.
  return std::min<std::size_t>(static_cast<std::size_t>(parallel.max_threads), usable_cores());
}

std::size_t SelectExecutor::scan_ways(const TableReadSet& set) const {
  const std::size_t ways = scan_parallelism();
  if (ways < 2) return ways;
  std::uint64_t rows = 0;
  for (const GenerationInput& g : set.generations) {
    // Without statistics the table may be of any size.
    if (g.reader == nullptr || !g.reader->statistics()) return ways;
    rows += g.reader->statistics()->total_rows;
  }
  return rows < engine_->config().query.parallel.min_parallel_rows ? 1 : ways;
}

Result<ResultSet> SelectExecutor::run_on(const SelectPlan& plan, Result<TableReadSet> opened,
                                         const ResultRowSink* sink, CheckedSchema* checked) const {
  const cql::SelectStatement& statement = plan.statement;
  if (statement.from.name.empty()) {
    const QueryConfig& query = engine_->config().query;
    return run_constant_select(plan, query.max_result_bytes, query.max_result_rows);
  }
  SelectRunState state;
  state.needs_cell_metadata = needs_cell_metadata(statement);

  HX_ASSIGN_OR_RETURN(const TableReadSet set, checked_table(plan, std::move(opened), checked));
  const TableSchema* schema = set.schema.get();
  ResultColumns columns = wildcard_columns(statement, set.schema);

  ReadOptions read_options;
  read_options.now = clock_->now_seconds();
  const AggregateArguments arguments =
      plan.aggregation ? aggregate_arguments(*plan.aggregation, schema) : AggregateArguments{};
  const bool evaluates_rows = std::any_of(plan.steps.begin(), plan.steps.end(), [](const SelectPlanStep& step) {
    return std::holds_alternative<FilterStep>(step) || std::holds_alternative<SortStep>(step) ||
           std::holds_alternative<ProjectStep>(step);
  });
  const ColumnTypes types = schema != nullptr && evaluates_rows ? ColumnTypes(*schema) : ColumnTypes();

  state.row_budget = scan_row_budget(plan, state);
  const QueryConfig& limits = engine_->config().query;
  // The rows handed to the sink, under the limits the whole result is held
  // to; a refusal names execute_streaming only where a stream reads the
  // rows as they come, not where it runs this pipeline whole first.
  state.streamable = stream_route(plan) == StreamRoute::Lookup;
  ResultLimits result_limits(or_unbounded(limits.max_result_bytes), or_unbounded(limits.max_result_rows),
                             state.streamable);
  const bool handing_on = sink != nullptr && !columns.empty() && !state.needs_cell_metadata && hands_rows_on(plan);
  state.max_held_bytes = engine_->config().memory.max_memory;
  if (keeps_every_scanned_row(plan)) state.max_held_rows = or_unbounded(limits.max_result_rows);
  std::vector<ResultRow> rows;
  // COUNT(*) alone is answered from the scan's count, never its rows.
  std::optional<std::uint64_t> counted;
  const bool count_only = counts_rows_only(plan, state);
  state.find_scan_ways = [this, &set] { return scan_ways(set); };
  state.partition_rows = partition_rows_.load(std::memory_order_relaxed);
  // The steps up to an aggregation that needs no whole set of rows are
  // folded as the scan reads: memory holds the groups, never the table.
  const std::size_t aggregate_step = streamed_aggregation(plan);
  for (std::size_t index = 0; index < plan.steps.size(); ++index) {
    const SelectPlanStep& step = plan.steps[index];
    if (const auto* scan = std::get_if<ScanStep>(&step); scan != nullptr && count_only) {
      HX_ASSIGN_OR_RETURN(counted, count_scan_rows(set, *scan, read_options, state, state.resolved_scan_ways()));
      if (counted) continue;
    }
    if (const auto* aggregate = std::get_if<AggregateStep>(&step); aggregate != nullptr && counted) {
      HX_ASSIGN_OR_RETURN(rows, counted_rows(aggregate->spec, *counted, arguments));
      continue;
    }
    if (const auto* scan = std::get_if<ScanStep>(&step)) {
      std::optional<ScanStep> widened;
      if (state.needs_cell_metadata && !scan->columns.empty()) {
        // The cells of WRITETIME and TTL arguments are read for their
        // metadata even when no item shows their values.
        widened = *scan;
        const auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list);
        const auto* distinct = std::get_if<cql::SelectList::DistinctColumns>(&statement.columns.list);
        std::unordered_set<std::string> read(widened->columns.begin(), widened->columns.end());
        for (const cql::SelectExpression& item : list ? list->items : distinct->items) {
          for_each_cell_metadata_column(item, [&](const std::string& column) {
            if (read.insert(column).second) widened->columns.push_back(column);
          });
        }
      }
      if (aggregate_step > 0 && index == 0) {
        HX_ASSIGN_OR_RETURN(rows, fold_scan(set, widened ? *widened : *scan, plan, aggregate_step, read_options,
                                            arguments, types, state));
        index = aggregate_step;
        continue;
      }
      if (widened) {
        HX_ASSIGN_OR_RETURN(rows, fetch_rows(set, *widened, statement.order_by, read_options, state));
        continue;
      }
      const bool every_column = scan->columns.empty();
      std::shared_ptr<const WildcardShape> known;
      if (every_column) {
        const std::lock_guard lock(wildcard_mutex_);
        known = wildcard_shape_;
      }
      if (known != nullptr && known->schema == set.schema) state.row_shape = known->shape;
      if (handing_on) {
        HX_ASSIGN_OR_RETURN(rows, fetch_handing_on(*clock_, set, plan, read_options, state, columns, *sink,
                                                   types, result_limits));
      } else {
        HX_ASSIGN_OR_RETURN(rows, fetch_rows(set, *scan, statement.order_by, read_options, state));
      }
      if (state.partition_rows != 0) partition_rows_.store(state.partition_rows, std::memory_order_relaxed);
      if (every_column && state.row_shape != nullptr &&
          (known == nullptr || known->schema != set.schema || known->shape != state.row_shape)) {
        auto made = std::make_shared<const WildcardShape>(WildcardShape{set.schema, state.row_shape});
        const std::lock_guard lock(wildcard_mutex_);
        wildcard_shape_ = std::move(made);
      }
      continue;
    }
    // The rows come in the order their partitions were read in, each in the
    // ORDER BY's direction: a sort by the ORDER BY keeps the rows that tie
    // on it as read.
    if (std::holds_alternative<SortStep>(step) && state.order_satisfied) continue;
    HX_TRY(check_interrupt());
    HX_ASSIGN_OR_RETURN(rows, apply_row_step(*clock_, step, std::move(rows), arguments, &types));
  }
  // A group's key columns that the select list does not name are no part of
  // the answer: a row holds exactly the columns its metadata lists.
  if (plan.aggregation && select_items(statement) != nullptr) {
    std::unordered_set<std::string_view> listed;
    for (const ResultColumn& c : columns) listed.insert(c.name);
    InterruptPoll poll;
    for (ResultRow& row : rows) {
      HX_TRY(poll.step());
      const RowShape* shape = row.values.shape().get();
      for (std::size_t slot = 0; shape != nullptr && slot < shape->size(); ++slot) {
        if (!listed.contains(shape->name(slot).view())) row.values.take(slot);
      }
    }
  }

  if (statement.json) HX_TRY(answer_as_json(statement, columns, rows));

  result_limits.add(rows);
  HX_TRY(result_limits.check());

  ResultSet result;
  const std::uint64_t n = result_limits.rows();
  if (n > 0 && columns.empty()) {
    std::vector<std::string> names;
    for (const auto& [name, value] : rows.front().values) names.push_back(name.str());
    std::sort(names.begin(), names.end());
    const std::optional<std::string> table_name =
        schema ? std::optional<std::string>(schema->keyspace + "." + schema->table) : std::nullopt;
    for (size_t i = 0; i < names.size(); ++i) {
      const ColumnSchema* known = schema != nullptr ? column_named(*schema, names[i]) : nullptr;
      if (known != nullptr) {
        columns.push_back(describe_column(names[i], table_name, i, hx::column_type(*known)));
      } else {
        ResultColumn c;
        c.name = names[i];
        c.table_name = table_name;
        c.position = i;
        columns.push_back(std::move(c));
      }
    }
  }
  result.columns = std::move(columns);
  result.rows = std::move(rows);
  result.rows_affected = n;
  result.total_rows = n;
  result.plan_type = plan_type_of(plan, state.access_path);
  result.access_path = state.access_path;
  if (auto name = access_path_name(state.access_path)) result.access_path_names.emplace_back(*name);
  return result;
}

}  // namespace hx::query

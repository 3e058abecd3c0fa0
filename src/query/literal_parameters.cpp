/*
 * Finds where a statement's literals sit in its parsed form and in the plans made from it, and
 * puts other literals there. On the statement side one collector yields the places in a fixed
 * order, by which checking and binding both go. On the plan side PlanWalk visits values in an
 * order set by the plan's structure, so an index found in one plan leads to the same place in a
 * copy. The path is to make probes, plan the statement with them, compare both plans in
 * plan_sites, then bind by index, or by address through SitedPlan.
 */
#include "query/literal_parameters.h"

#include <string>
#include <unordered_map>
#include <variant>

#include "query/statement_shape.h"
#include "types/value_text.h"

namespace hx::query {
namespace {

using cql::SelectExpression;
using cql::WhereCondition;

// The parameter places of a condition, in text order.
void collect_parameter_places(WhereCondition& condition, std::vector<Value*>& out) {
  // Goes depth first through the terms in stored order, so a place's position in `out` is its
  // parameter number. The pointers lead into the condition itself and hold while its tree is
  // neither moved nor rebuilt.
  std::visit(
      [&](auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, cql::Comparison>) {
          // A parameter needs a plain column on the left and one literal on the right: `a = 5`
          // gives the 5. A list, a low and high pair, a bind marker, or a function on the left
          // gives no place, and nothing is reported for it.
          auto* single = std::get_if<cql::ComparisonOperand::Single>(&node.right.operand);
          if (single == nullptr || !std::holds_alternative<cql::ColumnRef>(node.left.node)) return;
          if (auto* value = std::get_if<Value>(&single->value.node)) out.push_back(value);
        } else if constexpr (std::is_same_v<T, cql::AndCondition> || std::is_same_v<T, cql::OrCondition>) {
          for (WhereCondition& term : node.terms) collect_parameter_places(term, out);
        } else {
          collect_parameter_places(*node.inner, out);
        }
      },
      condition.node);
}

// With `a = 5` in WHERE and `b > 2` in HAVING the 5 is parameter 0 and the 2 is parameter 1.
// Callers pair these places with a literal vector by position alone.
std::vector<Value*> parameter_places(cql::SelectStatement& statement) {
  std::vector<Value*> out;
  if (statement.where_clause) collect_parameter_places(*statement.where_clause, out);
  if (statement.having) collect_parameter_places(*statement.having, out);
  return out;
}

// Visits every value of a plan in a fixed order, and writes down everything
// else the plan holds as its outline: two plans of one outline differ in
// their values only.
class PlanWalk {
 public:
  // Without the outline, a walk only finds the values.
  explicit PlanWalk(bool outlined) : outlined_(outlined) {}

  // Addresses into the walked plan; the position in this vector is what PlanSite::value_index
  // stores. They dangle once the plan is destroyed or its containers reallocate.
  std::vector<Value*> values;
  // What the walk does not write here can differ between two plans without plan_sites noticing, so
  // a new member of a step, expression or restriction needs its entry in the walk.
  std::string outline;

  // Restrictions and aggregation can be held by a step as well as by the plan itself. Both copies
  // are walked, so a literal found in several of them gets several sites, which are rebound
  // together.
  void plan(SelectPlan& p) {
    statement(p.statement);
    for (SelectPlanStep& step : p.steps) {
      number(static_cast<std::int64_t>(step.index()));
      std::visit([&](auto& s) { this->step(s); }, step);
    }
    restrictions(p.restrictions);
    mark('G', p.aggregation ? "1" : "0");
    if (p.aggregation) aggregation(*p.aggregation);
  }

 private:
  bool outlined_;

  // An entry is the tag, the text's length, a colon and the text: mark('T', "users") appends
  // T5:users. The length shows where a text ends even if it contains a colon or a tag letter, so
  // neighbouring names cannot run together.
  void mark(char tag, std::string_view text = {}) {
    if (!outlined_) return;
    outline.push_back(tag);
    outline += std::to_string(text.size());
    outline.push_back(':');
    outline.append(text);
  }
  // 7 becomes #1:7. The test here spares a walk without outline the conversion to text, which
  // would be done before mark() could decline it.
  void number(std::int64_t n) {
    if (outlined_) mark('#', std::to_string(n));
  }
  // Presence goes first, so a limit of 0 and no limit at all stay different: ?1:1#1:0 against
  // ?1:0.
  template <typename T>
  void optional_number(const std::optional<T>& n) {
    mark('?', n ? "1" : "0");
    if (n) number(static_cast<std::int64_t>(*n));
  }

  void statement(cql::SelectStatement& s) {
    number(s.json);
    number(static_cast<std::int64_t>(s.columns.list.index()));
    if (auto* all = std::get_if<cql::SelectList::All>(&s.columns.list)) number(all->distinct);
    if (auto* list = std::get_if<cql::SelectList::Columns>(&s.columns.list)) expressions(list->items);
    if (auto* list = std::get_if<cql::SelectList::DistinctColumns>(&s.columns.list)) expressions(list->items);
    mark('T', s.from.name);
    mark('A', s.from.alias.value_or(""));
    number(s.from.alias.has_value());
    optional_condition(s.where_clause);
    number(s.group_by.has_value());
    if (s.group_by) {
      for (cql::ColumnRef& c : *s.group_by) column(c);
    }
    optional_condition(s.having);
    number(s.order_by.has_value());
    if (s.order_by) order_items(*s.order_by);
    optional_number(s.per_partition_limit);
    optional_number(s.limit);
    optional_number(s.offset);
    number(s.allow_filtering);
  }

  void optional_condition(std::optional<WhereCondition>& c) {
    number(c.has_value());
    if (c) condition(*c);
  }

  void order_items(std::vector<cql::OrderByItem>& items) {
    number(static_cast<std::int64_t>(items.size()));
    for (cql::OrderByItem& item : items) {
      expression(item.expression);
      number(item.descending);
    }
  }

  void column(cql::ColumnRef& c) {
    mark('q', c.table.value_or(""));
    number(c.table.has_value());
    mark('c', c.column);
  }

  void expressions(std::vector<SelectExpression>& items) {
    number(static_cast<std::int64_t>(items.size()));
    for (SelectExpression& e : items) expression(e);
  }

  void expression(SelectExpression& e) {
    number(static_cast<std::int64_t>(e.node.index()));
    std::visit(
        [&](auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, cql::ColumnRef>) {
            column(node);
          } else if constexpr (std::is_same_v<T, cql::AggregateFunction>) {
            number(static_cast<std::int64_t>(node.function));
            number(node.distinct);
            expressions(node.args);
          } else if constexpr (std::is_same_v<T, cql::FunctionCall>) {
            mark('f', node.name);
            expressions(node.args);
          } else if constexpr (std::is_same_v<T, cql::WriteTimeTtlCall>) {
            number(static_cast<std::int64_t>(node.function));
            mark('c', node.column);
            mark('a', node.alias.value_or(""));
            number(node.alias.has_value());
          } else if constexpr (std::is_same_v<T, Value>) {
            value(node);
          } else if constexpr (std::is_same_v<T, cql::BindMarker>) {
            number(static_cast<std::int64_t>(node.index));
          } else if constexpr (std::is_same_v<T, cql::CollectionAccess>) {
            number(static_cast<std::int64_t>(node.kind));
            column(node.collection);
            expression(*node.element);
          } else if constexpr (std::is_same_v<T, cql::ArithmeticExpression>) {
            number(static_cast<std::int64_t>(node.op));
            expression(*node.left);
            expression(*node.right);
          } else if constexpr (std::is_same_v<T, cql::AliasedExpression>) {
            mark('a', node.alias);
            expression(*node.expression);
          } else if constexpr (std::is_same_v<T, cql::CompositeLiteral>) {
            number(static_cast<std::int64_t>(node.kind));
            expressions(node.items);
            for (const std::string& field : node.fields) mark('u', field);
          } else {
            // Keeps this branch to slices: a further alternative of the expression variant stops
            // the build here until it has a branch of its own.
            static_assert(std::is_same_v<T, cql::CollectionSlice>);
            column(node.collection);
            number(node.from.has_value());
            if (node.from) expression(**node.from);
            number(node.to.has_value());
            if (node.to) expression(**node.to);
          }
        },
        e.node);
  }

  // Unlike collect_parameter_places, this also visits the literals of lists and ranges. They are
  // not parameters, but plan_sites has to see that they agree in both plans.
  void condition(WhereCondition& c) {
    number(static_cast<std::int64_t>(c.node.index()));
    std::visit(
        [&](auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, cql::Comparison>) {
            expression(node.left);
            number(static_cast<std::int64_t>(node.op));
            number(node.names_partitions);
            number(static_cast<std::int64_t>(node.right.operand.index()));
            std::visit(
                [&](auto& operand) {
                  using O = std::decay_t<decltype(operand)>;
                  if constexpr (std::is_same_v<O, cql::ComparisonOperand::Single>) {
                    expression(operand.value);
                  } else if constexpr (std::is_same_v<O, cql::ComparisonOperand::List>) {
                    expressions(operand.items);
                  } else {
                    expression(operand.low);
                    expression(operand.high);
                  }
                },
                node.right.operand);
          } else if constexpr (std::is_same_v<T, cql::AndCondition> || std::is_same_v<T, cql::OrCondition>) {
            number(static_cast<std::int64_t>(node.terms.size()));
            for (WhereCondition& term : node.terms) condition(term);
          } else {
            condition(*node.inner);
          }
        },
        c.node);
  }

  // The kind goes into the outline, the content does not: 5 and 6 of one kind leave the same
  // entry, while a number in one plan and a text in the other make the outlines differ. The
  // address is collected with or without an outline.
  void value(Value& v) {
    number(static_cast<std::int64_t>(v.kind()));
    values.push_back(&v);
  }

  void restrictions(std::vector<PushedRestriction>& rs) {
    number(static_cast<std::int64_t>(rs.size()));
    for (PushedRestriction& r : rs) {
      mark('r', r.target);
      number(static_cast<std::int64_t>(r.op));
      // The type is the column's own tree, the same object in both plans.
      number(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(r.type.get())));
      number(r.token_columns.has_value());
      if (r.token_columns) {
        for (const std::string& c : *r.token_columns) mark('c', c);
      }
      number(static_cast<std::int64_t>(r.values.size()));
      for (Value& v : r.values) value(v);
    }
  }

  void aggregation(AggregationSpec& spec) {
    // These names go without a count: the tags g and k differ from each other and from the # that
    // follows, so the end of each list still shows.
    for (const std::string& c : spec.group_by_columns) mark('g', c);
    for (const std::string& c : spec.group_by_keys) mark('k', c);
    number(static_cast<std::int64_t>(spec.aggregates.size()));
    for (AggregateSpec& a : spec.aggregates) {
      mark('a', a.argument);
      mark('o', a.output_name);
      number(a.distinct);
      number(static_cast<std::int64_t>(a.function));
      number(a.computed.has_value());
      if (a.computed) expression(*a.computed);
    }
    for (const auto& [source, output] : spec.first_row_columns) {
      mark('s', source);
      mark('o', output);
    }
    number(static_cast<std::int64_t>(spec.first_row_expressions.size()));
    for (auto& [item, output] : spec.first_row_expressions) {
      expression(item);
      mark('o', output);
    }
    number(static_cast<std::int64_t>(spec.aggregated_expressions.size()));
    for (auto& [item, output] : spec.aggregated_expressions) {
      expression(item);
      mark('o', output);
    }
    number(spec.whole_first_row);
    number(static_cast<std::int64_t>(spec.items.size()));
    for (const AggregateItem& item : spec.items) {
      number(static_cast<std::int64_t>(item.source));
      number(static_cast<std::int64_t>(item.index));
      mark('o', item.name);
    }
  }

  void step(ScanStep& s) {
    mark('t', s.table);
    restrictions(s.restrictions);
    for (const std::string& c : s.columns) mark('c', c);
    number(s.keys_named);
  }
  void step(FilterStep& s) { condition(s.condition); }
  void step(SortStep& s) { order_items(s.items); }
  void step(AggregateStep& s) { aggregation(s.spec); }
  void step(LimitStep& s) {
    optional_number(s.offset);
    optional_number(s.limit);
  }
  void step(PerPartitionLimitStep& s) { number(static_cast<std::int64_t>(s.limit)); }
  void step(ProjectStep& s) {
    expressions(s.items);
    number(s.distinct);
  }
};

// Equal values of any kind: the same kind written the same way.
bool same_value(const Value& a, const Value& b) {
  if (same_literal(a, b)) return true;
  return a.kind() == b.kind() && format_value(a) == format_value(b);
}

}  // namespace

bool holds_statement_literals(const cql::SelectStatement& statement, const std::vector<Value>& literals) {
  // The walk only reads here.
  const std::vector<Value*> places = parameter_places(const_cast<cql::SelectStatement&>(statement));
  if (places.size() != literals.size()) return false;
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (!same_literal(*places[i], literals[i])) return false;
  }
  return true;
}

// Stops at the shorter list: surplus literals are ignored and surplus places keep their old
// values, without any report. Checking with holds_statement_literals() first is what ensures that
// the counts agree.
void bind_statement_literals(cql::SelectStatement& statement, const std::vector<Value>& literals) {
  const std::vector<Value*> places = parameter_places(statement);
  for (std::size_t i = 0; i < places.size() && i < literals.size(); ++i) *places[i] = literals[i];
}

// plan_sites matches on a literal together with its probe, so it is these pairs that have to
// differ. Literals 5 and 5 get probes 6 and 7; literals 6 and 5 both get 7, yet the pairs (6, 7)
// and (5, 7) stay distinct.
std::vector<Value> probe_literals(const std::vector<Value>& literals) {
  // Each probe unlike every other too (booleans aside), so that two
  // parameters of one value are told apart by their probes.
  std::vector<Value> out;
  out.reserve(literals.size());
  for (std::size_t i = 0; i < literals.size(); ++i) {
    const Value& v = literals[i];
    switch (v.kind()) {
      case Value::Kind::BigInt: {
        // Wraps at the top: the probe differs either way.
        const auto n = static_cast<std::uint64_t>(v.get<Value::Kind::BigInt>());
        out.push_back(Value::bigint(static_cast<std::int64_t>(n + 1 + i)));
        break;
      }
      case Value::Kind::Float: {
        const double probe = 1.5 + static_cast<double>(i);
        // A first literal of 1.5 would equal its own probe, so it gets -1.5.
        out.push_back(Value::float64(v.get<Value::Kind::Float>() == probe ? -probe : probe));
        break;
      }
      case Value::Kind::Text:
        out.push_back(Value::text(v.get<Value::Kind::Text>() + "~" + std::to_string(i)));
        break;
      // A boolean has one other value to offer. Two parameters that are both true therefore share
      // the pair (true, false), and plan_sites returns no sites for them.
      case Value::Kind::Boolean: out.push_back(Value::boolean(!v.get<Value::Kind::Boolean>())); break;
      case Value::Kind::Uuid: {
        Uuid u = v.get<Value::Kind::Uuid>();
        // 1 + i % 255 lies between 1 and 255, so the XOR changes the last byte whatever it holds.
        // Positions 0 and 255 both use 1 here; the quotient, 0 for the one and 1 for the other,
        // tells them apart in the byte before.
        u[15] ^= static_cast<std::uint8_t>(1 + i % 255);
        u[14] ^= static_cast<std::uint8_t>(i / 255);
        out.push_back(Value::uuid(u));
        break;
      }
      case Value::Kind::Blob: {
        Bytes b = v.get<Value::Kind::Blob>();
        // The extra byte makes the probe longer than its literal, so the two differ whatever that
        // byte is.
        b.push_back(static_cast<std::uint8_t>(i));
        out.push_back(Value::blob(std::move(b)));
        break;
      }
      default: out.push_back(v); break;
    }
  }
  return out;
}

// With literal 5 and probe 6, a place reading 5 in one plan and 6 in the other is a site, and a 5
// that stays 5 is a constant. A place reading 10 and 12 was computed from the literal; rebinding
// could not reproduce that, so the result is none.
std::optional<PlanSites> plan_sites(const SelectPlan& planned, const std::vector<Value>& literals,
                                    const SelectPlan& probed, const std::vector<Value>& probes) {
  SelectPlan a = planned;
  SelectPlan b = probed;
  PlanWalk walk_a(true);
  PlanWalk walk_b(true);
  walk_a.plan(a);
  walk_b.plan(b);
  // Equal counts are also what lets the loop below read both value lists with one index.
  if (walk_a.outline != walk_b.outline || walk_a.values.size() != walk_b.values.size()) return std::nullopt;
  // The parameters by their value and probe: a place holding the one in the
  // first plan and the other in the second holds the parameter. A pair two
  // parameters share stands for neither.
  constexpr std::size_t kShared = static_cast<std::size_t>(-1);
  // Both identities in one string form the map key. A value without an identity gives no key, so
  // it cannot be matched to a parameter and has to be the same in both plans.
  auto pair_key = [](const Value& a, const Value& b) -> std::optional<std::string> {
    std::string key;
    if (!append_literal_identity(key, a) || !append_literal_identity(key, b)) return std::nullopt;
    return key;
  };
  std::unordered_map<std::string, std::size_t> parameters;
  parameters.reserve(literals.size());
  for (std::size_t i = 0; i < literals.size() && i < probes.size(); ++i) {
    if (auto key = pair_key(literals[i], probes[i])) {
      const auto [at, added] = parameters.try_emplace(std::move(*key), i);
      if (!added) at->second = kShared;
    }
  }
  PlanSites sites;
  std::vector<bool> seen(literals.size(), false);
  for (std::size_t j = 0; j < walk_a.values.size(); ++j) {
    const Value& va = *walk_a.values[j];
    const Value& vb = *walk_b.values[j];
    std::optional<std::size_t> parameter;
    if (auto key = pair_key(va, vb)) {
      if (const auto found = parameters.find(*key); found != parameters.end()) {
        // One place that could be either of two parameters tells nothing.
        if (found->second == kShared) return std::nullopt;
        parameter = found->second;
      }
    }
    if (parameter) {
      sites.push_back(PlanSite{j, *parameter});
      seen[*parameter] = true;
      continue;
    }
    // No parameter accounts for this place, so a difference here means that planning acted on a
    // value.
    if (!same_value(va, vb)) return std::nullopt;
  }
  // A parameter that planning used up (folded, converted) is not carried.
  for (bool s : seen) {
    if (!s) return std::nullopt;
  }
  return sites;
}

// Leaves `plan` untouched, so one stored plan can serve many sets of literals, at the cost of a
// copy and a walk per call.
SelectPlan bind_plan_literals(const SelectPlan& plan, const PlanSites& sites, const std::vector<Value>& literals) {
  SelectPlan out = plan;
  set_plan_literals(out, sites, literals);
  return out;
}

// The sites must come from a plan of the same structure, and `literals` must reach the highest
// parameter number, as neither index is checked. For a site {3, 0} the fourth value visited
// becomes literals[0].
void set_plan_literals(SelectPlan& plan, const PlanSites& sites, const std::vector<Value>& literals) {
  PlanWalk walk(false);
  walk.plan(plan);
  for (const PlanSite& site : sites) *walk.values[site.value_index] = literals[site.parameter];
}

// Walks the member plan_ and not the argument, because the stored addresses must lead into this
// object's own copy. They outlast the walk, which merely collected them.
SitedPlan::SitedPlan(const SelectPlan& plan, const PlanSites& sites) : plan_(plan) {
  PlanWalk walk(false);
  walk.plan(plan_);
  sites_.reserve(sites.size());
  for (const PlanSite& site : sites) sites_.emplace_back(walk.values[site.value_index], site.parameter);
}

// Overwrites every site on each call, so nothing of the previous literals remains. The plan that
// plan() refers to changes with it: a run still reading that plan has to end before the next bind.
void SitedPlan::bind(const std::vector<Value>& literals) {
  for (const auto& [value, parameter] : sites_) *value = literals[parameter];
}

}  // namespace hx::query

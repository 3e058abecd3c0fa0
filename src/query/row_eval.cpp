/*
 * Evaluates WHERE conditions and SELECT expressions against one ResultRow at a time.
 * evaluate_condition walks the condition tree and hands the relations it reaches to
 * comparison_truth, which gets its operands from evaluate_row_expression and answers in
 * three-valued Truth; the public entry points turn that into a bool at the very end. Equality goes
 * through matches and loosely_equal, which forgive the differences between stored values and
 * statement literals, while ordering goes through compare_values with a type looked up in
 * ColumnTypes. ColumnTypes is built from the schema, read-only afterwards, and optional for
 * callers. No state is carried from one row to the next, so rows can be evaluated in any order.
 */
#include "query/row_eval.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "base/ascii_case.h"
#include "base/murmur3.h"
#include "format/values/partition_key_codec.h"
#include "query/arithmetic.h"
#include "query/constant_terms.h"
#include "query/key_lookup.h"
#include "query/scalar_functions.h"
#include "query/select_plan.h"
#include "query/value_ops.h"

namespace hx::query {

namespace {

using cql::ComparisonOperator;
using cql::SelectExpression;
using K = Value::Kind;

// Three-valued logic: Unknown is the answer when a null or a pair of values without an order
// leaves a relation undecided. It has to survive up to evaluate_condition, because turning it into
// False any earlier would let an enclosing NOT make it True.
enum class Truth : std::uint8_t { False, True, Unknown };

Truth truth_of(bool b) { return b ? Truth::True : Truth::False; }

// Unknown stays Unknown, so NOT (x = null) keeps no more rows than x = null does.
Truth negate(Truth t) {
  if (t == Truth::Unknown) return t;
  return t == Truth::True ? Truth::False : Truth::True;
}

// Loops because an alias may wrap another alias. The result refers into the argument, so the
// expression must outlive it.
const SelectExpression& unwrap_aliases(const SelectExpression& expression) {
  const SelectExpression* e = &expression;
  while (const auto* aliased = std::get_if<cql::AliasedExpression>(&e->node)) e = &*aliased->expression;
  return *e;
}

// Points into the expression, or is null when the node below the aliases is no plain literal.
// Collection literals are CompositeLiteral nodes and give null too.
const Value* literal_of(const SelectExpression& expression) {
  return std::get_if<Value>(&unwrap_aliases(expression).node);
}

// The element type CONTAINS compares with of a frozen list or set, or the
// value type of a frozen map; null for any other type.
const CqlType* frozen_element_type(const CqlType& type) {
  // A null result sends CONTAINS to contains_truth instead of frozen_contains_truth, so widening
  // what is accepted here changes which notion of equality applies.
  if (type.kind != CqlType::Kind::Frozen || type.args.size() != 1) return nullptr;
  const CqlType& inner = type.args[0];
  if ((inner.kind == CqlType::Kind::List || inner.kind == CqlType::Kind::Set) && inner.args.size() == 1) {
    return &inner.args[0];
  }
  // args[0] is the key type and args[1] the value type; CONTAINS looks at map values.
  if (inner.kind == CqlType::Kind::Map && inner.args.size() == 2) return &inner.args[1];
  return nullptr;
}

// Strips each nested Frozen wrapper so that callers can switch on the kind inside. It returns a
// reference into `v`, so a temporary must not be passed if the result is kept.
const Value& unfrozen(const Value& v) {
  const Value* p = &v;
  while (p->kind() == K::Frozen) p = &*p->get<K::Frozen>();
  return *p;
}

// Evaluates `expression`; a literal is taken to the kind of `anchor`, the
// value it is compared with, so `x IN (5)` finds an int 5.
Result<Value> evaluate_against(const Clock& clock, const SelectExpression& expression, const ResultRow& row,
                               const Value& anchor) {
  // A literal that can't be taken to the anchor's kind is handed on as written, leaving the
  // comparison that follows to decide. Anything but a literal is evaluated without regard to the
  // anchor.
  if (const Value* literal = literal_of(expression)) {
    if (auto coerced = coerce_literal(*literal, anchor.kind())) return std::move(*coerced);
    return *literal;
  }
  return evaluate_row_expression(clock, expression, row);
}

// Whether an element of a collection equals the probe, the probe being a
// literal taken to the element's kind.
bool loosely_equal(const Value& stored_value, const Value& literal_value);

// An element of a collection against a value written in the statement: a
// frozen tuple, collection or user-type element compares element by element,
// as whole values do.
bool element_matches(const Value& element, const Value& probe) {
  // The tries run from narrow to wide: the probe in the element's kind, the probe as written, then
  // the structural comparison. The first may fail merely because the probe has no form in that
  // kind, so a failed coercion is not yet a mismatch.
  if (auto coerced = coerce_literal(probe, element.kind()); coerced && values_match(element, *coerced)) return true;
  if (values_match(element, probe)) return true;
  // Tests the same kinds as is_composite, which is declared further down; the two lists have to
  // stay in step.
  const bool composite = [](K k) {
    return k == K::List || k == K::Set || k == K::Map || k == K::Tuple || k == K::Udt || k == K::Frozen;
  }(element.kind());
  // loosely_equal calls back here only when both unwrapped sides are scalars, and a scalar element
  // never passes this test, so the mutual recursion ends.
  return composite && loosely_equal(element, probe);
}

// Frozen counts as composite so that a frozen value and a bare one of the same content still reach
// loosely_equal, which strips the wrapper.
bool is_composite(K kind) {
  return kind == K::List || kind == K::Set || kind == K::Map || kind == K::Tuple || kind == K::Udt ||
         kind == K::Frozen;
}

// Equality of a stored value with one written in the statement, whose
// numbers arrive as BigInt and Float and whose collections carry no types:
// element by element, each literal taken to the stored element's kind. A set
// or map matches whatever its stored order; {} matches any empty
// collection; an absent user-type field or tuple element is null.
bool loosely_equal(const Value& stored_value, const Value& literal_value) {
  // Both sides lose their wrapper first, so a frozen list equals the plain list literal written
  // for it.
  const Value& stored = unfrozen(stored_value);
  const Value& literal = unfrozen(literal_value);
  // Two nulls are equal here, unlike in a relation: this decides whether elements inside a
  // collection, tuple or user type agree. comparison_truth has already answered Unknown for a
  // single-value relation with a null side before it gets this far.
  if (stored.is_null() || literal.is_null()) return stored.is_null() && literal.is_null();
  // Only a pair of scalars leaves here. A scalar against a composite goes on to the switch, where
  // a stored scalar ends in the default branch as unequal.
  if (!is_composite(stored.kind()) && !is_composite(literal.kind())) return element_matches(stored, literal);
  auto items_of = [](const Value& v) -> const std::vector<Value>* {
    switch (v.kind()) {
      case K::List: return &v.get<K::List>();
      case K::Set: return &v.get<K::Set>();
      case K::Tuple: return &v.get<K::Tuple>();
      default: return nullptr;
    }
  };
  const bool literal_empty = (literal.kind() == K::Map && literal.get<K::Map>().empty()) ||
                             (items_of(literal) != nullptr && items_of(literal)->empty());
  switch (stored.kind()) {
    case K::List:
    case K::Tuple: {
      const auto& a = *items_of(stored);
      const auto* b = items_of(literal);
      // `b` is null for a map, user-type or scalar literal. Those and a set literal have no
      // positions to pair with, so they match only when both sides are empty. A list literal and a
      // tuple literal both pass, for either stored kind.
      if (b == nullptr || literal.kind() == K::Set) return a.empty() && literal_empty;
      // Lists must have the same length, while tuples go on to be padded with nulls: stored (1,
      // null) against written (1) runs n = 2 steps, and the second compares null with null, so
      // they are equal. Stored (1, 2) fails at the second step.
      if (stored.kind() == K::List && a.size() != b->size()) return false;
      const std::size_t n = std::max(a.size(), b->size());
      for (std::size_t i = 0; i < n; ++i) {
        const Value null_value;
        if (!loosely_equal(i < a.size() ? a[i] : null_value, i < b->size() ? (*b)[i] : null_value)) return false;
      }
      return true;
    }
    case K::Set: {
      const auto& a = stored.get<K::Set>();
      if (literal.kind() != K::Set) return a.empty() && literal_empty;
      const auto& b = literal.get<K::Set>();
      if (a.size() != b.size()) return false;
      // Each written element is searched for in the whole stored set, so the cost grows with the
      // product of the two sizes. A sorted lookup would not do, since elements of different kinds
      // can still be loosely equal.
      return std::all_of(b.begin(), b.end(), [&](const Value& x) {
        return std::any_of(a.begin(), a.end(), [&](const Value& y) { return loosely_equal(y, x); });
      });
    }
    case K::Map: {
      const auto& a = stored.get<K::Map>();
      if (literal.kind() != K::Map) return a.empty() && literal_empty;
      const auto& b = literal.get<K::Map>();
      if (a.size() != b.size()) return false;
      return std::all_of(b.begin(), b.end(), [&](const MapEntry& x) {
        // Key and value must agree within the same stored entry; a key found in one entry and the
        // value in another is no match.
        return std::any_of(a.begin(), a.end(), [&](const MapEntry& y) {
          return loosely_equal(y.key, x.key) && loosely_equal(y.value, x.value);
        });
      });
    }
    case K::Udt: {
      if (literal.kind() != K::Udt) return false;
      const auto& fields = stored.get<K::Udt>().fields;
      const auto& written = literal.get<K::Udt>().fields;
      const Value null_value;
      // Fields are paired by name, not position, so a literal may list them in any order. Naming a
      // field the stored value lacks is a mismatch even when the written value is null.
      for (const UdtField& f : written) {
        auto it = std::find_if(fields.begin(), fields.end(), [&](const UdtField& g) { return g.name == f.name; });
        if (it == fields.end()) return false;
        if (!loosely_equal(it->value ? *it->value : null_value, f.value ? *f.value : null_value)) return false;
      }
      // The reverse direction: stored fields the literal leaves out must be null. Stored {a: 1, b:
      // null} equals the literal {a: 1}, but stored {a: 1, b: 2} does not.
      for (const UdtField& g : fields) {
        bool named = std::any_of(written.begin(), written.end(), [&](const UdtField& f) { return f.name == g.name; });
        if (!named && g.value && !g.value->is_null()) return false;
      }
      return true;
    }
    default: return false;
  }
}

// Scalars get only values_match, since evaluate_against has already tried to take a literal to the
// left side's kind. The structural comparison is kept for pairs where at least one side is
// composite.
bool matches(const Value& left, const Value& right) {
  if (values_match(left, right)) return true;
  if (is_composite(left.kind()) || is_composite(right.kind())) return loosely_equal(left, right);
  return false;
}

// A multi-column relation's tuples compare column by column, each in its
// type's own order whatever the table's clustering order, as Cassandra
// compares them.
Result<Truth> tuple_truth(ComparisonOperator op, const std::vector<Value>& left, const std::vector<Value>& right,
                          const std::vector<const CqlType*>& types) {
  // Sign of the first column that differs, zero while all columns so far are equal; the loop stops
  // once it is set. For (1, 5) > (1, 3) the first column leaves 0, the second gives 1, and the
  // relation is True.
  int order = 0;
  for (std::size_t i = 0; i < left.size() && i < right.size() && order == 0; ++i) {
    // Matters only while the earlier columns are equal. (1, null) < (2, 0) is settled as True by
    // the first column and the null is not looked at, whereas (1, null) < (1, 0) is Unknown.
    if (left[i].is_null() || right[i].is_null()) return Truth::Unknown;
    const Value& bound = right[i];
    HX_TRY(check_timeuuid_versions(left[i], bound, types[i]));
    // Equality operators use matches rather than an order, so values that have no order can still
    // be equal. The 1 set here means only "differs"; these operators test it against zero and take
    // no direction from it.
    if (op == ComparisonOperator::Equal || op == ComparisonOperator::In || op == ComparisonOperator::NotEqual) {
      if (!matches(left[i], bound)) order = 1;
      continue;
    }
    // No order between the two values leaves the whole relation undecided, as later columns may
    // not overrule an earlier one.
    auto c = compare_values(left[i], bound, types[i]);
    if (!c) return Truth::Unknown;
    order = *c < 0 ? -1 : (*c > 0 ? 1 : 0);
  }
  switch (op) {
    case ComparisonOperator::Equal:
    case ComparisonOperator::In: return truth_of(order == 0);
    case ComparisonOperator::NotEqual: return truth_of(order != 0);
    case ComparisonOperator::LessThan: return truth_of(order < 0);
    case ComparisonOperator::LessThanOrEqual: return truth_of(order <= 0);
    case ComparisonOperator::GreaterThan: return truth_of(order > 0);
    case ComparisonOperator::GreaterThanOrEqual: return truth_of(order >= 0);
    default: return fail(Error::query_execution("Unsupported operator for a multi-column relation"));
  }
}

const std::vector<Value>* tuple_items(const Value& v) {
  const Value& u = unfrozen(v);
  return u.kind() == K::Tuple ? &u.get<K::Tuple>() : nullptr;
}

// The left tuple is evaluated once and reused for each tuple on the right. `left` and `types` are
// filled in step, which tuple_truth relies on when it indexes both with the same i; a type may be
// null where ColumnTypes holds none.
Result<Truth> multi_column_truth(const Clock& clock, const cql::CompositeLiteral& columns, const cql::Comparison& comparison,
                                 const ResultRow& row, const ColumnTypes& column_types) {
  std::vector<Value> left;
  std::vector<const CqlType*> types;
  for (const SelectExpression& column : columns.items) {
    HX_ASSIGN_OR_RETURN(Value v, evaluate_row_expression(clock, column, row));
    left.push_back(std::move(v));
    types.push_back(column_types.of(column));
  }
  auto compare_with = [&](const SelectExpression& e, ComparisonOperator op) -> Result<Truth> {
    HX_ASSIGN_OR_RETURN(Value right, evaluate_row_expression(clock, e, row));
    const auto* items = tuple_items(right);
    // A right side that is no tuple, or one of another length, fails the query instead of giving
    // False. The check also protects tuple_truth, which would stop quietly at the end of the
    // shorter tuple.
    if (items == nullptr || items->size() != left.size()) {
      return fail(Error::query_execution("A multi-column relation compares with a tuple of as many values"));
    }
    return tuple_truth(op, left, *items, types);
  };
  if (const auto* single = std::get_if<cql::ComparisonOperand::Single>(&comparison.right.operand)) {
    return compare_with(single->value, comparison.op);
  }
  if (const auto* list = std::get_if<cql::ComparisonOperand::List>(&comparison.right.operand)) {
    for (const SelectExpression& item : list->items) {
      HX_ASSIGN_OR_RETURN(Truth t, compare_with(item, ComparisonOperator::In));
      if (t == Truth::True) return Truth::True;
    }
    return Truth::False;
  }
  return fail(Error::query_execution("Unsupported operator for a multi-column relation"));
}

// Expects one of the four ordering operators, as the default branch takes whatever is left for >=.
// comparison_truth answers = and != itself before calling this.
Result<Truth> ordering_truth(ComparisonOperator op, const Value& left, const Value& right, const CqlType* type) {
  auto order = compare_values(left, right, type);
  if (!order) return Truth::Unknown;
  switch (op) {
    case ComparisonOperator::LessThan: return truth_of(*order < 0);
    case ComparisonOperator::LessThanOrEqual: return truth_of(*order <= 0);
    case ComparisonOperator::GreaterThan: return truth_of(*order > 0);
    default: return truth_of(*order >= 0);
  }
}

// CONTAINS and CONTAINS KEY by element_matches, for CONTAINS KEY and for columns without a known
// frozen element type. A null or scalar in place of the collection falls to the default branch and
// is Unknown, not False.
Truth contains_truth(const Value& collection, const Value& probe, bool keys) {
  const Value& c = unfrozen(collection);
  if (probe.is_null()) return Truth::Unknown;
  switch (c.kind()) {
    case K::List:
    case K::Set: {
      // Only maps have keys, so CONTAINS KEY on a list or set is Unknown and keeps no row, even
      // under NOT.
      if (keys) return Truth::Unknown;
      const auto& items = c.kind() == K::List ? c.get<K::List>() : c.get<K::Set>();
      for (const Value& item : items) {
        if (element_matches(item, probe)) return Truth::True;
      }
      return Truth::False;
    }
    case K::Map:
      for (const MapEntry& entry : c.get<K::Map>()) {
        if (element_matches(keys ? entry.key : entry.value, probe)) return Truth::True;
      }
      return Truth::False;
    default: return Truth::Unknown;
  }
}

// CONTAINS on a frozen list, set or map (its values): Cassandra deserialises
// the collection and the value and asks Java's contains, so an element
// matches by the equality of its deserialised value (a decimal with its
// scale, a tuple by its bytes: deserialised_values_equal), not by the
// element type's order. A literal probe is read as a value of the element
// type, every digit of a decimal kept.
Truth frozen_contains_truth(const Value& collection, const SelectExpression& written, Value probe,
                            const CqlType& element) {
  const Value& c = unfrozen(collection);
  if (probe.is_null() || c.is_null()) return Truth::Unknown;
  // The typed reading starts from the expression as written, which is why it is passed beside the
  // evaluated probe. Only when that gives nothing, as it may for an expression that is no literal,
  // is the evaluated value coerced by kind; if that fails too the probe is compared as it stands.
  if (auto typed = typed_collection_literal(written, element)) {
    probe = std::move(*typed);
  } else if (const auto kind = literal_kind_for_type(CqlTypeRef(element))) {
    if (auto coerced = coerce_literal(probe, *kind)) probe = std::move(*coerced);
  }
  auto equal = [&](const Value& item) { return deserialised_values_equal(item, probe, element); };
  switch (c.kind()) {
    case K::List: return truth_of(std::any_of(c.get<K::List>().begin(), c.get<K::List>().end(), equal));
    case K::Set: return truth_of(std::any_of(c.get<K::Set>().begin(), c.get<K::Set>().end(), equal));
    // Values only: comparison_truth looks up no element type for CONTAINS KEY, so that operator
    // doesn't come here.
    case K::Map:
      return truth_of(std::any_of(c.get<K::Map>().begin(), c.get<K::Map>().end(),
                                  [&](const MapEntry& entry) { return equal(entry.value); }));
    default: return Truth::Unknown;
  }
}

Error unsupported_operator() { return Error::query_execution("Unsupported comparison operator"); }

// A relation that names partitions (Comparison::names_partitions): whether
// the row's key component is the bytes one of its values makes as a key of
// the column's type, as a lookup finds a partition. None where the types
// know no such key column or a value makes no key: its type's order then
// decides, as of any other relation.
std::optional<Truth> key_bytes_truth(const cql::Comparison& comparison, const ResultRow& row,
                                     const ColumnTypes& types) {
  const auto* column = std::get_if<cql::ColumnRef>(&unwrap_aliases(comparison.left).node);
  const ColumnTypes::KeyComponent* key = column != nullptr ? types.key_component(*column) : nullptr;
  // Needs a plain key column with a known type and a row that still carries its partition key
  // bytes. Returning nothing is not a False: it tells comparison_truth to go on and compare
  // values.
  if (key == nullptr || !key->type || row.partition_key.empty()) return std::nullopt;
  const auto parts = split_partition_key(row.partition_key.span(), types.key_columns());
  // The index is the column's position within the key, so it must fall inside the components the
  // split produced.
  if (!parts || key->index >= parts->size()) return std::nullopt;
  const std::span<const std::uint8_t> part = (*parts)[key->index];
  bool found = false;
  // Returns whether the value could be encoded as a key, not whether it matched; a match is
  // gathered in `found`. Callers must read the two separately, since a value that encodes but
  // differs is a sound False.
  const auto holds = [&](const SelectExpression& value) {
    const std::optional<Value> typed = typed_collection_literal(value, *key->type);
    if (!typed) return false;
    auto bytes = encode_key_value(*key->type, *typed);
    if (!bytes) return false;
    // Compares lengths as well as bytes, so a component that is merely a prefix of the other does
    // not match.
    found = found || std::equal(bytes->begin(), bytes->end(), part.begin(), part.end());
    return true;
  };
  if (const auto* single = std::get_if<cql::ComparisonOperand::Single>(&comparison.right.operand)) {
    if (comparison.op != ComparisonOperator::Equal || !holds(single->value)) return std::nullopt;
    return truth_of(found);
  }
  const auto* list = std::get_if<cql::ComparisonOperand::List>(&comparison.right.operand);
  if (list == nullptr || comparison.op != ComparisonOperator::In) return std::nullopt;
  // Doesn't stop at the first match. One item that makes no key hands the whole relation to the
  // value comparison, whatever `found` already says, so all the items are judged by the same rule.
  for (const SelectExpression& item : list->items) {
    if (!holds(item)) return std::nullopt;
  }
  return truth_of(found);
}

Result<Truth> comparison_truth(const Clock& clock, const cql::Comparison& comparison, const ResultRow& row,
                               const ColumnTypes& types) {
  // Has to come before the left side is evaluated as a value: a tuple of columns on the left is
  // compared column by column with each column's own type, which one tuple value would have lost.
  if (const auto* columns = std::get_if<cql::CompositeLiteral>(&unwrap_aliases(comparison.left).node);
      columns != nullptr && columns->kind == cql::CompositeLiteral::Kind::Tuple) {
    return multi_column_truth(clock, *columns, comparison, row, types);
  }
  // Tried before the value comparison so that a filter agrees with a partition lookup on which
  // values name a key. An empty result falls through to the general path below.
  if (comparison.names_partitions) {
    if (const std::optional<Truth> named = key_bytes_truth(comparison, row, types)) return *named;
  }
  HX_ASSIGN_OR_RETURN(Value left, evaluate_row_expression(clock, comparison.left, row));
  const ComparisonOperator op = comparison.op;
  // Null tests are answered before the operand is looked at and are always True or False, which
  // makes them the relations that can keep a row with a null left side.
  if (op == ComparisonOperator::IsNull) return truth_of(left.is_null());
  if (op == ComparisonOperator::IsNotNull) return truth_of(!left.is_null());

  const auto& operand = comparison.right.operand;
  if (const auto* single = std::get_if<cql::ComparisonOperand::Single>(&operand)) {
    switch (op) {
      case ComparisonOperator::Equal:
      case ComparisonOperator::NotEqual:
      case ComparisonOperator::LessThan:
      case ComparisonOperator::LessThanOrEqual:
      case ComparisonOperator::GreaterThan:
      case ComparisonOperator::GreaterThanOrEqual: {
        // The left value is the anchor: in c = 5 with an int column, the literal arrives as BigInt
        // 5 and is taken to Integer 5 before comparing.
        HX_ASSIGN_OR_RETURN(Value right, evaluate_against(clock, single->value, row, left));
        // Tested ahead of the operators, so x != null is Unknown as well, rather than True.
        if (left.is_null() || right.is_null()) return Truth::Unknown;
        // A failed check leaves the function as an error, not as False, so it has to run before
        // matches, whose bool result has no room for one.
        HX_TRY(check_timeuuid_versions(left, right, types.of(comparison.left)));
        if (op == ComparisonOperator::Equal) return truth_of(matches(left, right));
        if (op == ComparisonOperator::NotEqual) return truth_of(!matches(left, right));
        return ordering_truth(op, left, right, types.of(comparison.left));
      }
      case ComparisonOperator::Like:
      case ComparisonOperator::NotLike: {
        HX_ASSIGN_OR_RETURN(Value right, evaluate_row_expression(clock, single->value, row));
        // Covers null too, as its kind isn't Text. Returning before the negation below makes NOT
        // LIKE on such a value Unknown instead of True.
        if (left.kind() != K::Text || right.kind() != K::Text) return Truth::Unknown;
        bool matched = like_match(left.get<K::Text>(), right.get<K::Text>());
        return truth_of(op == ComparisonOperator::Like ? matched : !matched);
      }
      case ComparisonOperator::Contains:
      case ComparisonOperator::ContainsKey: {
        HX_ASSIGN_OR_RETURN(Value probe, evaluate_row_expression(clock, single->value, row));
        // The type is looked up for CONTAINS alone. With a frozen element type the comparison
        // follows the deserialised values; otherwise, and for CONTAINS KEY, contains_truth matches
        // loosely.
        const CqlType* type = op == ComparisonOperator::Contains ? types.of(comparison.left) : nullptr;
        if (const CqlType* element = type != nullptr ? frozen_element_type(*type) : nullptr) {
          return frozen_contains_truth(left, single->value, std::move(probe), *element);
        }
        return contains_truth(left, probe, op == ComparisonOperator::ContainsKey);
      }
      default: return fail(unsupported_operator());
    }
  }
  if (const auto* list = std::get_if<cql::ComparisonOperand::List>(&operand)) {
    if (op != ComparisonOperator::In && op != ComparisonOperator::NotIn) return fail(unsupported_operator());
    // Answered before the list is read, so a null left side is Unknown for IN and NOT IN alike,
    // even with an empty list.
    if (left.is_null()) return Truth::Unknown;
    Truth found = Truth::False;
    const CqlType* type = types.of(comparison.left);
    for (const SelectExpression& item : list->items) {
      HX_ASSIGN_OR_RETURN(Value candidate, evaluate_against(clock, item, row, left));
      // Cassandra reads the list's values up to its first null: the null
      // and every value after it match nothing.
      if (op == ComparisonOperator::In && candidate.is_null()) break;
      HX_TRY(check_timeuuid_versions(left, candidate, type));
      // One match settles both operators, so the items after it are not evaluated and can't raise
      // an error.
      if (matches(left, candidate)) {
        found = Truth::True;
        break;
      }
    }
    // `found` is kept in terms of IN and flipped at the end: 2 NOT IN (1, 2) finds the second
    // item, so True becomes False. An empty list gives False for IN and True for NOT IN.
    return op == ComparisonOperator::In ? found : negate(found);
  }
  // The single-value and list branches have returned, so the operand must be a range here;
  // std::get throws std::bad_variant_access for anything else.
  const auto& range = std::get<cql::ComparisonOperand::Range>(operand);
  if (op != ComparisonOperator::Between && op != ComparisonOperator::NotBetween) return fail(unsupported_operator());
  HX_ASSIGN_OR_RETURN(Value low, evaluate_against(clock, range.low, row, left));
  HX_ASSIGN_OR_RETURN(Value high, evaluate_against(clock, range.high, row, left));
  const CqlType* type = types.of(comparison.left);
  HX_TRY(check_timeuuid_versions(left, low, type));
  HX_TRY(check_timeuuid_versions(left, high, type));
  auto above_low = compare_values(left, low, type);
  auto below_high = compare_values(left, high, type);
  // Returned without passing through negate's two-valued cases: a bound with no order against the
  // left value leaves BETWEEN and NOT BETWEEN both undecided.
  if (!above_low || !below_high) return Truth::Unknown;
  // Both bounds are included. For 5 BETWEEN 5 AND 9 the first comparison gives 0 and the second a
  // negative number, so the result is True; with low 9 and high 5 no value can satisfy both
  // halves.
  Truth inside = truth_of(*above_low >= 0 && *below_high <= 0);
  return op == ComparisonOperator::Between ? inside : negate(inside);
}

// Recurses over the condition tree and keeps Unknown apart from False at each level. An error in a
// term that is reached ends the whole evaluation.
Result<Truth> condition_truth(const Clock& clock, const cql::WhereCondition& condition, const ResultRow& row,
                              const ColumnTypes& types) {
  return std::visit(
      [&](const auto& node) -> Result<Truth> {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, cql::Comparison>) {
          return comparison_truth(clock, node, row, types);
        } else if constexpr (std::is_same_v<T, cql::AndCondition>) {
          // AND starts at True, so no terms at all means True. A False ends it at once, but an
          // Unknown is only remembered, because a later False still overrules it: Unknown AND
          // False is False, Unknown AND True is Unknown.
          Truth result = Truth::True;
          for (const cql::WhereCondition& term : node.terms) {
            HX_ASSIGN_OR_RETURN(Truth t, condition_truth(clock, term, row, types));
            if (t == Truth::False) return Truth::False;
            if (t == Truth::Unknown) result = Truth::Unknown;
          }
          return result;
        } else if constexpr (std::is_same_v<T, cql::OrCondition>) {
          // The mirror of AND: no terms means False, a True ends it at once, and an Unknown is
          // remembered in case no later term is True.
          Truth result = Truth::False;
          for (const cql::WhereCondition& term : node.terms) {
            HX_ASSIGN_OR_RETURN(Truth t, condition_truth(clock, term, row, types));
            if (t == Truth::True) return Truth::True;
            if (t == Truth::Unknown) result = Truth::Unknown;
          }
          return result;
        } else if constexpr (std::is_same_v<T, cql::NotCondition>) {
          HX_ASSIGN_OR_RETURN(Truth t, condition_truth(clock, *node.inner, row, types));
          return negate(t);
        } else {
          // Takes the truth of the wrapped condition unchanged. A new node type that has an
          // `inner` member would compile into this branch, so one with another meaning needs its
          // own case above.
          return condition_truth(clock, *node.inner, row, types);
        }
      },
      condition.node);
}

// An operand of arithmetic: a number literal takes the type Cassandra gives
// it whatever the other side holds (c_tinyint * 100 is an int), anything
// else its value.
Result<Value> arithmetic_operand(const Clock& clock, const SelectExpression& operand, const ResultRow& row) {
  const SelectExpression& e = unwrap_aliases(operand);
  // Has to be tested before the general evaluation, which returns a literal's value just as it is
  // stored and so would skip the typing done here. Aliases are stripped first so that an aliased
  // number is still recognised.
  if (const Value* literal = std::get_if<Value>(&e.node)) return arithmetic_literal(*literal, e.float_text);
  return evaluate_row_expression(clock, e, row);
}

Result<Value> evaluate_arithmetic(const Clock& clock, const cql::ArithmeticExpression& arithmetic,
                                  const ResultRow& row) {
  // A negation has its operand on the right; `left` is not dereferenced, and a null value fills
  // its place in the call. For the other operators both sides must be set.
  if (arithmetic.op == cql::ArithmeticOperator::Negate) {
    HX_ASSIGN_OR_RETURN(Value operand, arithmetic_operand(clock, *arithmetic.right, row));
    return apply_arithmetic(arithmetic.op, Value::null(), operand);
  }
  HX_ASSIGN_OR_RETURN(Value left, arithmetic_operand(clock, *arithmetic.left, row));
  HX_ASSIGN_OR_RETURN(Value right, arithmetic_operand(clock, *arithmetic.right, row));
  return apply_arithmetic(arithmetic.op, left, right);
}

// Null stands for three cases alike: the holder is no user-type value, it has no field of that
// name, or the field has no value. The field is returned as a copy, so it doesn't depend on the
// holder's lifetime.
Value udt_field(const Value& holder, std::string_view field) {
  const Value& u = unfrozen(holder);
  if (u.kind() != K::Udt) return Value::null();
  for (const UdtField& f : u.get<K::Udt>().fields) {
    if (f.name == field) return f.value ? *f.value : Value::null();
  }
  return Value::null();
}

// Evaluates the items left to right into one flat vector, then shapes that by kind. An item may be
// any row expression, so the literal can hold column values.
Result<Value> evaluate_collection_literal(const Clock& clock, const cql::CompositeLiteral& literal,
                                          const ResultRow& row) {
  std::vector<Value> items;
  items.reserve(literal.items.size());
  for (const SelectExpression& item : literal.items) {
    HX_ASSIGN_OR_RETURN(Value v, evaluate_row_expression(clock, item, row));
    items.push_back(std::move(v));
  }
  using LK = cql::CompositeLiteral::Kind;
  // A tuple literal a user type receives names its fields.
  const LK kind = literal.kind == LK::Tuple && !literal.fields.empty() ? LK::Udt : literal.kind;
  switch (kind) {
    case LK::List: return Value::list(std::move(items));
    case LK::Set: return Value::set(std::move(items));
    case LK::Tuple: return Value::tuple(std::move(items));
    case LK::Map: {
      std::vector<MapEntry> entries;
      // A map literal's items lie flat as key, value, key, value: four items give entries at i = 0
      // and i = 2. The bound i + 1 < size keeps an unpaired last item from being read past the
      // end.
      for (std::size_t i = 0; i + 1 < items.size(); i += 2) entries.push_back({std::move(items[i]), std::move(items[i + 1])});
      return Value::map(std::move(entries));
    }
    case LK::Udt: {
      UdtValue udt;
      // Values are paired with field names by position, up to the shorter of the two. A null item
      // becomes a field that is present without a value, which loosely_equal and udt_field treat
      // as null.
      for (std::size_t i = 0; i < items.size() && i < literal.fields.size(); ++i) {
        std::optional<Value> v;
        if (!items[i].is_null()) v = std::move(items[i]);
        udt.fields.push_back(UdtField{literal.fields[i], std::move(v)});
      }
      return Value::udt(std::move(udt));
    }
  }
  return Value::null();
}

// The collection a subscript or slice applies to: a column, or a field of a
// user-type column (v.s[2]), which is copied into `field`.
const Value* collection_of(const cql::ColumnRef& column, const ResultRow& row, Value& field) {
  // The qualifier may be a user-type column or a table name. It is taken as a column when the row
  // has one of that name; otherwise it is ignored and the column is looked up by its own name. The
  // result points into `row` or `field`, so both must outlive it, and it is null when the row
  // lacks the column.
  if (column.table) {
    if (const Value* holder = row.find(*column.table)) {
      field = udt_field(*holder, column.column);
      return &field;
    }
  }
  return row.find(column.column);
}

// The entries of a map, or elements of a set, whose keys lie within the
// bounds (both included).
Result<Value> evaluate_collection_slice(const Clock& clock, const cql::CollectionSlice& slice, const ResultRow& row,
                                        const ColumnTypes* types) {
  // Declared at function scope because `stored` may point into it for the rest of the function.
  Value field;
  const Value* stored = collection_of(slice.collection, row, field);
  // Decided before the bounds are evaluated, so a slice of a missing or null collection is null
  // even where a bound would fail.
  if (stored == nullptr || stored->is_null()) return Value::null();
  std::optional<Value> from;
  std::optional<Value> to;
  // A bound left out stays empty, which collection_key_within reads as open on that side.
  if (slice.from) {
    HX_ASSIGN_OR_RETURN(from, evaluate_row_expression(clock, **slice.from, row));
  }
  if (slice.to) {
    HX_ASSIGN_OR_RETURN(to, evaluate_row_expression(clock, **slice.to, row));
  }
  // A map's keys or a set's elements, which both are the type's first.
  const CqlType* key_type = nullptr;
  // Without `types`, or for a column ColumnTypes doesn't record, key_type stays null and the keys
  // are compared without a declared type.
  if (const CqlType* type = types != nullptr ? types->of(slice.collection) : nullptr) {
    while (type->kind == CqlType::Kind::Frozen && !type->args.empty()) type = &type->args[0];
    if (!type->args.empty()) key_type = &type->args[0];
  }
  auto within = [&](const Value& key) { return collection_key_within(key, from, to, key_type); };
  const Value& collection = unfrozen(*stored);
  // A frozen collection is one value, and a slice of it a value too, empty
  // or not; the cells of a multi-cell one are all its value, and a slice
  // that keeps none of them is none.
  const bool frozen = stored->kind() == K::Frozen;
  if (collection.kind() == K::Map) {
    std::vector<MapEntry> kept;
    for (const MapEntry& e : collection.get<K::Map>()) {
      if (within(e.key)) kept.push_back(e);
    }
    // With entries 1 and 5 and a slice from 2 to 3 nothing is kept: a multi-cell map answers null,
    // a frozen one an empty map.
    if (kept.empty() && !frozen) return Value::null();
    return Value::map(std::move(kept));
  }
  if (collection.kind() == K::Set) {
    std::vector<Value> kept;
    for (const Value& e : collection.get<K::Set>()) {
      if (within(e)) kept.push_back(e);
    }
    if (kept.empty() && !frozen) return Value::null();
    return Value::set(std::move(kept));
  }
  return fail(Error::query_execution("A slice applies to a map or a set"));
}

// Answers from the row's cell metadata, not from the column's value. Missing metadata, for the row
// or for the column, gives null rather than an error.
Value write_time_ttl(const Clock& clock, const cql::WriteTimeTtlCall& call, const ResultRow& row) {
  // Read once, so that all cells of one call are measured against the same instant.
  std::int64_t now = clock.now_seconds();
  if (!row.cell_metadata) return Value::null();
  auto it = row.cell_metadata->find(call.column);
  if (it == row.cell_metadata->end()) return Value::null();
  const CellMetadata& meta = it->second;
  const bool write_time = call.function == cql::WriteTimeTtlFunction::WriteTime;
  auto ttl = [&](const std::optional<std::int64_t>& expires_at) {
    // An expiry equal to now already counts as expired. With an expiry of 1000 the answer is 60 at
    // 940 and null at 1000; a cell that has no expiry is null too.
    if (!expires_at || *expires_at <= now) return Value::null();
    // Checked subtraction: expiry times come from files.
    std::int64_t remaining = 0;
    if (__builtin_sub_overflow(*expires_at, now, &remaining)) remaining = kMaxReportedTtl;
    // The cap is applied in 64 bits before the cast, which is what keeps a far-off expiry from
    // wrapping; it relies on kMaxReportedTtl fitting an int32.
    return Value::integer(static_cast<std::int32_t>(std::min(remaining, kMaxReportedTtl)));
  };
  // A column stored cell by cell answers with a list, one entry a cell.
  if (meta.cells) {
    std::vector<Value> out;
    out.reserve(meta.cells->size());
    // A cell without a remaining TTL adds a null instead of being left out, so the list keeps one
    // entry per cell in the order of `cells`.
    for (const auto& [timestamp, expires_at] : *meta.cells) {
      out.push_back(write_time ? Value::bigint(timestamp) : ttl(expires_at));
    }
    return Value::list(std::move(out));
  }
  if (write_time) return Value::bigint(meta.write_timestamp);
  return ttl(meta.expires_at);
}

// MAXWRITETIME(c): the latest write time among the column's cells.
Value max_write_time(const cql::FunctionCall& call, const ResultRow& row) {
  // Needs the column reference itself, as the metadata is looked up by name. is_max_write_time
  // makes the same test, without unwrapping aliases, so the two should change together.
  const auto* column = call.args.size() == 1 ? std::get_if<cql::ColumnRef>(&call.args.front().node) : nullptr;
  if (column == nullptr || !row.cell_metadata) return Value::null();
  auto it = row.cell_metadata->find(column->column);
  if (it == row.cell_metadata->end()) return Value::null();
  // Starts from the column-wide timestamp, so the result is defined even when `cells` is absent or
  // empty, and a cell only replaces it when newer.
  std::int64_t latest = it->second.write_timestamp;
  if (it->second.cells) {
    for (const auto& cell : *it->second.cells) latest = std::max(latest, cell.first);
  }
  return Value::bigint(latest);
}

}  // namespace

// Gives callers outside this code the same match that evaluate_collection_access uses for
// subscripts. The arguments are not interchangeable: the subscript is taken to the stored key's
// kind, not the other way round.
bool collection_key_is(const Value& key, const Value& subscript) { return element_matches(key, subscript); }

// A bound that is absent or null leaves its side open. A bound that can't be ordered against the
// key excludes the key. With from 3 and to 5, key 5 passes: it compares above 3 and equal to 5,
// and both ends are included.
bool collection_key_within(const Value& key, const std::optional<Value>& from, const std::optional<Value>& to,
                           const CqlType* key_type) {
  // Dereferences the optional unchecked, so it may be called only after the tests for a present
  // bound. A bound that can't be taken to the key's kind is compared as it is.
  auto bound = [&](const std::optional<Value>& b) {
    auto coerced = coerce_literal(*b, key.kind());
    return coerced ? std::move(*coerced) : *b;
  };
  if (from && !from->is_null()) {
    auto c = compare_values(key, bound(from), key_type);
    if (!c || *c < 0) return false;
  }
  if (to && !to->is_null()) {
    auto c = compare_values(key, bound(to), key_type);
    if (!c || *c > 0) return false;
  }
  return true;
}

// Records only the types that change an outcome: those that decide the order and those with a
// frozen element type for CONTAINS. A null from the lookups can therefore mean that the column's
// type has no bearing, not just that the column is unknown.
ColumnTypes::ColumnTypes(const TableSchema& schema) {
  for (const ColumnSchema& column : schema.columns) {
    CqlTypeRef type = column_type(column);
    if (type && (type_decides_order(*type) || frozen_element_type(*type) != nullptr)) {
      // For a repeated name the first type stays.
      types_.try_emplace(column.name, std::move(type));
    }
  }
  // Only descending columns are listed, so a table without any lets reversed() answer at once.
  for (const ClusteringColumn& column : schema.clustering_keys) {
    if (column.order == ClusteringOrder::Desc) reversed_.push_back(column.name);
  }
  for (const KeyColumn& column : schema.partition_keys) {
    // Key columns are kept whatever their type, even when it is null; key_bytes_truth tests for
    // that. The index comes from the schema's position, not from the order of this loop, since it
    // has to pick the right part of a split key.
    keys_.push_back({column.name, column_type(column), static_cast<std::size_t>(column.position)});
  }
}

// A qualified reference may be a field of a user type and is not taken for a key column, even if
// the names agree. The pointer goes into keys_ and is good for as long as this object is.
const ColumnTypes::KeyComponent* ColumnTypes::key_component(const cql::ColumnRef& column) const {
  if (column.table) return nullptr;
  const auto found = std::find_if(keys_.begin(), keys_.end(), [&](const KeyComponent& k) { return k.name == column.column; });
  return found == keys_.end() ? nullptr : &*found;
}

// True only for an unqualified column, aliased or not, that clusters in descending order; an
// expression computed from such a column is not reversed.
bool ColumnTypes::reversed(const SelectExpression& expression) const {
  if (reversed_.empty()) return false;
  const auto* column = std::get_if<cql::ColumnRef>(&unwrap_aliases(expression).node);
  return column != nullptr && !column->table &&
         std::find(reversed_.begin(), reversed_.end(), column->column) != reversed_.end();
}

// The pointer is borrowed from the entry in types_, so it must not outlive this object.
const CqlType* ColumnTypes::find(std::string_view column) const {
  const auto found = types_.find(column);
  return found == types_.end() ? nullptr : found->second.get();
}

// Only a column reference has a declared type to find. Arithmetic, function calls and subscripts
// give null, and their values are then compared without one.
const CqlType* ColumnTypes::of(const SelectExpression& expression) const {
  if (types_.empty()) return nullptr;
  const auto* column = std::get_if<cql::ColumnRef>(&unwrap_aliases(expression).node);
  return column != nullptr ? of(*column) : nullptr;
}

// For an unqualified name this is a plain lookup. A qualified name is read as a field of a
// user-type column, so it gives null when the qualifier isn't a recorded column of such a type.
const CqlType* ColumnTypes::of(const cql::ColumnRef& column) const {
  if (types_.empty()) return nullptr;
  if (!column.table) return find(column.column);
  // u.street: the field's type within the user type of column u.
  const CqlType* holder = find(*column.table);
  while (holder != nullptr && holder->kind == CqlType::Kind::Frozen && !holder->args.empty()) holder = &holder->args[0];
  if (holder == nullptr || holder->kind != CqlType::Kind::Udt) return nullptr;
  // field_names and args run in parallel: with names street, zip and types text, int, u.zip stops
  // at i = 1 and gives int. Testing both sizes keeps a type whose lists differ in length from
  // being read past its end.
  for (std::size_t i = 0; i < holder->field_names.size() && i < holder->args.size(); ++i) {
    if (holder->field_names[i] == column.column) return &holder->args[i];
  }
  return nullptr;
}

// evaluate_row_expression asks this before it evaluates arguments, because the call needs the
// column's metadata and an evaluated argument would be only its value. The name matches in any
// letter case.
bool is_max_write_time(const cql::FunctionCall& call) {
  return ascii_iequals(call.name, "maxwritetime") && call.args.size() == 1 &&
         std::holds_alternative<cql::ColumnRef>(call.args.front().node);
}

// A system clock set before 1970 reads as 0. With now never negative, the subtraction in
// write_time_ttl can't overflow for an expiry later than now.
std::int64_t SystemClock::now_seconds() const {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

// The strict lookup: a missing column is an error here, whereas evaluate_row_expression gives null
// for it. The pointer refers into `row`.
Result<const Value*> lookup_column(const ResultRow& row, std::string_view name) {
  if (const Value* v = row.find(name)) return v;
  return fail(Error::query_execution("Column not found: " + std::string(name)));
}

// The dispatcher behind the operands and nested items above, chosen at compile time by node type.
// `types` is read only for a collection slice; the other node kinds take no notice of it.
Result<Value> evaluate_row_expression(const Clock& clock, const SelectExpression& expression, const ResultRow& row,
                                      const ColumnTypes* types) {
  const SelectExpression& e = unwrap_aliases(expression);
  return std::visit(
      [&](const auto& node) -> Result<Value> {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, cql::ColumnRef>) {
          // u.street: a field of the user-type column u, when the row has one.
          if (node.table) {
            // A qualifier that names no column of the row is taken for a table name and dropped:
            // t.name then reads column name. With a column t present, the same text reads its
            // field name.
            if (const Value* holder = row.find(*node.table)) return udt_field(*holder, node.column);
          }
          const Value* v = row.find(node.column);
          return v ? *v : Value::null();
        } else if constexpr (std::is_same_v<T, cql::CompositeLiteral>) {
          return evaluate_collection_literal(clock, node, row);
        } else if constexpr (std::is_same_v<T, cql::CollectionSlice>) {
          return evaluate_collection_slice(clock, node, row, types);
        } else if constexpr (std::is_same_v<T, Value>) {
          return node;
        } else if constexpr (std::is_same_v<T, cql::ArithmeticExpression>) {
          return evaluate_arithmetic(clock, node, row);
        } else if constexpr (std::is_same_v<T, cql::CollectionAccess>) {
          return evaluate_collection_access(clock, node, row);
        } else if constexpr (std::is_same_v<T, cql::WriteTimeTtlCall>) {
          return write_time_ttl(clock, node, row);
        } else if constexpr (std::is_same_v<T, cql::AggregateFunction>) {
          // An aggregate needs many rows and this function sees one, so its value must have been
          // computed before an expression reaches this point.
          return fail(Error::query_execution(
              "Aggregate expressions should be processed during aggregation step, not row evaluation"));
        } else if constexpr (std::is_same_v<T, cql::FunctionCall>) {
          // token() of a row read from storage: the token of its partition.
          if (is_token_function(node.name) && !row.partition_key.empty()) {
            // Hashes the stored key bytes and ignores the call's arguments, so no key column needs
            // to be present in the row's values.
            return Value::bigint(murmur3_token(row.partition_key.span()));
          }
          // Has to precede the loop over the arguments, which would reduce the column to its value
          // and lose its cells.
          if (is_max_write_time(node)) return max_write_time(node, row);
          std::vector<Value> args;
          args.reserve(node.args.size());
          for (const SelectExpression& arg : node.args) {
            HX_ASSIGN_OR_RETURN(Value v, evaluate_row_expression(clock, arg, row));
            args.push_back(std::move(v));
          }
          // Applied after all arguments are evaluated and in list order, so two readings of one
          // argument build on each other. The index is used unchecked and must be below the number
          // of arguments.
          for (const cql::ArgumentReading& reading : node.readings) {
            Value& arg = args[reading.argument];
            arg = read_as_type(std::move(arg), reading.from, reading.to);
          }
          // token() of no row (beside aggregates over no rows): its key
          // columns hold nothing, and the token of a missing part is null,
          // however many parts the key has.
          if (is_token_function(node.name) &&
              std::any_of(args.begin(), args.end(), [](const Value& v) { return v.is_null(); })) {
            return Value::null();
          }
          return call_scalar_function(node.name, args, row);
        } else if constexpr (std::is_same_v<T, cql::BindMarker>) {
          return fail(Error::query_execution("Unbound parameter placeholder ?" + std::to_string(node.index) +
                                             " reached execution; parameters must be bound before the query runs"));
        } else {
          // unwrap_aliases never stops on an alias, so this branch is there because the visitor
          // must accept each alternative. A node type newly added to the variant would also
          // compile into it and fail only when evaluated.
          return fail(Error::internal("aliases are unwrapped before evaluation"));
        }
      },
      e.node);
}

Result<Value> evaluate_collection_access(const Clock& clock, const cql::CollectionAccess& access,
                                         const ResultRow& row) {
  Value field;
  const Value* stored = collection_of(access.collection, row, field);
  // Evaluated before the null test below, so a subscript that fails is reported even when the
  // collection is null.
  HX_ASSIGN_OR_RETURN(Value index, evaluate_row_expression(clock, *access.element, row));
  if (stored == nullptr || stored->is_null()) return Value::null();
  const Value& collection = unfrozen(*stored);
  // The collection's own kind decides: a subscript is written alike for all.
  switch (collection.kind()) {
    case K::List: {
      // A null subscript is rejected here as well, so it is an error for a list, not a null
      // result.
      if (index.kind() != K::Integer && index.kind() != K::BigInt) {
        return fail(Error::query_execution("Invalid list access"));
      }
      const auto& items = collection.get<K::List>();
      std::int64_t i = index.kind() == K::Integer ? index.get<K::Integer>() : index.get<K::BigInt>();
      // Indexes count from zero: in a list of three, 2 is the last element, while 3 and -1 give
      // null. The sign is tested first because a negative number cast to unsigned would become a
      // huge one.
      if (i < 0 || static_cast<std::uint64_t>(i) >= items.size()) return Value::null();
      return items[static_cast<std::size_t>(i)];
    }
    case K::Map:
      for (const MapEntry& entry : collection.get<K::Map>()) {
        // Uses the loose match, so a BigInt literal finds an int key, and the first matching entry
        // answers.
        if (element_matches(entry.key, index)) return entry.value;
      }
      return Value::null();
    case K::Set:
      for (const Value& item : collection.get<K::Set>()) {
        if (element_matches(item, index)) {
          // The access kind picks the form of the answer: a containment test gives true or false,
          // while a subscript gives the stored element itself, or null when there is none.
          return access.kind == cql::CollectionAccess::Kind::SetContains ? Value::boolean(true) : item;
        }
      }
      return access.kind == cql::CollectionAccess::Kind::SetContains ? Value::boolean(false) : Value::null();
    default: return fail(Error::query_execution("Invalid collection access"));
  }
}

// The one place where a whole condition becomes a bool: Unknown ends as false, so an undecided row
// is not kept. Code that needs to negate or combine results should do it inside the condition
// tree, since false no longer tells the two apart.
Result<bool> evaluate_condition(const Clock& clock, const cql::WhereCondition& condition, const ResultRow& row,
                                const ColumnTypes* types) {
  // An empty ColumnTypes stands in for a missing one, so the code below can take a reference; its
  // lookups find no types and no key columns.
  static const ColumnTypes kNone;
  HX_ASSIGN_OR_RETURN(Truth t, condition_truth(clock, condition, row, types != nullptr ? *types : kNone));
  return t == Truth::True;
}

// The same reduction for a single relation: false covers both a failed comparison and one left
// undecided by a null, so the negated result is not the answer of the opposite operator.
Result<bool> evaluate_comparison(const Clock& clock, const cql::Comparison& comparison, const ResultRow& row,
                                 const ColumnTypes* types) {
  static const ColumnTypes kNone;
  HX_ASSIGN_OR_RETURN(Truth t, comparison_truth(clock, comparison, row, types != nullptr ? *types : kNone));
  return t == Truth::True;
}

}  // namespace hx::query

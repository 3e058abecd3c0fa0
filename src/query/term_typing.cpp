/*
 * Tells how well a term fits a CQL type and which signature a call, operation or aggregate takes.
 * The two questions recurse into each other: resolve() hands pick_signature a test for each
 * argument, that test is assignment(), and assignment() resolves any call nested in the argument.
 * In a WHERE clause a call is resolved against the type it must fill, while in the select list its
 * own type is found first and then compared. Answers are cached by the address of the expression
 * node, which is why SelectionBinder calls forget() after it changes a constant.
 */
#include "query/term_typing.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "query/arithmetic.h"
#include "query/cassandra_names.h"
#include "query/key_lookup.h"
#include "query/typed_literals.h"
#include "query/projection.h"
#include "query/restriction_literals.h"
#include "query/select_plan.h"
#include "query/value_ops.h"
#include "types/exact_number.h"

namespace hx::query {
namespace {

using C = CqlType::Kind;
using LK = cql::CompositeLiteral::Kind;
using cql::SelectExpression;

// Strips nested frozen wrappers, so frozen<list<int>> is judged as list<int>. The result refers
// into `type`, which must outlive it.
const CqlType& unfrozen(const CqlType& type) {
  const CqlType* t = &type;
  while (t->kind == C::Frozen && !t->args.empty()) t = &t->args[0];
  return *t;
}

const SelectExpression& unaliased(const SelectExpression& e) {
  const SelectExpression* p = &e;
  while (const auto* aliased = std::get_if<cql::AliasedExpression>(&p->node)) p = &*aliased->expression;
  return *p;
}

// An Empty value is kept apart from null here, so it is typed and checked like other constants.
bool is_null_literal(const Value& v) { return v.is_null() && v.kind() != Value::Kind::Empty; }

// c[k] or c[a..b].
bool is_selection_of_elements(const SelectExpression& e) {
  return std::holds_alternative<cql::CollectionAccess>(e.node) || std::holds_alternative<cql::CollectionSlice>(e.node);
}

bool is_call_or_operation(const SelectExpression& e) {
  return std::holds_alternative<cql::FunctionCall>(e.node) || std::holds_alternative<cql::ArithmeticExpression>(e.node);
}

// Cassandra's testAll: exact when every element is, not at all when one is
// not; none when one cannot be told.
template <typename Test>
std::optional<Assignment> all_of_items(const std::vector<SelectExpression>& items, std::size_t first,
                                       std::size_t step, const Test& test) {
  // No items leave this at Exact, so callers for which an empty literal is a weaker match must
  // handle it before calling.
  Assignment out = Assignment::Exact;
  for (std::size_t i = first; i < items.size(); i += step) {
    const auto one = test(items[i], i);
    // Items are judged in order and the first that settles the answer wins: an item that cannot be
    // told, met before one that does not fit, gives none rather than No.
    if (!one) return std::nullopt;
    if (*one == Assignment::No) return Assignment::No;
    // Keeps the weaker of the two, which relies on Weak ordering below Exact.
    out = std::min(out, *one);
  }
  return out;
}

}  // namespace

std::optional<CqlType> preferred_constant_type(const Value& constant, std::string_view float_text) {
  switch (constant.kind()) {
    case Value::Kind::Text: {
      const std::string& text = constant.get<Value::Kind::Text>();
      // 'abc' prefers ascii and 'é' prefers text, because one byte of 0x80 or above is enough to
      // rule ascii out.
      const bool ascii =
          std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      return CqlType(ascii ? C::Ascii : C::Text);
    }
    case Value::Kind::BigInt:
    case Value::Kind::Varint:
    case Value::Kind::Float: {
      // The number's type is the one arithmetic would give the literal, so a constant has the same
      // type alone as inside an operation.
      switch (arithmetic_literal(constant, float_text).kind()) {
        case Value::Kind::Integer: return CqlType(C::Int);
        case Value::Kind::BigInt: return CqlType(C::BigInt);
        case Value::Kind::Varint: return CqlType(C::Varint);
        case Value::Kind::Decimal: return CqlType(C::Decimal);
        default: return CqlType(C::Double);
      }
    }
    case Value::Kind::Boolean: return CqlType(C::Boolean);
    case Value::Kind::Uuid:
      return CqlType(uuid_version(constant.get<Value::Kind::Uuid>()) == kTimeUuidVersion ? C::TimeUuid : C::Uuid);
    // Cassandra's preferred type of a blob literal is a tinyint.
    case Value::Kind::Blob: return CqlType(C::TinyInt);
    // Null has no preferred type, nor do values of kinds such as Integer or Date, which
    // constant_assignment judges by their own type instead.
    default: return std::nullopt;
  }
}

// The order of the tests matters: null is settled first, then the types that no single constant
// fills, then an exact match with the preferred type, and only then the weaker matches by kind.
// For example, 'abc' is Exact for ascii, Weak for text and No for int.
Assignment constant_assignment(const Value& constant, std::string_view float_text, const CqlType& type) {
  const CqlType& t = unfrozen(type);
  if (is_null_literal(constant)) return t.kind == C::Counter ? Assignment::No : Assignment::Weak;
  if (t.kind == C::List || t.kind == C::Set || t.kind == C::Map || t.kind == C::Udt || t.kind == C::UdtName ||
      is_vector_type(t)) {
    return Assignment::No;
  }
  if (t.kind == C::Tuple || t.kind == C::Custom) return Assignment::Weak;
  const auto preferred = preferred_constant_type(constant, float_text);
  // Text and varchar are one type.
  const C kind = t.kind == C::Varchar ? C::Text : t.kind;
  if (preferred && preferred->kind == kind) return Assignment::Exact;
  auto one_of = [&](std::initializer_list<C> kinds) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end() ? Assignment::Weak : Assignment::No;
  };
  switch (constant.kind()) {
    case Value::Kind::Text: return one_of({C::Ascii, C::Text, C::Inet, C::Date, C::Time, C::Timestamp});
    // Values of this and the next seven kinds already have a definite type, such as a constant
    // that SelectionBinder has replaced with the value its parameter reads, so they are compared
    // as that type.
    case Value::Kind::TinyInt: return type_assignment(CqlType(C::TinyInt), t);
    case Value::Kind::SmallInt: return type_assignment(CqlType(C::SmallInt), t);
    case Value::Kind::Integer: return type_assignment(CqlType(C::Int), t);
    case Value::Kind::Decimal: return type_assignment(CqlType(C::Decimal), t);
    case Value::Kind::Float32: return type_assignment(CqlType(C::Float), t);
    case Value::Kind::Timestamp: return type_assignment(CqlType(C::Timestamp), t);
    case Value::Kind::Date: return type_assignment(CqlType(C::Date), t);
    case Value::Kind::Time: return type_assignment(CqlType(C::Time), t);
    case Value::Kind::Inet: return type_assignment(CqlType(C::Inet), t);
    case Value::Kind::BigInt:
    case Value::Kind::Varint:
      return one_of({C::BigInt, C::Counter, C::Date, C::Decimal, C::Double, C::Duration, C::Float, C::Int,
                     C::SmallInt, C::Time, C::Timestamp, C::TinyInt, C::Varint});
    case Value::Kind::Float: return one_of({C::Decimal, C::Double, C::Float});
    case Value::Kind::Boolean: return one_of({C::Boolean});
    case Value::Kind::Uuid: return one_of({C::Uuid, C::TimeUuid});
    // The preferred type of a blob literal is tinyint, so it was Exact for a tinyint above and is
    // only Weak for a blob.
    case Value::Kind::Blob: return one_of({C::Blob});
    default: return Assignment::Weak;
  }
}

// Has three outcomes: an error when the type refuses the constant, none when the term is not a
// constant or its type has no literal kind, and otherwise the value to use. An alias is not looked
// through.
Result<std::optional<Value>> typed_constant(const SelectExpression& term, const CqlType& type) {
  const auto* v = std::get_if<Value>(&term.node);
  if (v == nullptr) return std::optional<Value>();
  // Answered before the check below, so a null literal is accepted for whatever type is asked.
  if (is_null_literal(*v)) return std::optional<Value>(Value::null());
  HX_TRY(check_selection_constant(term, type));
  const auto kind = literal_kind_for_type(CqlTypeRef(type));
  if (!kind) return std::optional<Value>();
  // -0 is -0.0 where a float or a double reads it (Double.parseDouble).
  if (is_negative_zero_literal(term)) {
    // An integer has no negative zero, so coercing the value would lose the sign that the literal
    // was written with.
    if (*kind == Value::Kind::Float) return std::optional<Value>(Value::float64(-0.0));
    if (*kind == Value::Kind::Float32) return std::optional<Value>(Value::float32(-0.0F));
  }
  // A float literal is the decimal of its text, every digit and its scale.
  if (v->kind() == Value::Kind::Float && *kind == Value::Kind::Decimal && !term.float_text.empty()) {
    // Read from the text because a double does not keep it: 1.10 stays a decimal with two digits
    // of scale. A text that does not parse falls through to the ordinary coercion.
    if (auto exact = ExactNumber::parse(term.float_text)) return std::optional<Value>(exact->as_decimal());
  }
  return coerce_literal(*v, *kind);
}

// None means that the fit cannot be told, which differs from No. Markers and constants are settled
// at once, composite literals item by item, and everything else by its type or its signature.
std::optional<Assignment> TermTyper::assignment(const SelectExpression& expression, const CqlType& type) const {
  const SelectExpression& e = unaliased(expression);
  if (std::holds_alternative<cql::BindMarker>(e.node)) return Assignment::Weak;
  if (const auto* v = std::get_if<Value>(&e.node)) return constant_assignment(*v, e.float_text, type);
  const CqlType& t = unfrozen(type);
  if (const auto* literal = std::get_if<cql::CompositeLiteral>(&e.node)) {
    auto each = [&](const CqlType& element) {
      // Holds `element` by reference, which is sound because it always names an entry of t.args,
      // and that outlives the test.
      return [this, &element](const SelectExpression& item, std::size_t) { return assignment(item, element); };
    };
    switch (literal->kind) {
      case LK::List:
        if (is_vector_type(t)) return all_of_items(literal->items, 0, 1, each(t.args[0]));
        if (t.kind != C::List) return Assignment::No;
        // Must come before the item test, which would call an empty list Exact.
        if (literal->items.empty()) return Assignment::Weak;
        return all_of_items(literal->items, 0, 1, each(t.args[0]));
      case LK::Set:
      case LK::Map:
        // {} is an empty map or set alike.
        if (literal->items.empty()) return t.kind == C::Set || t.kind == C::Map ? Assignment::Weak : Assignment::No;
        if (literal->kind == LK::Set) {
          if (t.kind != C::Set) return Assignment::No;
          return all_of_items(literal->items, 0, 1, each(t.args[0]));
        }
        // Keys and values alternate in one flat list, so {1: 'a', 2: 'b'} has four items: even
        // places are tested against the key type and odd ones against the value type. An odd count
        // cannot be pairs.
        if (t.kind != C::Map || literal->items.size() % 2 != 0) return Assignment::No;
        return all_of_items(literal->items, 0, 1, [&](const SelectExpression& item, std::size_t i) {
          return assignment(item, t.args[i % 2]);
        });
      case LK::Tuple: {
        // One term in parentheses is that term, unless a tuple receives it.
        if (literal->items.size() == 1 && t.kind != C::Tuple && t.kind != C::Udt) {
          return assignment(literal->items.front(), type);
        }
        // A literal may be shorter than its type, so (1, 2) can meet a tuple of three, but a
        // longer one would index past t.args below.
        if ((t.kind != C::Tuple && t.kind != C::Udt) || literal->items.size() > t.args.size()) return Assignment::No;
        const auto fit = all_of_items(literal->items, 0, 1, [&](const SelectExpression& item, std::size_t i) {
          return assignment(item, t.args[i]);
        });
        // A tuple literal is never an exact match.
        if (fit && *fit == Assignment::Exact) return Assignment::Weak;
        return fit;
      }
      case LK::Udt: {
        if (t.kind != C::Udt) return Assignment::No;
        const auto fit = all_of_items(literal->items, 0, 1, [&](const SelectExpression& item, std::size_t i) {
          // Fields are matched by name, not by place: for a type with fields a and b, the literal
          // {b: 1} tests its first item against the second type. A field the type lacks refuses
          // the literal, while a field the literal leaves out does not.
          if (i >= literal->fields.size()) return std::optional<Assignment>(Assignment::No);
          const auto field = std::find(t.field_names.begin(), t.field_names.end(), literal->fields[i]);
          if (field == t.field_names.end()) return std::optional<Assignment>(Assignment::No);
          return assignment(item, t.args[static_cast<std::size_t>(field - t.field_names.begin())]);
        });
        if (fit && *fit == Assignment::Exact) return Assignment::Weak;
        return fit;
      }
    }
    return std::nullopt;
  }
  // With a receiver known, a call can be resolved by what it has to produce. The select list has
  // no receiver, so there the term's own type decides.
  if (place_ == TermContext::Where) return call_assignment(e, type);
  // A term in parentheses meets a type as the term inside does.
  const auto own = own_type(e);
  // An element or slice of a column that is no collection has no type, and
  // meets none.
  if (!own && is_selection_of_elements(e)) return Assignment::No;
  if (!own) return std::nullopt;
  return type_assignment(*own, type);
}

std::optional<Assignment> TermTyper::call_assignment(const SelectExpression& e, const CqlType& type) const {
  // pick_signature may test one argument against many candidates, and each test of a nested call
  // would resolve that call again, so the work would multiply with depth. The type is part of the
  // key because the fit differs by receiver.
  const auto key = std::make_pair(&e, cql_type_debug(type));
  if (const auto known = call_fits_.find(key); known != call_fits_.end()) return known->second;
  const auto fit = [&]() -> std::optional<Assignment> {
    if (const auto* call = std::get_if<cql::FunctionCall>(&e.node)) {
      const NativeFunction function = native_function(*call);
      // A call of no function, or of one of any type (token()), meets any
      // type weakly: its own refusal is the one Cassandra reports.
      if (function.kind == NativeKind::Token || function.kind == NativeKind::ToJson ||
          function.kind == NativeKind::Unknown) {
        return Assignment::Weak;
      }
      // Such a function has no signature to judge by, so its fit stays untold instead of counting
      // for or against a candidate.
      if (function.kind == NativeKind::NotComputed) return std::nullopt;
    }
    if (is_call_or_operation(e)) {
      // Resolved against the parameter it fills; one that cannot be is a
      // weak match, left to its own refusal.
      const auto resolved = resolve(e, &type);
      if (!resolved) return Assignment::Weak;
      if (!*resolved) return std::nullopt;
      return type_assignment((*resolved)->result, type);
    }
    return std::nullopt;
  }();
  call_fits_.emplace(key, fit);
  return fit;
}

// Returns an error when no signature can be chosen, none when the term has no signatures to choose
// from, and otherwise the chosen one. `receiver` may be null, which means that nothing is known of
// the type the result must fill.
Result<std::optional<NativeSignature>> TermTyper::resolve(const SelectExpression& expression,
                                                          const CqlType* receiver) const {
  const SelectExpression& e = unaliased(expression);
  std::vector<const SelectExpression*> args;
  const std::vector<NativeSignature>* candidates = nullptr;
  CallName called;
  // Declared outside the branches because `candidates` may point at its signatures, which must
  // live until pick_signature has run.
  NativeFunction function;
  if (const auto* call = std::get_if<cql::FunctionCall>(&e.node)) {
    function = native_function(*call);
    if (function.kind != NativeKind::Signatures && function.kind != NativeKind::Cast) {
      return std::optional<NativeSignature>();
    }
    if (function.kind == NativeKind::Cast) {
      if (call->args.empty() || function.signatures.empty()) return std::optional<NativeSignature>();
      args.push_back(&call->args.front());
      // A cast to the argument's own type is the argument.
      if (place_ == TermContext::Selection) {
        const CqlType target = function.signatures.front().result;
        // Only the outer kinds are compared, with frozen stripped. The answer skips
        // pick_signature, so this cast needs no candidate that takes its own target type.
        if (const auto own = exact_type(call->args.front()); own && unfrozen(*own).kind == target.kind) {
          return std::optional<NativeSignature>(NativeSignature{function.name, {target}, target});
        }
      }
    } else {
      for (const SelectExpression& arg : call->args) args.push_back(&arg);
    }
    candidates = &function.signatures;
    called.name = function.name;
  } else if (const auto* operation = std::get_if<cql::ArithmeticExpression>(&e.node)) {
    const bool negate = operation->op == cql::ArithmeticOperator::Negate;
    // A negation has only a right operand, so it is resolved with one argument and any other
    // operation with two, left first.
    if (!negate) args.push_back(&*operation->left);
    args.push_back(&*operation->right);
    candidates = &operation_signatures(operation->op);
    called = operation_call_name(operation->op);
  } else if (const auto* aggregate = std::get_if<cql::AggregateFunction>(&e.node);
             aggregate != nullptr && !aggregate_signatures(aggregate->function).empty()) {
    for (const SelectExpression& arg : aggregate->args) args.push_back(&arg);
    candidates = &aggregate_signatures(aggregate->function);
    called.name = aggregate->function == cql::AggregateKind::Sum ? "sum" : "avg";
  } else {
    // Reached by columns, constants and aggregates without a signature list; the caller gets none
    // and applies its own rule, as SelectionBinder does for COUNT, MIN and MAX.
    return std::optional<NativeSignature>();
  }
  std::vector<ResolutionArgument> arguments;
  for (const SelectExpression* arg : args) {
    ResolutionArgument argument;
    // Runs later, when pick_signature tries a candidate, so it captures the pointer into the tree
    // by value and not the loop variable by reference.
    argument.meets = [this, arg](const CqlType& type) { return assignment(*arg, type); };
    argument.text = text(*arg);
    argument.marker = std::holds_alternative<cql::BindMarker>(unaliased(*arg).node);
    arguments.push_back(std::move(argument));
  }
  return pick_signature(*candidates, arguments, receiver, called);
}

std::optional<CqlType> TermTyper::exact_type(const SelectExpression& expression) const {
  const SelectExpression& e = unaliased(expression);
  // Parentheses hide a term's type here, as they do in untypable(); argument_type() looks through
  // them.
  if (e.parentheses > 0) return std::nullopt;
  return own_type(e);
}

std::optional<CqlType> TermTyper::argument_type(const SelectExpression& term) const {
  return own_type(unaliased(term));
}

std::optional<CqlType> TermTyper::own_type(const SelectExpression& e) const {
  if (is_call_or_operation(e)) {
    if (const auto* call = std::get_if<cql::FunctionCall>(&e.node)) {
      const NativeKind kind = native_function(*call).kind;
      if (kind == NativeKind::Token) return CqlType(C::BigInt);
      if (kind == NativeKind::ToJson) return CqlType(C::Text);
      if (kind != NativeKind::Signatures && kind != NativeKind::Cast) {
        // Unknown functions and those not computed have no signature to resolve, so their type, if
        // there is one, comes from the select item rules.
        const auto type = select_item_type(e, &schema_, &from_);
        if (!type) return std::nullopt;
        return **type;
      }
    }
    return resolved_type(e);
  }
  if (const auto* literal = std::get_if<cql::CompositeLiteral>(&e.node)) {
    std::vector<CqlType> items;
    for (const SelectExpression& item : literal->items) {
      auto type = exact_type(item);
      // A tuple needs the type of every item, while a list or set takes the type of its first item
      // that has one: [null, c] with an int column c is a list<int>, but (null, c) has no type.
      if (literal->kind == LK::Tuple && !type) return std::nullopt;
      if (type) items.push_back(std::move(*type));
    }
    switch (literal->kind) {
      case LK::Tuple:
        if (literal->items.size() < 2) return std::nullopt;
        return CqlType::tuple(std::move(items));
      case LK::List:
      case LK::Set:
        if (items.empty()) return std::nullopt;
        return literal->kind == LK::List ? CqlType::list(items.front()) : CqlType::set(items.front());
      default: return std::nullopt;
    }
  }
  // A constant has no type of its own, only a preferred one, because the place it fills decides
  // how it is read.
  if (std::holds_alternative<Value>(e.node) || std::holds_alternative<cql::BindMarker>(e.node)) return std::nullopt;
  // An element of a map is of its value type, of a list or set of its
  // element type; a slice of a collection is of the collection's type. Of a
  // column that is no collection (a vector, a tuple), neither has a type.
  const cql::ColumnRef* collection = nullptr;
  if (const auto* access = std::get_if<cql::CollectionAccess>(&e.node)) collection = &access->collection;
  if (const auto* slice = std::get_if<cql::CollectionSlice>(&e.node)) collection = &slice->collection;
  if (collection != nullptr) {
    // Wraps the bare column in an expression of its own, so that the lookup gives the type of the
    // whole collection and not of the selected element.
    SelectExpression column;
    column.node = *collection;
    const auto type = select_item_type(column, &schema_, &from_);
    if (!type) return std::nullopt;
    const CqlType& t = unfrozen(**type);
    if (t.kind != C::Map && t.kind != C::Set && t.kind != C::List) return std::nullopt;
    // The type is returned without its frozen wrapper, and as a copy, since `t` refers into the
    // local `type`.
    if (std::holds_alternative<cql::CollectionSlice>(e.node)) return t;
    if (t.kind == C::Map && t.args.size() == 2) return t.args[1];
    if (t.args.size() == 1) return t.args[0];
    return std::nullopt;
  }
  const auto type = select_item_type(e, &schema_, &from_);
  if (!type) return std::nullopt;
  return **type;
}

// Needs no type in its key, unlike call_assignment(), because nothing is passed as receiver. A
// refusal is stored as no type and its message dropped, so a caller that must report it calls
// resolve() itself.
std::optional<CqlType> TermTyper::resolved_type(const SelectExpression& e) const {
  if (const auto known = resolved_types_.find(&e); known != resolved_types_.end()) return known->second;
  const auto resolved = resolve(e, nullptr);
  std::optional<CqlType> type;
  if (resolved && *resolved) type = (*resolved)->result;
  resolved_types_.emplace(&e, type);
  return type;
}

bool TermTyper::untypable(const SelectExpression& expression) const {
  const SelectExpression& e = unaliased(expression);
  if (e.parentheses > 0 || std::holds_alternative<cql::BindMarker>(e.node)) return true;
  if (is_selection_of_elements(e)) return !own_type(e);
  // Constants other than null count as typable although own_type() gives them none, since they
  // have a preferred type.
  if (const auto* v = std::get_if<Value>(&e.node)) return is_null_literal(*v);
  const auto* literal = std::get_if<cql::CompositeLiteral>(&e.node);
  if (literal == nullptr) return false;
  auto typable = [this](const SelectExpression& item) { return !untypable(item); };
  switch (literal->kind) {
    case LK::List:
    // One typable item is enough, so [null, 1] can be typed, while [] and [null] cannot.
    case LK::Set: return std::none_of(literal->items.begin(), literal->items.end(), typable);
    case LK::Tuple:
      // Here each item must be typable, so (null, 1) cannot be typed, and a single item in
      // parentheses is no tuple at all.
      return literal->items.size() < 2 || !std::all_of(literal->items.begin(), literal->items.end(), typable);
    case LK::Map:
    case LK::Udt: return true;
  }
  return false;
}

// Used in refusal messages: a WHERE term is shown as it was written, and a select item under the
// column name Cassandra gives it.
std::string TermTyper::text(const SelectExpression& term) const {
  if (place_ == TermContext::Where) return literal_term_text(term);
  return cassandra_column_name(term, &from_);
}

}  // namespace hx::query

// The terms of a statement typed as Cassandra types them when it prepares
// it: how a constant, a collection, tuple or user-type literal, a bind
// marker, a column, a call or an operation meets a type, which signature
// each call and operation takes (function_resolution.h), and a constant
// read as a value of the type it meets.
//
// A term stands in one of two places. In a WHERE clause it is the value a
// relation compares (or an argument inside it): a call inside another is
// resolved against the parameter it fills, and a term whose fit cannot be
// resolved meets any type weakly, as Cassandra lets the call report the
// fault. In a select list a term is a selectable: a call or operation is
// resolved on its own (nothing types its result), a column has its type, and
// a term meets a type by its own type where it has one (an element or slice
// of a column that is no collection has none, and meets no type).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "cql/select/select_tree.h"
#include "query/function_resolution.h"
#include "schema/table_schema.h"
#include "types/cql_type.h"
#include "types/value.h"

namespace hx::query {

enum class TermContext : std::uint8_t { Where, Selection };

class TermTyper {
 public:
  TermTyper(const TableSchema& schema, const cql::TableRef& from, TermContext place)
      : schema_(schema), from_(from), place_(place) {}

  // How `term` meets `type`; none where this system cannot tell.
  std::optional<Assignment> assignment(const cql::SelectExpression& term, const CqlType& type) const;

  // The signature a call of fixed signatures (a cast among them) or an
  // operation takes where its result meets `receiver` (none: nothing types
  // it), refused with Cassandra's message where none or several fit. None
  // for any other term, and where an argument's fit cannot be told.
  Result<std::optional<NativeSignature>> resolve(const cql::SelectExpression& term, const CqlType* receiver) const;

  // A selectable's own type, where Cassandra knows it from the term alone:
  // a column's, a call's or an operation's result, an aggregate's, a tuple
  // of such, a list or set of one. None for a constant, a bind marker, a
  // term in parentheses, and what this system does not tell.
  std::optional<CqlType> exact_type(const cql::SelectExpression& term) const;

  // The type a select list's term meets a parameter with: exact_type() of
  // the term inside any parentheses around it.
  std::optional<CqlType> argument_type(const cql::SelectExpression& term) const;

  // Whether Cassandra can infer no type for the term as an argument of a
  // function of any type (toJson, min, max): null, a bind marker, a term in
  // parentheses, a map or user-type value, a list or set none of whose
  // elements it can type (an empty one), a tuple one of whose can't be, an
  // element or slice of a column that is no collection (vf[0]).
  bool untypable(const cql::SelectExpression& term) const;

  // The term as Cassandra writes it in messages.
  std::string text(const cql::SelectExpression& term) const;

  // Forgets what was resolved: the terms were changed since.
  void forget() const {
    resolved_types_.clear();
    call_fits_.clear();
  }

 private:
  std::optional<Assignment> call_assignment(const cql::SelectExpression& term, const CqlType& type) const;
  // exact_type() of the term inside any parentheses around it.
  std::optional<CqlType> own_type(const cql::SelectExpression& term) const;
  std::optional<CqlType> resolved_type(const cql::SelectExpression& term) const;

  const TableSchema& schema_;
  const cql::TableRef& from_;
  TermContext place_;
  // What each call and operation resolved to, by node (and, in a WHERE
  // clause, by the type it met): an argument is resolved once however many
  // signatures its caller tries, so nested operations cost no more than
  // their count.
  mutable std::map<const cql::SelectExpression*, std::optional<CqlType>> resolved_types_;
  mutable std::map<std::pair<const cql::SelectExpression*, std::string>, std::optional<Assignment>> call_fits_;
};

// The type Cassandra prefers for a constant: an integer an int, else a
// bigint, else a varint; a float a double, or a decimal when its digits are
// more than its double's; a string ascii, or text beyond ASCII; a uuid a
// timeuuid when of version 1; a boolean a boolean; a blob (as Cassandra has
// it) a tinyint. None for null and values planning worked out.
std::optional<CqlType> preferred_constant_type(const Value& constant, std::string_view float_text);

// How a constant meets `type`: exactly its preferred type, weakly the
// other types its kind is read as, not at all a collection, user type or
// vector (a tuple or other custom type weakly). Null meets any type but a
// counter weakly. A value planning already typed (a date, an int) meets a
// type as a value of its own type does.
Assignment constant_assignment(const Value& constant, std::string_view float_text, const CqlType& type);

// The constant of `term` read as a value of `type`, as Cassandra reads a
// literal for the parameter it fills (-0 a float's or a double's -0.0):
// refused with Cassandra's message where it names no value of the type; none
// where this system has no reading of it (it is then left as written).
Result<std::optional<Value>> typed_constant(const cql::SelectExpression& term, const CqlType& type);

}  // namespace hx::query

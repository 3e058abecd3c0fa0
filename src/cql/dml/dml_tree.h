// The parsed form of INSERT, UPDATE, DELETE and BATCH statements. The
// parsers only recognise syntax: literals stay as written (no column types
// are known here) and the write engine turns these structures into mutations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/box.h"

namespace hx::cql {

struct CqlIdentifier {
  // Unquoted: as written (case kept); quoted: between the double quotes,
  // each doubled double quote reduced to one.
  std::string name;
  bool quoted = false;
  bool operator==(const CqlIdentifier&) const = default;
};

struct QualifiedTableName {
  std::optional<CqlIdentifier> keyspace;
  CqlIdentifier table;
};

struct CqlLiteral;
struct CqlMapEntry;
struct CqlUdtField;

// Elements stay in the order written; duplicates remain.
struct CollectionLiteral {
  struct List {
    std::vector<CqlLiteral> elements;
  };
  struct Set {
    std::vector<CqlLiteral> elements;
  };
  struct Map {
    std::vector<CqlMapEntry> entries;
  };
  std::variant<List, Set, Map> collection;
};

// {field: term, ...}: fields in the order written, repeats kept (the writer
// refuses them once it knows the type).
struct UdtLiteral {
  std::vector<CqlUdtField> fields;
};

// (term, ...): at least one element.
struct TupleLiteral {
  std::vector<CqlLiteral> elements;
};

struct CqlLiteral {
  struct Null {};
  struct Uuid {
    std::string text;  // the 36 characters as written
  };
  struct Blob {
    std::string hex_digits;  // after the 0x prefix, as written; an even count
  };
  // An integer beyond 64 bits: its optional minus and its digits as written.
  struct BigInteger {
    std::string digits;
  };
  // Null, Boolean, Integer, Float, Text, Uuid, Blob, Collection, Udt, Tuple,
  // BigInteger.
  using Node = std::variant<Null, bool, std::int64_t, double, std::string, Uuid, Blob, CollectionLiteral, UdtLiteral,
                            TupleLiteral, BigInteger>;
  Node node;
  // A float literal's text (NaN, Infinity and -Infinity by those names):
  // a decimal takes its digits and its scale from it, not from the double.
  // Also an integer literal's text when it is a negative zero (-0), which a
  // float or double reads as -0.0, as Cassandra parses it by its type.
  std::string float_text;
};

struct CqlMapEntry {
  CqlLiteral key;
  CqlLiteral value;
};

struct CqlUdtField {
  CqlIdentifier name;
  CqlLiteral value;
};

enum class BinaryOperator : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

struct CqlTerm;

// Built only by WHERE and IF clauses: a condition, column op term.
struct BinaryTerm {
  BinaryOperator op = BinaryOperator::Eq;
  Box<CqlTerm> left;
  Box<CqlTerm> right;
};

struct CqlTerm {
  struct Column {
    CqlIdentifier name;
  };
  struct BindMarker {};  // ?, not numbered
  struct NamedBindMarker {
    CqlIdentifier name;  // :name
  };
  // Literal, Column, BindMarker, NamedBindMarker, Binary (a condition).
  using Node = std::variant<CqlLiteral, Column, BindMarker, NamedBindMarker, BinaryTerm>;
  Node node;
};

struct UsingClause {
  std::optional<CqlTerm> ttl;
  std::optional<CqlTerm> timestamp;
  // The bind markers of items a later item of their keyword replaced (USING
  // TTL ? AND TTL 5): still bind variables of the statement, as Cassandra's
  // grammar counts them, which a run without their values refuses.
  std::uint32_t replaced_markers = 0;
};

struct InsertStatement {
  // Made member by member: a value-initialised statement would first be
  // zeroed whole (a batch makes one per row, mostly of its unused clauses).
  InsertStatement() {}

  struct Values {
    // At least one; shared by the INSERTs of a batch that repeat the list,
    // which need no copy of it. Never null.
    std::shared_ptr<const std::vector<CqlIdentifier>> columns;
  };
  struct Json {
    std::string json;  // the string literal's text, not yet decoded
    // JSON ? or JSON :name in the text's place (json empty): a prepared
    // statement's bind marker, which a run refuses as it refuses every marker.
    std::optional<CqlTerm> marker;
  };
  QualifiedTableName table;
  std::variant<Values, Json> form;
  std::vector<CqlTerm> values;  // empty for the JSON form
  bool if_not_exists = false;
  std::optional<UsingClause> using_clause;
};

// c = v; c += v or c = c + v; c -= v or c = c - v; c = v + c.
enum class AssignmentOperator : std::uint8_t { Assign, Add, Subtract, Prepend };

struct Assignment {
  CqlIdentifier column;
  AssignmentOperator op = AssignmentOperator::Assign;
  CqlTerm value;
};

// The IF clause of an UPDATE or DELETE, read whole as Cassandra's grammar
// reads it. The local write engine applies none: a statement that has one
// is refused, naming it.
enum class IfClause : std::uint8_t {
  None,
  Exists,      // IF EXISTS
  Conditions,  // IF c = v AND ... (any condition CQL has: IN, CONTAINS, an element's, a field's)
};

struct UpdateStatement {
  QualifiedTableName table;
  std::optional<UsingClause> using_clause;  // written between the table and SET
  std::vector<Assignment> assignments;      // at least one
  // The conditions joined by AND, in clause order (at least one): a list, not
  // a tree, so a key of thousands of columns nests nothing.
  std::vector<CqlTerm> where_clause;
  IfClause condition = IfClause::None;
};

struct DeleteStatement {
  std::vector<CqlIdentifier> columns;  // empty: the whole row
  QualifiedTableName table;
  std::optional<UsingClause> using_clause;  // written between the table and WHERE
  std::vector<CqlTerm> where_clause;        // as UpdateStatement's
  IfClause condition = IfClause::None;
};

enum class BatchType : std::uint8_t { Logged = 0, Unlogged = 1, Counter = 2 };

struct MutationStatement {
  // An empty INSERT, made member by member (see InsertStatement).
  MutationStatement() {}
  template <typename Statement>
    requires(!std::is_same_v<std::remove_cvref_t<Statement>, MutationStatement>)
  MutationStatement(Statement&& s) : statement(std::forward<Statement>(s)) {}

  std::variant<InsertStatement, UpdateStatement, DeleteStatement> statement;
};

struct BatchStatement {
  BatchType batch_type = BatchType::Logged;
  std::optional<UsingClause> using_clause;  // batch-wide, after BATCH
  std::vector<MutationStatement> statements;
};

}  // namespace hx::cql

/*
 * Turns parsed DML trees into one-line debug strings. The statement functions at the end lay out
 * the clauses in a fixed order and hand the parts down: tables and columns to identifier_text,
 * values and conditions to term_text, which passes literals on to literal_text. Nested values are
 * rendered by recursion, so its depth follows the nesting of the tree. Nothing is kept between
 * calls, and each function returns a new string.
 */
#include "cql/dml/dml_text.h"

#include <fmt/format.h>

#include "cql/list_text.h"
#include "base/number_text.h"
#include "base/ascii_case.h"
#include "base/debug_quote.h"

namespace hx::cql {
namespace {

// Each part is rendered on its own, so quotes stand round the part that had them: a quoted Ks and
// a plain t give "Ks".t, not "Ks.t".
std::string table_text(const QualifiedTableName& name) {
  return name.keyspace ? identifier_text(*name.keyspace) + "." + identifier_text(name.table)
                       : identifier_text(name.table);
}

// An absent clause gives None, while a present one with neither item still gives Some(Using { ttl:
// None, timestamp: None }). replaced_markers is not shown, so clauses that differ only there read
// alike.
std::string using_text(const std::optional<UsingClause>& clause) {
  if (!clause) return "None";
  auto opt = [](const std::optional<CqlTerm>& t) { return t ? "Some(" + term_text(*t) + ")" : std::string("None"); };
  return fmt::format("Some(Using {{ ttl: {}, timestamp: {} }})", opt(clause->ttl), opt(clause->timestamp));
}

std::string_view if_clause_text(IfClause clause) {
  switch (clause) {
    case IfClause::None: return "None";
    case IfClause::Exists: return "Exists";
    case IfClause::Conditions: return "Conditions";
  }
  // Reached only by a value outside the enumerators. With no default case above, a compiler can
  // warn when a new enumerator is left out.
  return "None";
}

std::string_view binary_name(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::Eq: return "Eq";
    case BinaryOperator::Ne: return "Ne";
    case BinaryOperator::Lt: return "Lt";
    case BinaryOperator::Le: return "Le";
    case BinaryOperator::Gt: return "Gt";
    case BinaryOperator::Ge: return "Ge";
  }
  return "Eq";
}

std::string identifiers_text(const std::vector<CqlIdentifier>& ids) { return list_text(ids, identifier_text); }

// The conditions of a WHERE clause as the And of them nested to the left,
// And(And(c1, c2), c3), made without recursion however many there are.
std::string where_text(const std::vector<CqlTerm>& conditions) {
  std::string out;
  // Starting at 1 opens one And( fewer than there are conditions, and none for an empty list,
  // whose text is empty. For three, this writes And(And( and the next loop adds c1, then ", c2)",
  // then ", c3)". A single condition stands bare.
  for (std::size_t i = 1; i < conditions.size(); ++i) out += "And(";
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (i > 0) out += ", ";
    out += term_text(conditions[i]);
    if (i > 0) out += ")";
  }
  return out;
}

}  // namespace

// Keeps the spelling and shows the quoting: Foo stays Foo, and a quoted Foo comes out in quotes.
// To compare names use identifier_name, which gives foo for the first and Foo for the second.
std::string identifier_text(const CqlIdentifier& identifier) {
  return identifier.quoted ? debug_quote(identifier.name) : identifier.name;
}

std::string identifier_name(const CqlIdentifier& identifier) {
  return identifier.quoted ? identifier.name : ascii_lower(identifier.name);
}

// Only the node is rendered. float_text is left out, so two literals that differ in nothing else
// give the same text.
std::string literal_text(const CqlLiteral& literal) {
  struct Visitor {
    std::string operator()(const CqlLiteral::Null&) const { return "Null"; }
    std::string operator()(bool b) const { return b ? "Boolean(true)" : "Boolean(false)"; }
    std::string operator()(std::int64_t i) const { return fmt::format("Integer({})", i); }
    std::string operator()(double d) const {
      std::string out = "Float(";
      append_float_debug(out, d);
      return out + ")";
    }
    std::string operator()(const std::string& s) const { return "Text(" + debug_quote(s) + ")"; }
    std::string operator()(const CqlLiteral::Uuid& u) const { return "Uuid(" + u.text + ")"; }
    // hex_digits is stored without its prefix, so 0x is put back here.
    std::string operator()(const CqlLiteral::Blob& b) const { return "Blob(0x" + b.hex_digits + ")"; }
    // The elements go back through literal_text, in the order written and with duplicates kept,
    // for a Set too.
    std::string operator()(const CollectionLiteral& c) const {
      struct Inner {
        std::string operator()(const CollectionLiteral::List& l) const {
          return "List(" + list_text(l.elements, literal_text) + ")";
        }
        std::string operator()(const CollectionLiteral::Set& s) const {
          return "Set(" + list_text(s.elements, literal_text) + ")";
        }
        std::string operator()(const CollectionLiteral::Map& m) const {
          return "Map(" + list_text(m.entries, [](const CqlMapEntry& e) {
                   return literal_text(e.key) + ": " + literal_text(e.value);
                 }) + ")";
        }
      };
      return std::visit(Inner{}, c.collection);
    }
    std::string operator()(const UdtLiteral& u) const {
      return "Udt(" + list_text(u.fields, [](const CqlUdtField& f) {
               return identifier_text(f.name) + ": " + literal_text(f.value);
             }) + ")";
    }
    std::string operator()(const TupleLiteral& t) const { return "Tuple(" + list_text(t.elements, literal_text) + ")"; }
    std::string operator()(const CqlLiteral::BigInteger& b) const { return "BigInteger(" + b.digits + ")"; }
  };
  return std::visit(Visitor{}, literal.node);
}

// A literal gets no wrapper of its own: the term 1 reads Integer(1), while a column v reads
// Column(v).
std::string term_text(const CqlTerm& term) {
  struct Visitor {
    std::string operator()(const CqlLiteral& l) const { return literal_text(l); }
    std::string operator()(const CqlTerm::Column& c) const { return "Column(" + identifier_text(c.name) + ")"; }
    std::string operator()(const CqlTerm::BindMarker&) const { return "BindMarker"; }
    std::string operator()(const CqlTerm::NamedBindMarker& n) const {
      return "NamedBindMarker(" + identifier_text(n.name) + ")";
    }
    std::string operator()(const BinaryTerm& b) const {
      // Both boxes are dereferenced, so each must hold a term. The condition v = 1 becomes
      // Eq(Column(v), Integer(1)).
      return fmt::format("{}({}, {})", binary_name(b.op), term_text(*b.left), term_text(*b.right));
    }
  };
  return std::visit(Visitor{}, term.node);
}

std::string insert_text(const InsertStatement& s) {
  std::string form;
  if (const auto* values = std::get_if<InsertStatement::Values>(&s.form)) {
    // A default-constructed InsertStatement holds Values with a null pointer, so columns must be
    // set before the statement is rendered.
    form = "columns: " + identifiers_text(*values->columns);
  } else {
    const auto& json = std::get<InsertStatement::Json>(s.form);
    // The marker is tried first because json is empty when one is present. Otherwise the text is
    // quoted as stored, not decoded.
    form = "json: " + (json.marker ? term_text(*json.marker) : debug_quote(json.json));
  }
  return fmt::format("Insert {{ table: {}, {}, values: {}, if_not_exists: {}, using: {} }}", table_text(s.table), form,
                     list_text(s.values, term_text), s.if_not_exists, using_text(s.using_clause));
}

std::string update_text(const UpdateStatement& s) {
  auto assignment = [](const Assignment& a) {
    const std::string_view op = a.op == AssignmentOperator::Assign ? "=" : a.op == AssignmentOperator::Add ? "+=" : "-=";
    return fmt::format("{} {} {}", identifier_text(a.column), op, term_text(a.value));
  };
  // Doubled braces are fmt's escape for a literal brace. Two conditions a = 1 and b = 2 read
  // where: And(Eq(Column(a), Integer(1)), Eq(Column(b), Integer(2))).
  return fmt::format("Update {{ table: {}, using: {}, assignments: {}, where: {}, condition: {} }}",
                     table_text(s.table), using_text(s.using_clause), list_text(s.assignments, assignment),
                     where_text(s.where_clause), if_clause_text(s.condition));
}

// An empty column list stands for deleting the whole row. The condition shows only which kind of
// IF was given, since the tree keeps no more of it.
std::string delete_text(const DeleteStatement& s) {
  return fmt::format("Delete {{ columns: {}, table: {}, using: {}, where: {}, condition: {} }}",
                     identifiers_text(s.columns), table_text(s.table), using_text(s.using_clause),
                     where_text(s.where_clause), if_clause_text(s.condition));
}

std::string batch_text(const BatchStatement& s) {
  const std::string_view type =
      s.batch_type == BatchType::Logged ? "Logged" : s.batch_type == BatchType::Unlogged ? "Unlogged" : "Counter";
  // Picks the renderer by the alternative held. A batch is not among them, so batches cannot nest.
  // The batch's own USING is printed apart from those of its statements.
  auto statement = [](const MutationStatement& m) {
    struct Visitor {
      std::string operator()(const InsertStatement& i) const { return insert_text(i); }
      std::string operator()(const UpdateStatement& u) const { return update_text(u); }
      std::string operator()(const DeleteStatement& d) const { return delete_text(d); }
    };
    return std::visit(Visitor{}, m.statement);
  };
  return fmt::format("Batch {{ type: {}, using: {}, statements: {} }}", type, using_text(s.using_clause),
                     list_text(s.statements, statement));
}

}  // namespace hx::cql

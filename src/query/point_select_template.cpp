/*
 * Recognises statements of the form `SELECT * FROM name WHERE name = digits` and splits each into
 * its integer and a key that holds the rest of the text, so texts that differ in that integer
 * alone share one key. A plan made for one integer can then be turned into the plan for another.
 * That holds only if the integer sits in exactly the places with_key_literal rewrites, so
 * holds_key_literal_only must have accepted a plan before with_key_literal is given it.
 */
#include "query/point_select_template.h"

#include <charconv>
#include <variant>

#include "base/ascii_case.h"
#include "cql/text_classes.h"

namespace hx::query {
namespace {

// More digits could leave the int64 range, where the lexer makes another
// kind of literal.
constexpr std::size_t kMaxLiteralDigits = 18;

// Stands for the integer in a template key; no text of the point form holds it.
constexpr char kLiteralMark = '\x01';

// A cursor over the text that accepts only the point form's pieces.
class PointForm {
 public:
  explicit PointForm(std::string_view text) : text_(text) {}

  std::size_t pos() const { return pos_; }
  bool at_end() const { return pos_ == text_.size(); }

  // Spaces the lexer skips; `required` wants at least one.
  bool spaces(bool required) {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && cql::is_ascii_space(text_[pos_])) ++pos_;
    return !required || pos_ > start;
  }

  // Reads a whole name before comparing, so "selected" does not pass for "select". On a mismatch
  // the cursor goes back to where it was.
  bool word(std::string_view keyword) {
    const std::size_t start = pos_;
    if (!name_part()) return false;
    if (ascii_iequals(text_.substr(start, pos_ - start), keyword)) return true;
    pos_ = start;
    return false;
  }

  bool symbol(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // An unquoted name, or two joined by a dot.
  bool name() {
    if (!name_part()) return false;
    // A dot with no name after it is given back: "ks." matches as "ks", and the caller then fails
    // on the dot where it wants a space.
    const std::size_t before = pos_;
    if (symbol('.') && name_part()) return true;
    pos_ = before;
    return true;
  }

  // Takes no sign, so a negative number is refused. A failure leaves the cursor past the digits,
  // which is harmless as the caller gives up at once.
  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && cql::is_ascii_digit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return pos_ > start && pos_ - start <= kMaxLiteralDigits;
  }

 private:
  bool name_part() {
    const std::size_t start = pos_;
    auto letter = [&](char c) { return cql::is_ascii_letter(static_cast<unsigned char>(c)) || c == '_'; };
    if (pos_ >= text_.size() || !letter(text_[pos_])) return false;
    while (pos_ < text_.size() &&
           (letter(text_[pos_]) || cql::is_ascii_digit(static_cast<unsigned char>(text_[pos_])))) {
      ++pos_;
    }
    return pos_ > start;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The kind must be BigInt as well as the number equal, because with_key_literal puts a BigInt
// back.
bool is_literal(const cql::SelectExpression& e, std::int64_t literal) {
  const auto* value = std::get_if<Value>(&e.node);
  return value != nullptr && value->kind() == Value::Kind::BigInt && value->get<Value::Kind::BigInt>() == literal;
}

bool is_key_restriction(const PushedRestriction& r, std::string_view column, std::int64_t literal) {
  return r.target == column && r.op == RestrictionOp::Equal && !r.token_columns && r.values.size() == 1 &&
         r.values.front().kind() == Value::Kind::BigInt && r.values.front().get<Value::Kind::BigInt>() == literal;
}

}  // namespace

std::optional<PointSelectText> point_select_text(std::string_view text) {
  PointForm form(text);
  form.spaces(false);
  if (!form.word("select") || !form.spaces(true) || !form.symbol('*') || !form.spaces(true) || !form.word("from") ||
      !form.spaces(true) || !form.name() || !form.spaces(true) || !form.word("where") || !form.spaces(true) ||
      !form.name()) {
    return std::nullopt;
  }
  form.spaces(false);
  if (!form.symbol('=')) return std::nullopt;
  form.spaces(false);
  // For "select * from t where k = 42;" start is 26 and end is 28: the key is the first 26
  // characters, the mark and ";", and the literal is 42.
  const std::size_t start = form.pos();
  if (!form.digits()) return std::nullopt;
  const std::size_t end = form.pos();
  form.spaces(false);
  if (form.symbol(';')) form.spaces(false);
  // Text left over, such as a LIMIT or a second condition, refuses the whole statement.
  if (!form.at_end()) return std::nullopt;
  PointSelectText out;
  if (std::from_chars(text.data() + start, text.data() + end, out.literal).ec != std::errc{}) return std::nullopt;
  out.key.reserve(text.size() - (end - start) + 1);
  out.key.append(text.substr(0, start));
  out.key.push_back(kLiteralMark);
  out.key.append(text.substr(end));
  return out;
}

bool holds_key_literal_only(const SelectPlan& plan, std::int64_t literal) {
  const cql::SelectStatement& s = plan.statement;
  // Each of these clauses could hold a value of its own or change what the plan does with the
  // rows.
  if (!s.where_clause || s.json || s.group_by || s.having || s.order_by || s.per_partition_limit || s.limit ||
      s.offset || plan.aggregation || !std::holds_alternative<cql::SelectList::All>(s.columns.list)) {
    return false;
  }
  const auto* comparison = std::get_if<cql::Comparison>(&s.where_clause->node);
  if (comparison == nullptr || comparison->op != cql::ComparisonOperator::Equal) return false;
  const auto* column = std::get_if<cql::ColumnRef>(&comparison->left.node);
  const auto* single = std::get_if<cql::ComparisonOperand::Single>(&comparison->right.operand);
  if (column == nullptr || column->table || single == nullptr || !is_literal(single->value, literal)) return false;
  // The planned restriction must name the same column and number as the statement, or the rewrite
  // would leave the two disagreeing.
  if (plan.restrictions.size() != 1 || !is_key_restriction(plan.restrictions.front(), column->column, literal)) {
    return false;
  }
  // The scan is the only step that holds values: one that filters, sorts or
  // projects may hold the literal elsewhere.
  if (plan.steps.size() != 1) return false;
  const auto* scan = std::get_if<ScanStep>(&plan.steps.front());
  return scan != nullptr && scan->restrictions.size() == 1 &&
         is_key_restriction(scan->restrictions.front(), column->column, literal);
}

// Works on a copy, so the plan passed in can go on serving other literals. The accesses below are
// unchecked: a plan of another shape would make std::get throw, or front() read an empty vector.
SelectPlan with_key_literal(const SelectPlan& plan, std::int64_t literal) {
  SelectPlan out = plan;
  auto& comparison = std::get<cql::Comparison>(out.statement.where_clause->node);
  std::get<cql::ComparisonOperand::Single>(comparison.right.operand).value.node = Value::bigint(literal);
  out.restrictions.front().values.front() = Value::bigint(literal);
  // The scan step keeps its own copy of the restriction, so changing the plan's list alone would
  // still scan for the old key.
  std::get<ScanStep>(out.steps.front()).restrictions.front().values.front() = Value::bigint(literal);
  return out;
}

}  // namespace hx::query

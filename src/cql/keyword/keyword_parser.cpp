/*
 * Cuts a statement into a ParsedQuery by keyword search. parse_query trims the text, looks at its
 * first word and hands over to the reader for that statement kind, which builds the result with
 * ParsedQuery::make and fills in what it finds between clause keywords. WHERE clauses go through
 * parse_where_condition and single values through parse_value_literal. INSERT, UPDATE and DELETE
 * also pass refuse_write_clauses, and a SELECT passes the feature validator before anything is
 * cut. No state is kept between calls, and the first failure ends the parse.
 */
#include "cql/keyword/keyword_parser.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "cql/keyword/keyword_search.h"
#include "cql/select/select_validator.h"
#include "cql/text_classes.h"
#include "base/debug_quote.h"
#include "base/ascii_case.h"
#include "base/float_text.h"
#include "base/unicode.h"
#include "base/utf8_text.h"

namespace hx::cql {
namespace {

// Length of a UUID in its 8-4-4-4-12 text form.
constexpr std::size_t kUuidTextLength = 36;

std::string trimmed(std::string_view text) { return std::string(unicode::trim_white_space(text)); }

std::optional<std::string_view> first_word(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const auto words = split_words(*text);
  if (words.empty()) return std::nullopt;
  return words.front();
}

// The whole text must be one number in 32-bit range. std::from_chars reads a minus but no plus,
// hence the plus is dropped first. Overflow gives nothing, which lets parse_value_literal go on to
// try a float.
std::optional<std::int32_t> parse_int32(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+') return std::nullopt;
  std::int32_t value = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  if (res.ec != std::errc{} || res.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Optional sign, digits with at most one point (at least one digit), and an
// optional exponent.
std::optional<double> parse_decimal_float(std::string_view text) {
  // The shape is checked here so that nearest_double is handed decimal numbers only: inf and nan
  // have no digits and end at the digit count. `5.` and `.5` pass, `.` does not, `1e` fails for
  // its missing exponent digits, and `1.2.3` stops at the second point with text left over.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  bool point = false;
  while (i < text.size() && (is_ascii_digit(static_cast<unsigned char>(text[i])) || (text[i] == '.' && !point))) {
    if (text[i] == '.') {
      point = true;
    } else {
      ++digits;
    }
    ++i;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < text.size() && is_ascii_digit(static_cast<unsigned char>(text[i]))) {
      ++i;
      ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  return nearest_double(text);
}

// The groups between the hyphens have 8, 4, 4, 4 and 12 digits, all even, so reading two at a time
// never straddles a hyphen, and the 32 digits fill 16 bytes.
std::optional<hx::Uuid> parse_uuid_text(std::string_view text) {
  if (text.size() != kUuidTextLength) return std::nullopt;
  hx::Uuid out{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    std::uint8_t v = 0;
    const auto res = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
    // Both characters must be read: for `1g` std::from_chars succeeds after one digit, and only
    // the end pointer shows it.
    if (res.ec != std::errc{} || res.ptr != text.data() + i + 2) return std::nullopt;
    out[byte++] = v;
    i += 2;
  }
  return out;
}

std::optional<ComparisonOperator> operator_of(std::string_view word) {
  if (word == "=") return ComparisonOperator::Equal;
  if (word == "!=" || word == "<>") return ComparisonOperator::NotEqual;
  if (word == "<") return ComparisonOperator::LessThan;
  if (word == "<=") return ComparisonOperator::LessThanOrEqual;
  if (word == ">") return ComparisonOperator::GreaterThan;
  if (word == ">=") return ComparisonOperator::GreaterThanOrEqual;
  if (word == "IN") return ComparisonOperator::In;
  if (word == "LIKE") return ComparisonOperator::Like;
  return std::nullopt;
}

// One refusal for both failures of shape in parse_where_condition: fewer than three words left,
// and a word other than AND between conditions. An unknown operator gets an error of its own.
Error unreadable_where(std::string_view text) {
  return Error::query_execution(
      fmt::format("Unsupported WHERE clause {}: write each condition as <column> <operator> <value> separated by "
                  "blanks, and join conditions with AND",
                  debug_quote(unicode::trim_white_space(text))));
}

// Every condition of the clause, or a refusal: a filter the planner never
// saw would make the statement read or change more than it says.
Result<std::optional<std::vector<QueryCondition>>> parse_where_condition(std::optional<std::string_view> text) {
  // No WHERE gives an empty optional, while a WHERE with nothing behind it is refused by the word
  // count below.
  if (!text) return std::nullopt;
  const auto words = split_words(*text);
  std::vector<QueryCondition> conditions;
  std::size_t i = 0;
  for (;;) {
    // i never passes words.size(), so the subtraction cannot wrap. `a = 1 AND b > 2` has seven
    // words: i goes 0, 3, 4, 7 and the loop ends. `a=1` is a single word, and after `a = 1 AND` no
    // words are left, so both are refused.
    if (words.size() - i < 3) return fail(unreadable_where(*text));
    const auto op = operator_of(words[i + 1]);
    if (!op) return fail(Error::query_execution("Unknown operator: " + std::string(words[i + 1])));
    conditions.push_back(QueryCondition{std::string(words[i]), *op, parse_value_literal(words[i + 2])});
    i += 3;
    if (i == words.size()) break;
    if (!ascii_iequals(words[i], "AND")) return fail(unreadable_where(*text));
    ++i;
  }
  return conditions;
}

// This path carries neither a write condition nor a TTL or timestamp: taking
// the statement without them would make a conditional write unconditional
// or lose its TTL, so it is refused. Quoted text is not looked at.
Status refuse_write_clauses(std::string_view text, std::string_view statement) {
  // The search covers the whole statement, not one clause, so an unquoted column or table named if
  // is refused too; in double quotes the name passes. The same holds for using below.
  if (find_keyword(text, "IF")) {
    return fail(Error::query_execution(
        fmt::format("Unsupported IF clause in {} statement: the write would become unconditional", statement)));
  }
  if (find_keyword(text, "USING")) {
    return fail(Error::query_execution(
        fmt::format("Unsupported USING clause in {} statement: its TTL or timestamp would be lost", statement)));
  }
  return {};
}

// An empty text gives one empty piece, not an empty list, because split_outside_quotes keeps empty
// pieces.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  for (const auto piece : split_outside_quotes(text, ',')) out.push_back(trimmed(piece));
  return out;
}

Result<ParsedQuery> parse_select_query(std::string_view text) {
  HX_TRY(validate_key_equality_select(text));
  ParsedQuery q = ParsedQuery::make(QueryType::Select, std::nullopt, std::string(text));
  if (const auto columns = text_between(text, "SELECT", "FROM")) {
    const std::string list = trimmed(*columns);
    if (list == "*") {
      q.columns.push_back("*");
    } else {
      q.columns = split_list(list);
    }
  }
  if (const auto after_from = text_after(text, "FROM")) {
    const auto table = first_word(after_from);
    if (!table) return fail(Error::query_execution("Missing table name after FROM"));
    q.table = std::string(*table);
  }
  // The clause ends at ORDER BY if there is one, else at LIMIT, else at the end of the text. ORDER
  // BY is tried first because it stands before LIMIT: cutting `WHERE a = 1 ORDER BY b LIMIT 5` at
  // LIMIT would leave ORDER BY among the conditions.
  auto where = text_between(text, "WHERE", "ORDER BY");
  if (!where) where = text_between(text, "WHERE", "LIMIT");
  if (!where) where = text_after(text, "WHERE");
  HX_ASSIGN_OR_RETURN(q.where_clause, parse_where_condition(where));
  if (const auto after_limit = text_after(text, "LIMIT")) {
    auto word = first_word(after_limit);
    if (!word) return fail(Error::query_execution("Missing limit value"));
    std::string_view digits = *word;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    std::uint64_t limit = 0;
    // The number must fill the whole word and fit 64 unsigned bits; `-1`, `5x` and a lone `+` all
    // end in the refusal.
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), limit);
    if (digits.empty() || res.ec != std::errc{} || res.ptr != digits.data() + digits.size()) {
      return fail(Error::query_execution("Invalid limit value"));
    }
    q.limit = limit;
  }
  return q;
}

Result<ParsedQuery> parse_insert_query(std::string_view text) {
  ParsedQuery q = ParsedQuery::make(QueryType::Insert, std::nullopt, std::string(text));
  const auto paren = find_keyword(text, "(");
  const auto values = find_keyword(text, "VALUES");
  // Decides what the first parenthesis belongs to. In `INSERT INTO t (a) VALUES (1)` it stands
  // before VALUES and opens the column list; in `INSERT INTO t VALUES (1)` it opens the values, so
  // the table name ends at VALUES and the columns stay empty.
  if (paren && (!values || *paren < *values)) {
    if (const auto table = text_between(text, "INTO", "(")) q.table = trimmed(*table);
    if (const auto columns = text_between(text, "(", ")")) q.columns = split_list(*columns);
  } else if (const auto table = text_between(text, "INTO", "VALUES")) {
    q.table = trimmed(*table);
  } else if (const auto after_into = text_after(text, "INTO")) {
    // INSERT INTO t JSON '...': the table is the name before JSON (a table
    // may be named json itself), which the text or its marker may follow
    // with no space (JSON'...', JSON?).
    const auto names = split_words(*after_into);
    if (names.size() > 1 && starts_with_word(names[1], "JSON")) q.table = std::string(names[0]);
  }
  // A closing parenthesis inside quotes does not end the list: `VALUES ('a)', 2)` gives the Text
  // a) and the Integer 2.
  if (const auto list = text_between(text, "VALUES (", ")")) {
    for (const auto& piece : split_list(*list)) q.values.push_back(parse_value_literal(piece));
  }
  // None of the steps above can fail, so checking last still refuses the statement before a
  // ParsedQuery is returned.
  HX_TRY(refuse_write_clauses(text, "INSERT"));
  return q;
}

// A column as a SET assignment may name it: a double-quoted name, or letters,
// digits and underscores.
bool is_assignable_column(std::string_view name) {
  // At least one character must stand between the quotes and none of them may be a double quote,
  // so a name with a doubled quote inside is refused.
  if (name.size() >= 3 && name.front() == '"' && name.back() == '"') {
    return name.substr(1, name.size() - 2).find('"') == std::string_view::npos;
  }
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size();) {
    const utf8::DecodedChar d = utf8::decode_at(name, i);
    if (!d.valid || (d.code_point != U'_' && !unicode::is_alphanumeric(d.code_point))) return false;
    i += d.length;
  }
  return true;
}

// One `<column> = <value>` of a SET clause. Anything else (`a == 1`,
// `a += 1`, `a = `) is refused: skipping it would drop a write the statement
// asked for, and reading `a +` as a column would write one it never named.
Result<std::pair<std::string, hx::Value>> parse_assignment(std::string_view piece) {
  // A name and one value give exactly two pieces. `a == 1` gives three, and `a += 1` leaves `a +`,
  // which is no column name. An equals sign in quotes does not split, so `a = 'x=y'` is taken. The
  // column keeps its double quotes, if it has them.
  const auto parts = split_outside_quotes(piece, '=');
  if (parts.size() == 2) {
    std::string column = trimmed(parts[0]);
    const auto value = unicode::trim_white_space(parts[1]);
    if (is_assignable_column(column) && !value.empty()) return std::pair{std::move(column), parse_value_literal(value)};
  }
  return fail(Error::query_execution(
      fmt::format("Unsupported assignment {} in UPDATE statement: write each assignment as <column> = <value>",
                  debug_quote(unicode::trim_white_space(piece)))));
}

// An UPDATE's or a DELETE's IF and USING clauses are refused before its
// SET and WHERE are read, so that the refusal names the clause (a WHERE
// read to the end of the text would hold the IF clause).
Result<ParsedQuery> parse_update_query(std::string_view text, const std::vector<std::string_view>& words) {
  HX_TRY(refuse_write_clauses(text, "UPDATE"));
  // The table is the second word as it stands; a lone UPDATE leaves it empty and does not fail
  // here.
  ParsedQuery q = ParsedQuery::make(
      QueryType::Update, words.size() > 1 ? std::optional<std::string>(std::string(words[1])) : std::nullopt,
      std::string(text));
  auto assignments = text_between(text, "SET", "WHERE");
  if (!assignments) assignments = text_after(text, "SET");
  if (assignments) {
    for (const auto piece : split_outside_quotes(*assignments, ',')) {
      HX_ASSIGN_OR_RETURN(auto assignment, parse_assignment(piece));
      // A column assigned twice keeps its last value: `SET a = 1, a = 2` stores 2.
      q.set_values.insert_or_assign(std::move(assignment.first), std::move(assignment.second));
    }
  }
  HX_ASSIGN_OR_RETURN(q.where_clause, parse_where_condition(text_after(text, "WHERE")));
  return q;
}

Result<ParsedQuery> parse_delete_query(std::string_view text) {
  HX_TRY(refuse_write_clauses(text, "DELETE"));
  ParsedQuery q = ParsedQuery::make(QueryType::Delete, std::nullopt, std::string(text));
  auto table = text_between(text, "FROM", "WHERE");
  if (!table) table = text_after(text, "FROM");
  if (table) q.table = trimmed(*table);
  HX_ASSIGN_OR_RETURN(q.where_clause, parse_where_condition(text_after(text, "WHERE")));
  return q;
}

Result<ParsedQuery> parse_name_statement(QueryType type, std::string_view text,
                                         const std::vector<std::string_view>& words) {
  if (words.size() < 2) {
    return fail(Error::query_execution(type == QueryType::Use ? "Missing keyspace name for USE"
                                                              : "Missing table name for DESCRIBE"));
  }
  return ParsedQuery::make(type, std::string(words[1]), std::string(text));
}

Result<ParsedQuery> parse_simple_statement(QueryType type, std::string_view text,
                                           const std::vector<std::string_view>& words) {
  // COLUMNFAMILY is TABLE's other name in CQL.
  if (words.size() < 3 || !(ascii_iequals(words[1], "TABLE") || ascii_iequals(words[1], "COLUMNFAMILY"))) {
    return fail(Error::query_execution(type == QueryType::CreateTable ? "Unsupported CREATE statement"
                                                                      : "Unsupported DROP statement"));
  }
  // Only the name is taken out; the column definitions of a CREATE TABLE stay unread in `text`.
  return ParsedQuery::make(type, std::string(words[2]), std::string(text));
}

}  // namespace

std::string_view query_type_name(QueryType type) {
  switch (type) {
    case QueryType::Select: return "Select";
    case QueryType::Insert: return "Insert";
    case QueryType::Update: return "Update";
    case QueryType::Delete: return "Delete";
    case QueryType::CreateTable: return "CreateTable";
    case QueryType::DropTable: return "DropTable";
    case QueryType::Describe: return "Describe";
    case QueryType::Use: return "Use";
  }
  return "Select";
}

// The clause fields start out empty, and the reader of the statement kind fills them. Table and
// text are owned strings, so they outlive the buffer the statement was read from.
ParsedQuery ParsedQuery::make(QueryType type, std::optional<std::string> table, std::string text) {
  ParsedQuery q;
  q.query_type = type;
  q.table = std::move(table);
  q.text = std::move(text);
  return q;
}

// The order of the attempts decides the type. The quoted form comes first, so '42' stays Text; the
// 32-bit integer comes before the float, so 42 is Integer, while 3000000000 is too large for it
// and becomes Float. A bare null is Null, a quoted one Text. What matches nothing, such as a lone
// `?`, is Text as well.
hx::Value parse_value_literal(std::string_view raw) {
  const std::string_view text = unicode::trim_white_space(raw);
  if (auto s = unquote_cql_string(text)) return hx::Value::text(std::move(*s));
  if (const auto i = parse_int32(text)) return hx::Value::integer(*i);
  if (const auto f = parse_decimal_float(text)) return hx::Value::float64(*f);
  if (const auto u = parse_uuid_text(text)) return hx::Value::uuid(*u);
  if (ascii_iequals(text, "true")) return hx::Value::boolean(true);
  if (ascii_iequals(text, "false")) return hx::Value::boolean(false);
  if (ascii_iequals(text, "null")) return hx::Value::null();
  return hx::Value::text(std::string(text));
}

Result<ParsedQuery> parse_query(std::string_view raw) {
  const std::string_view text = unicode::trim_white_space(raw);
  // Classification looks at plain white-space-separated words.
  std::vector<std::string_view> words;
  // Unlike split_words, this loop gives quotes no meaning, so a quoted string with blanks is
  // several words here. The readers take only the names right behind the first word from `words`;
  // the clauses are cut from `text`.
  for (std::size_t i = 0; i < text.size();) {
    i = utf8::skip_while(text, i, unicode::is_white_space);
    if (i == text.size()) break;
    const std::size_t start = i;
    while (i < text.size()) {
      const utf8::DecodedChar d = utf8::decode_at(text, i);
      if (unicode::is_white_space(d.code_point)) break;
      i += d.length;
    }
    words.push_back(text.substr(start, i - start));
  }
  // Text of white space alone ends here too, since trimming leaves nothing of it; words.front()
  // below needs at least one word.
  if (words.empty()) return fail(Error::query_execution("Empty query"));
  const std::string_view first = words.front();
  if (ascii_iequals(first, "SELECT")) return parse_select_query(text);
  if (ascii_iequals(first, "INSERT")) return parse_insert_query(text);
  if (ascii_iequals(first, "UPDATE")) return parse_update_query(text, words);
  if (ascii_iequals(first, "DELETE")) return parse_delete_query(text);
  if (ascii_iequals(first, "CREATE")) return parse_simple_statement(QueryType::CreateTable, text, words);
  if (ascii_iequals(first, "DROP")) return parse_simple_statement(QueryType::DropTable, text, words);
  if (ascii_iequals(first, "DESC") || ascii_iequals(first, "DESCRIBE")) {
    return parse_name_statement(QueryType::Describe, text, words);
  }
  if (ascii_iequals(first, "USE")) return parse_name_statement(QueryType::Use, text, words);
  return fail(Error::query_execution("Unsupported query type: " + unicode::to_upper(first)));
}

}  // namespace hx::cql

/*
 * Runs the recorded CQL answers under the generated test root against the query engine and reports
 * where the two differ. check_answers reads one JSON line per statement, rewrites key column names
 * if asked, passes the query to the caller's answerer and hands both results to difference_of.
 * That function turns our rows into JSON using the types from table_types, or types worked out
 * from the values, and compares row by row. select_doors offers three ways to run a statement,
 * with_markers makes a bind-marker form of one, and the known-differences list decides which
 * mismatches are tolerated.
 */
#include "query/select_corpus.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "base/ascii_case.h"
#include "cql/select/select_lexer.h"
#include "engine/engine_fixtures.h"
#include "engine/table_reads.h"
#include "query/generated_answers.h"
#include "test_support/cassandra_rows_json.h"

namespace hx::query::corpus {

namespace {

namespace fs = std::filesystem;
using test::Json;

// The type a computed value (an aggregate, a write time) is shown as.
std::optional<CqlType> type_of_value(const Value& v) {
  using K = Value::Kind;
  using C = CqlType::Kind;
  // The mapping follows the value's kind, so it is coarser than a schema: a timeuuid and a uuid
  // are both Uuid here, and ascii comes out as Text. difference_of therefore asks for it only when
  // the column has no declared type.
  switch (v.kind()) {
    case K::Boolean: return CqlType(C::Boolean);
    case K::TinyInt: return CqlType(C::TinyInt);
    case K::SmallInt: return CqlType(C::SmallInt);
    case K::Integer: return CqlType(C::Int);
    case K::BigInt: return CqlType(C::BigInt);
    case K::Counter: return CqlType(C::Counter);
    case K::Float32: return CqlType(C::Float);
    case K::Float: return CqlType(C::Double);
    case K::Decimal: return CqlType(C::Decimal);
    case K::Varint: return CqlType(C::Varint);
    case K::Text: return CqlType(C::Text);
    case K::Blob: return CqlType(C::Blob);
    case K::Timestamp: return CqlType(C::Timestamp);
    case K::Date: return CqlType(C::Date);
    case K::Time: return CqlType(C::Time);
    case K::Uuid: return CqlType(C::Uuid);
    case K::Inet: return CqlType(C::Inet);
    case K::Duration: return CqlType(C::Duration);
    // A computed collection, tuple or user-type value (a map slice, a field
    // of a user type, MAX of a list): its type from its elements.
    case K::List:
    case K::Set: {
      const auto& items = v.kind() == K::List ? v.get<K::List>() : v.get<K::Set>();
      // The first element that has a value types them all (TTL(m) may hold only nulls).
      std::optional<CqlType> element = CqlType(C::Text);
      // Nulls are skipped because they have no type of their own. A list of null, null, 5 becomes
      // list<int>, while an empty or all-null one keeps the Text default, which is harmless as
      // there is no element to format.
      for (const Value& item : items) {
        if (item.is_null()) continue;
        element = type_of_value(item);
        break;
      }
      if (!element) return std::nullopt;
      return v.kind() == K::List ? CqlType::list(std::move(*element)) : CqlType::set(std::move(*element));
    }
    case K::Map: {
      const auto& entries = v.get<K::Map>();
      // An empty map has no entry to take types from, so text stands in for both sides. Otherwise
      // the first entry alone types the whole map, and a key or value without a type leaves the
      // map without one.
      if (entries.empty()) return CqlType::map(CqlType(C::Text), CqlType(C::Text));
      auto key = type_of_value(entries.front().key);
      auto value = type_of_value(entries.front().value);
      if (!key || !value) return std::nullopt;
      return CqlType::map(std::move(*key), std::move(*value));
    }
    case K::Tuple: {
      std::vector<CqlType> elements;
      // Each position is typed separately, and one without a type, such as a null, falls back to
      // text so that the tuple keeps its number of elements.
      for (const Value& item : v.get<K::Tuple>()) elements.push_back(type_of_value(item).value_or(CqlType(C::Text)));
      return CqlType::tuple(std::move(elements));
    }
    case K::Udt: {
      std::vector<std::pair<std::string, CqlType>> fields;
      for (const UdtField& f : v.get<K::Udt>().fields) {
        // A field may hold no value at all, so the pointer-like value is tested before it is read.
        // Such a field still gets an entry, typed as text, to keep the field list complete and in
        // order.
        fields.emplace_back(f.name, f.value ? type_of_value(*f.value).value_or(CqlType(C::Text)) : CqlType(C::Text));
      }
      return CqlType::udt(v.get<K::Udt>().type_name, std::move(fields));
    }
    case K::Frozen: {
      auto inner = type_of_value(*v.get<K::Frozen>());
      if (!inner) return std::nullopt;
      return CqlType::frozen(std::move(*inner));
    }
    // Kinds with no case, such as null and empty, have no type. difference_of deals with those two
    // before it asks, so at the top level they do not get here.
    default: return std::nullopt;
  }
}

// (format, set, statement) of each listed known difference.
using KnownDifferences = std::set<std::tuple<std::string, std::string, std::string>>;

// The file is read once, on first use, and the set is shared by later calls.
const KnownDifferences& known_differences() {
  static const KnownDifferences known = [] {
    KnownDifferences out;
    const fs::path path = test::generated_root() / "queries" / "known-differences.tsv";
    for (const std::string& line : test::read_lines(path.string())) {
      if (line.empty() || line.starts_with("#")) continue;
      // The first three tab-separated fields are format, set and statement; a third tab must
      // follow them, and what comes after it is ignored. If a tab is missing, npos + 1 wraps to 0
      // and the later searches start over, which does no harm because the check below drops the
      // line.
      const size_t a = line.find('\t');
      const size_t b = line.find('\t', a + 1);
      const size_t c = line.find('\t', b + 1);
      if (a == std::string::npos || b == std::string::npos || c == std::string::npos) continue;
      out.emplace(line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1, c - b - 1));
    }
    return out;
  }();
  return known;
}

}  // namespace

// Keys are the engine's table keys, and each maps column names to types. A table whose set or
// layout can't be read is left out rather than failing the call, and its columns are then typed
// from their values.
std::map<std::string, std::map<std::string, CqlType>> table_types(const StorageEngine& engine) {
  std::map<std::string, std::map<std::string, CqlType>> out;
  for (const std::string& key : engine.table_keys()) {
    auto set = engine.read_set(key);
    if (!set) continue;
    auto layout = table_layout(*set);
    if (!layout) continue;
    out[key] = testing::layout_column_types(**layout);
  }
  return out;
}

// Returns an empty string when the two agree, otherwise a description of the first difference
// found. The renames map goes from declared to discovered column names, and a null pointer means
// the statement was run with its names unchanged.
std::string difference_of(const Json& answer, const Result<ResultSet>& result,
                          const std::map<std::string, CqlType>& types,
                          const std::map<std::string, std::string>* renames) {
  if (answer.contains("error")) {
    // Two refusals count as agreement whatever their messages say; only an answer where Cassandra
    // refuses is a difference.
    if (result) return "Cassandra refuses it (" + answer.at("error").get<std::string>() + "); we answer";
    return {};
  }
  if (!result) return "we refuse it: " + result.error().to_string();
  const auto& names = answer.at("columns");
  const auto& rows = answer.at("rows");
  // Checked before the rows are compared, since the loop below indexes both sides with the same
  // row number.
  if (rows.size() != result->rows.size()) {
    return "Cassandra gives " + std::to_string(rows.size()) + " rows, we give " + std::to_string(result->rows.size());
  }
  // A table column by its name; a computed column (aggregate, write time) by
  // its place, as our names for those are our own.
  std::vector<std::string> sources;
  // Sources holds, for each answer column, the name to look up in our rows; the answer's own name
  // remains the JSON key.
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string name = names[i].get<std::string>();
    std::string source = name;
    if (renames != nullptr) {
      if (auto it = renames->find(name); it != renames->end()) source = it->second;
    }
    // Falling back on position is only meaningful when both sides have the same number of columns.
    // With unequal counts the name is kept as it is.
    if (!types.contains(source) && i < result->columns.size() && result->columns.size() == names.size()) {
      source = result->columns[i].name;
    }
    sources.push_back(std::move(source));
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    const ResultRow& ours = result->rows[r];
    Json actual = Json::object();
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string name = names[i].get<std::string>();
      const std::string& source = sources[i];
      // A name several columns share: the k-th of them is the row's k-th
      // slot of that name.
      const auto occurrence = static_cast<std::size_t>(std::count(sources.begin(), sources.begin() + i, source));
      const Value* v = ours.find(source, occurrence);
      // A row that lacks the slot is treated like one holding null there.
      if (v == nullptr || v->is_null()) {
        actual[name] = nullptr;
        continue;
      }
      // An empty value of a non-text type shows as "".
      if (v->kind() == Value::Kind::Empty) {
        actual[name] = "";
        continue;
      }
      // SELECT JSON names the key columns inside its text: ours by the
      // names discovery gives them, as the statement was renamed (an alias
      // of a key column's name too). A key inside a text value is escaped.
      if (name == "[json]" && renames != nullptr && v->kind() == Value::Kind::Text) {
        std::string text(v->get<Value::Kind::Text>());
        for (const auto& [declared, discovered] : *renames) {
          const std::string from = "\"" + discovered + "\": ";
          const std::string to = "\"" + declared + "\": ";
          size_t at = text.find(from);
          while (at != std::string::npos) {
            size_t next = at + 1;
            // Inside a text value the opening quote of a key-like piece is preceded by a
            // backslash, so it is data and stays. With pk discovered for id, \"pk\": in a string
            // is left alone while \"pk\": as a key becomes \"id\":.
            if (at == 0 || text[at - 1] != '\\') {
              text.replace(at, from.size(), to);
              // The search goes on after the inserted text. Starting again at the same place would
              // never end when the declared and discovered names are equal.
              next = at + to.size();
            }
            at = text.find(from, next);
          }
        }
        actual[name] = test::value_json(CqlType(CqlType::Kind::Text), Value::text(std::move(text)));
        continue;
      }
      std::optional<CqlType> type;
      // The declared type comes first because it says more than the value's kind does.
      if (auto t = types.find(source); t != types.end()) type = t->second;
      if (!type) type = type_of_value(*v);
      if (!type) {
        // The placeholder puts the untyped column into the reported difference instead of dropping
        // it.
        actual[name] = "<no type for " + source + ">";
        continue;
      }
      actual[name] = test::value_json(*type, *v);
    }
    // Rows are compared at the same index, so their order counts as part of the answer.
    std::string difference = test::first_difference(rows[r], actual, "row " + std::to_string(r), "ours");
    if (!difference.empty()) return difference;
  }
  return {};
}

namespace {

// "keyspace.table" of the statement's FROM clause.
// A quoted part keeps its case; an unquoted one folds to lower case, as CQL
// reads them.
std::string from_table(const std::string& query) {
  // FROM must be in upper case with a space on each side, and the name ends at the next space or
  // semicolon. For example, FROM KS.\"Tab\" WHERE gives ks.Tab, the form of the keys in
  // table_types and key_renames.
  std::string table = query.substr(query.find(" FROM ") + 6);
  table = table.substr(0, table.find_first_of(" ;"));
  std::string out;
  size_t start = 0;
  while (start <= table.size()) {
    // With no further dot the part runs to the end of the name, and start then moves one past the
    // size, which ends the loop.
    const size_t dot = std::min(table.find('.', start), table.size());
    const std::string part = table.substr(start, dot - start);
    if (!out.empty()) out += '.';
    const bool quoted = part.size() >= 2 && part.front() == '"' && part.back() == '"';
    out += quoted ? part.substr(1, part.size() - 2) : ascii_lower(part);
    start = dot + 1;
  }
  return out;
}

// The cast to unsigned char is needed because the ctype functions are undefined for negative
// values, which bytes of UTF-8 text can be where char is signed.
bool identifier_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool identifier_part(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

}  // namespace

namespace {

Result<ResultSet> executed(const CoreDatabase& db, const std::string& query) { return db.execute(query); }

// Rows handed to a sink as they are read, then whatever the result holds.
Result<ResultSet> sunk(const CoreDatabase& db, const std::string& query) {
  ResultSet out;
  // The sink may be called several times, so rows are appended while the columns are simply set
  // again. It captures the local result by reference and must not outlive this call.
  const ResultRowSink sink = [&](const std::vector<ResultColumn>& columns, std::vector<ResultRow>& rows) {
    out.columns = columns;
    for (ResultRow& row : rows) out.rows.push_back(std::move(row));
  };
  HX_ASSIGN_OR_RETURN(ResultSet result, db.execute(query, &sink));
  // If the sink gave no columns, as when it was never called, the headings come from the returned
  // result.
  if (out.columns.empty()) out.columns = result.columns;
  for (ResultRow& row : result.rows) out.rows.push_back(std::move(row));
  return out;
}

// Pulls rows one at a time until the stream yields an empty optional. An error part way through
// becomes the whole result, and the rows already gathered are dropped.
Result<ResultSet> streamed(const CoreDatabase& db, const std::string& query) {
  HX_ASSIGN_OR_RETURN(StreamingQueryResult stream, db.execute_streaming(query, 2, 10000));
  ResultSet out;
  out.columns = stream.columns;
  while (true) {
    HX_ASSIGN_OR_RETURN(std::optional<ResultRow> row, stream.next());
    if (!row) break;
    out.rows.push_back(std::move(*row));
  }
  return out;
}

}  // namespace

// Each door pairs a label with a function of the same signature, so a test can run one statement
// through all of them and expect the same answer.
const std::vector<std::pair<std::string, Door>>& select_doors() {
  static const std::vector<std::pair<std::string, Door>> doors = {
      {"execute", executed}, {"execute with a row sink", sunk}, {"streamed", streamed}};
  return doors;
}

void PrintTo(const Corpus& c, std::ostream* os) { *os << c.format << "/" << c.set; }

// Gives every format with every set, 18 pairs in all, grouped by format.
std::vector<Corpus> corpora() {
  std::vector<Corpus> out;
  for (const char* format : {"oa", "nb", "da"}) {
    for (const char* set : {"set1_types", "set2_collections", "set3_deletions", "set4_compression", "set5_sizes",
                            "set6_compaction"}) {
      out.push_back({format, set});
    }
  }
  return out;
}

// Joined with an underscore, as in oa_set1_types, because GoogleTest accepts only letters, digits
// and underscores in parameter names; the slash PrintTo writes would be rejected here.
std::string case_name(const ::testing::TestParamInfo<Corpus>& info) {
  return info.param.format + "_" + info.param.set;
}

Result<std::shared_ptr<StorageEngine>> open_engine(const Corpus& c) {
  const fs::path set_dir = test::generated_set(c.format, c.set);
  StorageEngineOptions options;
  options.registry = test::registry_for(set_dir);
  return StorageEngine::open(set_dir / "data", std::move(options));
}

// Pairs the key columns of the declared schema with those of the engine's schema by position,
// partition and clustering keys separately, since their names may differ. Tables the engine can't
// read or has no schema for get no entry, and rename_columns then leaves their statements alone.
ColumnRenames key_renames(const Corpus& c, const StorageEngine& engine) {
  ColumnRenames out;
  const auto registry = test::registry_for(test::generated_set(c.format, c.set));
  for (const TableSchema& declared : registry->list_tables()) {
    const std::string key = declared.keyspace + "." + declared.table;
    auto set = engine.read_set(key);
    if (!set || !set->schema) continue;
    const TableSchema& ours = *set->schema;
    auto& renames = out[key];
    const auto declared_keys = sort_key_columns_by_position(declared.partition_keys);
    const auto our_keys = sort_key_columns_by_position(ours.partition_keys);
    // Stops at the shorter list, so a key column without a counterpart gets no rename.
    for (size_t i = 0; i < declared_keys.size() && i < our_keys.size(); ++i) {
      renames[declared_keys[i].get().name] = our_keys[i].get().name;
    }
    const auto declared_clustering = declared.clustering_keys_by_position();
    const auto our_clustering = ours.clustering_keys_by_position();
    for (size_t i = 0; i < declared_clustering.size() && i < our_clustering.size(); ++i) {
      renames[declared_clustering[i].get().name] = our_clustering[i].get().name;
    }
  }
  return out;
}

// Copies the statement piece by piece and replaces only identifiers found in the table's map.
// Literals are consumed whole, so a column name that appears inside one is not touched.
std::string rename_columns(const std::string& query, const ColumnRenames& renames) {
  const auto table = renames.find(from_table(query));
  if (table == renames.end()) return query;
  const auto& names = table->second;
  std::string out;
  size_t i = 0;
  while (i < query.size()) {
    const char c = query[i];
    if (c == '\'') {  // a string literal; '' inside it is a quote
      size_t end = i + 1;
      // Ends on a quote that is not followed by another; a doubled quote is stepped over as two
      // characters. For 'it''s' the scan passes the pair at 3 and 4 and stops at the closing quote
      // at 6.
      while (end < query.size() && !(query[end] == '\'' && (end + 1 == query.size() || query[end + 1] != '\''))) {
        end += query[end] == '\'' ? 2 : 1;
      }
      end = std::min(end + 1, query.size());
      out.append(query, i, end - i);
      i = end;
    } else if (c == '"') {  // a quoted identifier keeps its case
      size_t end = query.find('"', i + 1);
      if (end == std::string::npos) end = query.size();
      // Looked up without folding case, unlike the bare words below, and written back in quotes.
      const std::string name = query.substr(i + 1, end - i - 1);
      const auto it = names.find(name);
      out += '"' + (it == names.end() ? name : it->second) + '"';
      i = std::min(end + 1, query.size());
    } else if (std::isdigit(static_cast<unsigned char>(c)) != 0) {  // a number, blob or uuid piece
      // Letters and dots after the first digit belong to the same piece, so the xab of 0xab or the
      // e5 of 1e5 is not mistaken for a column name.
      size_t end = i;
      while (end < query.size() && (identifier_part(query[end]) || query[end] == '.')) ++end;
      out.append(query, i, end - i);
      i = end;
    } else if (identifier_start(c)) {
      size_t end = i;
      while (end < query.size() && identifier_part(query[end])) ++end;
      const std::string word = query.substr(i, end - i);
      // Unquoted names are folded for the lookup only; a word without a rename keeps its original
      // spelling.
      const auto it = names.find(ascii_lower(word));
      out += it == names.end() ? word : it->second;
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Replaces literal values in the WHERE clause with ? and returns the statement unchanged if
// nothing qualifies or the lexer fails. For example, WHERE (a, b) > (1, -2) AND k = 3 LIMIT 5
// becomes WHERE (a, b) > (?, ?) AND k = ? LIMIT 5.
std::string with_markers(const std::string& query) {
  using cql::TokenKind;
  // The lexer counts code points; the text is UTF-8.
  std::vector<std::size_t> byte_at;
  for (std::size_t i = 0; i < query.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a code point and get no entry. In é=1 the table is 0, 2,
    // 3, 4, so the digit at code point 2 is found at byte 3.
    if ((static_cast<unsigned char>(query[i]) & 0xC0) != 0x80) byte_at.push_back(i);
  }
  // One extra entry lets the end of a token that closes the text be looked up too.
  byte_at.push_back(query.size());
  struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
    TokenKind kind = TokenKind::Eof;
  };
  std::vector<Span> tokens;
  cql::Lexer lexer(query);
  for (;;) {
    auto token = lexer.next_token();
    if (!token) return query;
    if (token->kind == TokenKind::Eof) break;
    // The positions belong to the token just read, so they are taken before the lexer moves on.
    tokens.push_back({lexer.token_start(), lexer.position().pos, token->kind});
  }
  auto is_literal = [](TokenKind k) {
    return k == TokenKind::Integer || k == TokenKind::Float || k == TokenKind::BigInteger || k == TokenKind::String ||
           k == TokenKind::Boolean || k == TokenKind::Uuid || k == TokenKind::Blob || k == TokenKind::Null;
  };
  auto is_operator = [](TokenKind k) {
    return k == TokenKind::Equal || k == TokenKind::NotEqual || k == TokenKind::LessThan ||
           k == TokenKind::LessThanEqual || k == TokenKind::GreaterThan || k == TokenKind::GreaterThanEqual ||
           k == TokenKind::Contains || k == TokenKind::Like || k == TokenKind::Identifier;  // CONTAINS KEY
  };
  // A literal counts as a complete value only if one of these follows. In x = 7 - 5 the 7 is
  // followed by a minus and stays.
  auto ends_value = [](TokenKind k) {
    return k == TokenKind::And || k == TokenKind::Or || k == TokenKind::RightParen || k == TokenKind::Comma ||
           k == TokenKind::Eof || k == TokenKind::Semicolon || k == TokenKind::GroupBy || k == TokenKind::OrderBy ||
           k == TokenKind::Limit || k == TokenKind::PerPartitionLimit || k == TokenKind::Allow ||
           k == TokenKind::Having;
  };
  // Whether each open bracket holds values a marker may stand for: a list of
  // IN items or a tuple, not a call's arguments, a literal or a subscript.
  std::vector<bool> open;
  bool in_where = false;
  std::vector<std::pair<std::size_t, std::size_t>> replaced;  // token index ranges [first, last]
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const TokenKind kind = tokens[i].kind;
    const TokenKind before = i > 0 ? tokens[i - 1].kind : TokenKind::Eof;
    const TokenKind after = i + 1 < tokens.size() ? tokens[i + 1].kind : TokenKind::Eof;
    if (kind == TokenKind::Where) in_where = true;
    // The clauses after WHERE switch replacement off, so the number in LIMIT 5 stays a literal.
    if (kind == TokenKind::GroupBy || kind == TokenKind::OrderBy || kind == TokenKind::Limit ||
        kind == TokenKind::PerPartitionLimit || kind == TokenKind::Allow || kind == TokenKind::Having) {
      in_where = false;
    }
    // A parenthesis right after an identifier opens a call's arguments, as in token(1), and its
    // literals stay.
    if (kind == TokenKind::LeftParen) open.push_back(before != TokenKind::Identifier);
    if (kind == TokenKind::LeftBracket || kind == TokenKind::LeftBrace) open.push_back(false);
    if ((kind == TokenKind::RightParen || kind == TokenKind::RightBracket || kind == TokenKind::RightBrace) &&
        !open.empty()) {
      open.pop_back();
    }
    if (!in_where || !is_literal(kind) || !ends_value(after)) continue;
    // One unsuitable bracket at any depth is enough to keep the literal, so a tuple nested in a
    // collection literal is left alone as well.
    if (std::find(open.begin(), open.end(), false) != open.end()) continue;
    // A sign before a number is the value's.
    std::size_t first = i;
    TokenKind lead = before;
    // The token before the minus decides whether it is a sign. In k = -3 that is the equals sign
    // and the marker covers both tokens; in 7 - 5 it is a number, so the literal is rejected
    // below.
    if (before == TokenKind::Minus && i >= 2) {
      first = i - 1;
      lead = tokens[i - 2].kind;
    }
    const bool in_list = lead == TokenKind::LeftParen || lead == TokenKind::Comma;
    // A literal directly after AND is accepted too, such as the upper bound in BETWEEN 1 AND 2.
    if (!is_operator(lead) && !in_list && lead != TokenKind::And) continue;
    replaced.emplace_back(first, i);
  }
  if (replaced.empty()) return query;
  std::string out;
  std::size_t at = 0;
  // The ranges are in ascending order and do not overlap, so one pass can copy the text between
  // them. Any space between a sign and its number goes with the range.
  for (const auto& [first, last] : replaced) {
    const std::size_t start = byte_at[tokens[first].start];
    out.append(query, at, start - at);
    out += "?";
    at = byte_at[tokens[last].end];
  }
  out.append(query, at);
  return out;
}

// Gives the statements in file order, as recorded, with no renaming and no bind markers.
std::vector<std::string> statements(const Corpus& c) {
  const fs::path answers = test::generated_root() / "queries" / c.format / (c.set + ".jsonl");
  std::vector<std::string> out;
  for (const std::string& line : test::read_lines(answers.string())) {
    out.push_back(test::parse_exact(line).at("query").get<std::string>());
  }
  return out;
}

// The engine supplies only the column types, while the answerer produces the results, so both must
// be over the same corpus. It returns void because the fatal ASSERT macros need that, and callers
// that go on afterwards should check for a fatal failure.
void check_answers(const Corpus& c, const StorageEngine& engine, const Answerer& answer, const CheckOptions& options) {
  const fs::path answers = test::generated_root() / "queries" / c.format / (c.set + ".jsonl");
  ASSERT_TRUE(fs::exists(answers)) << answers;
  const auto types = table_types(engine);
  const std::vector<std::string> lines = test::read_lines(answers.string());
  // Without this an empty answers file would pass without a single comparison.
  ASSERT_FALSE(lines.empty());
  size_t differences = 0;
  for (const std::string& line : lines) {
    const Json expected = test::parse_exact(line);
    const std::string query = expected.at("query").get<std::string>();
    const std::string table = from_table(query);
    static const std::map<std::string, CqlType> kNoTypes;
    const auto found = types.find(table);
    const std::map<std::string, std::string>* renames = nullptr;
    if (options.renames != nullptr) {
      if (auto it = options.renames->find(table); it != options.renames->end()) renames = &it->second;
    }
    const std::string difference =
        difference_of(expected, answer(renames != nullptr ? rename_columns(query, *options.renames) : query),
                      found == types.end() ? kNoTypes : found->second, renames);
    // The list is searched by the recorded statement, not the renamed one, so one entry serves
    // runs with and without renames.
    const bool listed = known_differences().contains({c.format, c.set, query});
    if (!difference.empty()) {
      // Listed differences are counted as well, so the recorded property can be above zero in a
      // passing test.
      ++differences;
      if (!listed) ADD_FAILURE() << c.format << " " << query << "\n  " << difference;
    } else if (listed && options.fail_when_listed_agrees) {
      ADD_FAILURE() << c.format << " " << query << "\n  now agrees with Cassandra: take it off known-differences.tsv";
    }
  }
  ::testing::Test::RecordProperty("queries", static_cast<int>(lines.size()));
  ::testing::Test::RecordProperty("differences", static_cast<int>(differences));
}

}  // namespace hx::query::corpus

#include "schema/ddl/alter_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/unicode.h"
#include "base/utf8_text.h"
#include "schema/ddl/declared_type.h"
#include "schema/ddl/table_options.h"
#include "schema/ddl/text_rules.h"
#include "schema/udt_references.h"
#include "types/cql_type_parser.h"
#include "types/readd_compatibility.h"

namespace hx::cql_schema {
namespace {

// How much of the unread rest a message quotes.
constexpr std::size_t kRestExcerptBytes = 40;

std::string table_text(const TableSchema& table) { return table.keyspace + "." + table.table; }

bool is_counter(const std::string& type_text) {
  const auto type = parse_cql_type(type_text);
  return type && type->kind == CqlType::Kind::Counter;
}

// Cassandra's checks of a column added back after its drop, with its
// messages: the new type must read the cells the dropped one wrote, the
// column keeps its kind, and a counter table takes no column back.
Status check_readd(const TableSchema& table, const CqlType& type, bool is_static, const ColumnSchema& dropped) {
  const std::string& name = dropped.name;
  // The dropped column's type was read when its table was; a user type in
  // it or in the new one that is known by name only does not decide here.
  if (const auto old_type = parse_cql_type(dropped.data_type);
      old_type && readd_verdict(type, *old_type) == ReaddVerdict::Refused) {
    return fail(Error::schema(
        fmt::format("Cannot add a column '{}' of type {}, incompatible with previously dropped column '{}' of type {}",
                    name, cql_type_message_text(with_user_type_names(type)), name,
                    cql_type_message_text(with_user_type_names(dropped_column_type(*old_type))))));
  }
  auto kind = [](bool s) { return s ? "STATIC" : "REGULAR"; };
  if (dropped.is_static != is_static) {
    return fail(Error::schema(
        fmt::format("Cannot re-add previously dropped column '{}' of kind {}, incompatible with previous kind {}",
                    name, kind(is_static), kind(dropped.is_static))));
  }
  // A table that has or had a counter column is a counter table.
  const bool counters = std::any_of(table.columns.begin(), table.columns.end(),
                                    [](const ColumnSchema& c) { return is_counter(c.data_type); }) ||
                        std::any_of(table.dropped_definitions.begin(), table.dropped_definitions.end(),
                                    [](const auto& d) { return is_counter(d.second.data_type); });
  if (counters) return fail(Error::schema(fmt::format("Cannot re-add previously dropped counter column {}", name)));
  return {};
}

// Reads one statement token by token, its comments blanked out: blanks may
// stand between any two tokens, and keywords are whole words in any case.
class AlterReader {
 public:
  explicit AlterReader(std::string_view text) : text_(text) {}

  std::size_t at() const { return at_; }
  std::string_view text() const { return text_; }
  void move_to(std::size_t at) { at_ = at; }

  // The keywords in turn, each a whole word; reads nothing unless all are there.
  bool words(std::initializer_list<std::string_view> words) {
    std::size_t p = at_;
    for (const std::string_view word : words) {
      p = skip_blanks(text_, p);
      if (!starts_word(text_, p, word)) return false;
      p += word.size();
    }
    at_ = p;
    return true;
  }

  bool symbol(char c) {
    auto read = punct(text_, skip_blanks(text_, at_), c);
    if (!read) return false;
    at_ = read->next;
    return true;
  }

  std::optional<std::string> name() {
    auto read = identifier(text_, skip_blanks(text_, at_));
    if (!read) return std::nullopt;
    at_ = read->next;
    return std::move(read->value);
  }

  bool at_end() const { return skip_blanks(text_, at_) == text_.size(); }

  // The CqlParse error of a statement that does not go on as `what` says.
  Error expected(std::string_view what) const {
    const std::size_t from = skip_blanks(text_, at_);
    if (from == text_.size()) return Error::cql_parse(fmt::format("expected {} at the end of the statement", what));
    std::string_view rest = text_.substr(from);
    std::string excerpt(rest.substr(0, kRestExcerptBytes));
    if (rest.size() > kRestExcerptBytes) {
      std::size_t cut = kRestExcerptBytes;
      while (cut > 0 && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) --cut;  // a character boundary
      excerpt = std::string(rest.substr(0, cut)) + "...";
    }
    return Error::cql_parse(fmt::format("expected {}, found '{}'", what, excerpt));
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// [IF NOT EXISTS] and the column definitions of an ADD: one, or a list in
// parentheses.
Status read_additions(AlterReader& in, AlterTable& alter) {
  alter.if_column_exists = in.words({"if", "not", "exists"});
  const bool listed = in.symbol('(');
  do {
    auto column = in.name();
    if (!column) return fail(in.expected("the name of the column to add"));
    auto type = type_text(in.text(), in.at());
    if (!type) return fail(in.expected(fmt::format("the type of column '{}'", *column)));
    in.move_to(type->next);
    ColumnAdd added{std::move(type->value), in.words({"static"})};
    // Cassandra 5.0 writes a masked column's mask after its type; such a
    // column is not read here.
    if (in.words({"masked"})) {
      return fail(Error::schema(
          fmt::format("Cannot add the masked column '{}': masked columns are not supported", *column)));
    }
    alter.changes.push_back(ColumnChange{alter.keyspace, alter.table, std::move(*column), std::move(added)});
  } while (listed && in.symbol(','));
  if (listed && !in.symbol(')')) return fail(in.expected("',' or ')' in the list of columns to add"));
  return {};
}

// Past USING TIMESTAMP: Cassandra's INTEGER token, an optional "-" and
// digits, read as Java's Long.parseLong reads it.
Status read_drop_time(AlterReader& in, AlterTable& alter) {
  const std::string_view text = in.text();
  const std::size_t from = skip_blanks(text, in.at());
  std::size_t end = from + (from < text.size() && text[from] == '-' ? 1 : 0);
  const std::size_t digits = end;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  // 1.5, 1e6 and 12d are other tokens (a float, a duration) that Cassandra
  // does not take here.
  const bool whole_token = [&] {
    if (end == text.size()) return true;
    if (text[end] == '.') return false;
    const auto d = utf8::decode_at(text, end);
    return !d.valid || (d.code_point != '_' && !unicode::is_alphanumeric(d.code_point));
  }();
  if (end == digits || !whole_token) {
    return fail(in.expected("a drop time (a whole number of microseconds) after USING TIMESTAMP"));
  }
  std::int64_t at = 0;
  const auto [stop, error] = std::from_chars(text.data() + from, text.data() + end, at);
  if (error != std::errc{} || stop != text.data() + end) {
    return fail(Error::schema(fmt::format("Cannot read the drop time {}: it does not fit a 64-bit timestamp, and "
                                          "Cassandra refuses it",
                                          text.substr(from, end - from))));
  }
  in.move_to(end);
  alter.drop_time = at;
  return {};
}

// [IF EXISTS], the columns of a DROP (one, or a list in parentheses) and its
// optional USING TIMESTAMP.
Status read_drops(AlterReader& in, AlterTable& alter) {
  alter.if_column_exists = in.words({"if", "exists"});
  const bool listed = in.symbol('(');
  std::vector<std::string> columns;
  do {
    auto column = in.name();
    if (!column) return fail(in.expected("the name of the column to drop"));
    if (std::find(columns.begin(), columns.end(), *column) == columns.end()) columns.push_back(std::move(*column));
  } while (listed && in.symbol(','));
  if (listed && !in.symbol(')')) return fail(in.expected("',' or ')' in the list of columns to drop"));
  if (in.words({"using", "timestamp"})) HX_TRY(read_drop_time(in, alter));
  for (auto& column : columns) {
    alter.changes.push_back(
        ColumnChange{alter.keyspace, alter.table, std::move(column), ColumnDrop{alter.drop_time.value_or(0)}});
  }
  return {};
}

// [IF EXISTS] a TO b [AND c TO d ...].
Status read_renames(AlterReader& in) {
  (void)in.words({"if", "exists"});
  do {
    if (!in.name()) return fail(in.expected("the name of the column to rename"));
    if (!in.words({"to"})) return fail(in.expected("TO"));
    if (!in.name()) return fail(in.expected("the column's new name"));
  } while (in.words({"and"}));
  return {};
}

// After ALTER: c TYPE t, or [IF EXISTS] c MASKED WITH <mask> | DROP MASKED.
Result<AlterTableForm> read_column_alteration(AlterReader& in) {
  const bool if_exists = in.words({"if", "exists"});
  if (!in.name()) return fail(in.expected("the name of the column to alter"));
  if (!if_exists && in.words({"type"})) {
    auto type = type_text(in.text(), in.at());
    if (!type) return fail(in.expected("the column's new type"));
    in.move_to(type->next);
    return AlterTableForm::AlterColumnType;
  }
  if (in.words({"drop", "masked"})) return AlterTableForm::ColumnMask;
  if (!in.words({"masked", "with"})) return fail(in.expected("TYPE, MASKED WITH or DROP MASKED"));
  if (in.words({"default"})) return AlterTableForm::ColumnMask;
  // A mask function's call: read to its closing parenthesis, the last text
  // of the statement.
  const std::string_view rest = unicode::trim_white_space(in.text().substr(in.at()));
  if (rest.empty() || rest.back() != ')') return fail(in.expected("a masking function call"));
  in.move_to(in.text().size());
  return AlterTableForm::ColumnMask;
}

// WITH options, read as a CREATE TABLE's are: text after them that is not
// an option the grammar cannot read (AND first) is no option.
Status read_options(AlterReader& in, std::size_t with_at) {
  auto options = parse_with_options(in.text(), with_at);
  // No ALTER TABLE takes CLUSTERING ORDER BY; the form is passed over.
  if (!options) {
    in.move_to(in.text().size());
    return {};
  }
  in.move_to(options->next);
  if (!options->value.empty() && !in.at_end() && !in.words({"and"})) {
    return fail(in.expected("AND or the end of the statement after the options"));
  }
  in.move_to(in.text().size());
  return {};
}

}  // namespace

Result<std::optional<AlterTable>> parse_alter_table(std::string_view statement) {
  const std::string text = blank_out_comments(statement);
  AlterReader in(text);
  if (!in.words({"alter"}) || !(in.words({"table"}) || in.words({"columnfamily"}))) {
    return std::optional<AlterTable>();
  }
  AlterTable alter;
  alter.if_table_exists = in.words({"if", "exists"});
  auto first = in.name();
  if (!first) return fail(in.expected("the name of the table"));
  if (in.symbol('.')) {
    auto second = in.name();
    if (!second) return fail(in.expected("the name of the table after its keyspace"));
    alter.keyspace = std::move(*first);
    alter.table = std::move(*second);
  } else {
    alter.table = std::move(*first);
  }

  const std::size_t before_form = in.at();
  if (in.words({"add"})) {
    alter.form = AlterTableForm::AddColumns;
    HX_TRY(read_additions(in, alter));
  } else if (in.words({"drop", "compact", "storage"})) {
    alter.form = AlterTableForm::DropCompactStorage;
  } else if (in.words({"drop"})) {
    alter.form = AlterTableForm::DropColumns;
    HX_TRY(read_drops(in, alter));
  } else if (in.words({"rename"})) {
    alter.form = AlterTableForm::RenameColumns;
    HX_TRY(read_renames(in));
  } else if (in.words({"alter"})) {
    HX_ASSIGN_OR_RETURN(alter.form, read_column_alteration(in));
  } else if (in.words({"with"})) {
    alter.form = AlterTableForm::Options;
    HX_TRY(read_options(in, before_form));
  } else {
    return fail(in.expected("ADD, DROP, ALTER, RENAME or WITH after the table name"));
  }
  if (!in.at_end()) {
    return fail(in.expected(alter.form == AlterTableForm::DropColumns && !alter.drop_time
                                ? "USING TIMESTAMP or the end of the statement"
                                : "the end of the statement"));
  }
  return std::optional<AlterTable>(std::move(alter));
}

Status apply_column_change(TableSchema& table, const ColumnChange& change) {
  const std::string& name = change.column;
  // The column list changes in place, often keeping its size and storage:
  // the name index made from it (column_names.h) goes, and the next search
  // makes one of the list as it is then.
  table.column_names = ColumnNameCache();
  const auto is_key = std::any_of(table.partition_keys.begin(), table.partition_keys.end(),
                                  [&](const KeyColumn& k) { return k.name == name; }) ||
                      std::any_of(table.clustering_keys.begin(), table.clustering_keys.end(),
                                  [&](const ClusteringColumn& k) { return k.name == name; });
  const auto declared =
      std::find_if(table.columns.begin(), table.columns.end(), [&](const ColumnSchema& c) { return c.name == name; });

  if (const auto* drop = std::get_if<ColumnDrop>(&change.change)) {
    if (is_key) {
      return fail(Error::schema(fmt::format("Cannot drop the key column '{}' of table {}", name, table_text(table))));
    }
    if (declared == table.columns.end()) {
      return fail(Error::schema(fmt::format("Cannot drop column '{}': table {} has no such column", name,
                                            table_text(table))));
    }
    // Cassandra refuses to drop a non-frozen user-type column: it records a
    // dropped column's user type as a tuple, which only a frozen one can
    // become. Such a type reads as a user type's name (UdtName, or Custom
    // in lower case); a frozen one stands inside Frozen, and a vector's
    // element (a Custom type's argument) is no column's own type.
    if (auto type = parse_cql_type(declared->data_type);
        type && (type->kind == CqlType::Kind::Udt || type->kind == CqlType::Kind::UdtName ||
                 (type->kind == CqlType::Kind::Custom && type->args.empty()))) {
      const auto named = udt_references(*type, table.keyspace);
      if (!named.empty()) {
        return fail(Error::schema(fmt::format("Cannot drop non-frozen column {} of user type {}", name,
                                              identifier_text(named.front().name))));
      }
    }
    table.dropped_definitions.insert_or_assign(name, *declared);
    table.columns.erase(declared);
    table.dropped_columns.erase(name);
    table.removed_columns.insert_or_assign(name, drop->at);
    return {};
  }

  const auto& add = std::get<ColumnAdd>(change.change);
  if (declared != table.columns.end()) {
    return fail(
        Error::schema(fmt::format("Cannot add column '{}': table {} already has it", name, table_text(table))));
  }
  // The type as Cassandra prepares it, refused in its words.
  HX_TRY(check_declared_type(add.type_text));
  auto type = parse_cql_type(add.type_text);
  if (!type) {
    return fail(Error::schema(fmt::format("Invalid data type '{}' for column '{}': {}", add.type_text, name,
                                          type.error().to_string())));
  }
  if (const auto dropped = table.dropped_definitions.find(name); dropped != table.dropped_definitions.end()) {
    HX_TRY(check_readd(table, *type, add.is_static, dropped->second));
  }
  table.columns.push_back(ColumnSchema{name, add.type_text, /*nullable=*/true, add.is_static, {}});
  if (const auto removed = table.removed_columns.find(name); removed != table.removed_columns.end()) {
    table.dropped_columns.insert_or_assign(name, removed->second);
    table.removed_columns.erase(removed);
  }
  return {};
}

}  // namespace hx::cql_schema

#include "write/statements/statement_common.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "base/ascii_case.h"
#include "base/byte_writer.h"
#include "cql/dml/dml_text.h"
#include "format/rows/row_encoder.h"
#include "format/values/value_encoder.h"
#include "schema/ddl/text_rules.h"
#include "types/cql_type.h"
#include "types/literal_text.h"
#include "write/statements/literal_coercion.h"

namespace hx::write {
namespace {

using K = CqlType::Kind;

// Cassandra's limit on one serialised key component (an unsigned short).
constexpr std::size_t kMaxKeyBytes = 65535;
constexpr std::int64_t kMicrosPerSecond = 1'000'000;

// The integer of a USING item; null for a bind marker or an integer beyond
// 64 bits (the grammar reads nothing else there).
const std::int64_t* item_integer(const cql::CqlTerm& item) {
  const auto* literal = std::get_if<cql::CqlLiteral>(&item.node);
  return literal != nullptr ? std::get_if<std::int64_t>(&literal->node) : nullptr;
}
const std::int64_t* item_integer(const std::optional<cql::CqlTerm>& item) {
  return item ? item_integer(*item) : nullptr;
}

// The digits of a USING item's integer beyond 64 bits, or null.
const std::string* item_big_integer(const std::optional<cql::CqlTerm>& item) {
  const auto* literal = item ? std::get_if<cql::CqlLiteral>(&item->node) : nullptr;
  const auto* big = literal != nullptr ? std::get_if<cql::CqlLiteral::BigInteger>(&literal->node) : nullptr;
  return big != nullptr ? &big->digits : nullptr;
}

// The smallest long, which Cassandra keeps for "no timestamp".
Status check_timestamp_bound(std::int64_t timestamp) {
  if (timestamp != std::numeric_limits<std::int64_t>::min()) return {};
  return fail(Error::invalid_input(fmt::format("Out of bound timestamp, must be in [{}, {}]",
                                               std::numeric_limits<std::int64_t>::min() + 1,
                                               std::numeric_limits<std::int64_t>::max())));
}

// A USING TIMESTAMP's value: an integer literal, of any long but the
// smallest.
Result<std::int64_t> timestamp_value(const cql::CqlTerm& term) {
  const std::int64_t* v = item_integer(term);
  if (v == nullptr) return fail(Error::invalid_input("USING TIMESTAMP requires an integer literal"));
  HX_TRY(check_timestamp_bound(*v));
  return *v;
}

// What Cassandra refuses of a USING clause's literal items as it prepares
// the statement, typing the timestamp as a long, then the TTL as an int
// ("Unable to make long from '9223372036854775808'", "Unable to make int
// from '2147483648'"). A marker waits for its value.
Status check_using_types(const std::optional<cql::UsingClause>& using_clause) {
  if (!using_clause) return {};
  if (const std::string* digits = item_big_integer(using_clause->timestamp)) {
    return fail(Error::invalid_input(integer_literal_refusal(CqlType::Kind::BigInt, *digits)));
  }
  if (const std::string* digits = item_big_integer(using_clause->ttl)) {
    return fail(Error::invalid_input(integer_literal_refusal(CqlType::Kind::Int, *digits)));
  }
  const std::int64_t* ttl = item_integer(using_clause->ttl);
  if (ttl != nullptr && (*ttl < std::numeric_limits<std::int32_t>::min() ||
                         *ttl > std::numeric_limits<std::int32_t>::max())) {
    return fail(Error::invalid_input(integer_literal_refusal(CqlType::Kind::Int, std::to_string(*ttl))));
  }
  return {};
}

// What Cassandra refuses of them as it runs the statement: the TTL out of
// range, then the timestamp it writes at (its own, else its batch's) the
// smallest long.
Status check_using_values(const std::optional<cql::UsingClause>& using_clause,
                          const std::optional<cql::UsingClause>& batch_clause) {
  if (const std::int64_t* ttl = using_clause ? item_integer(using_clause->ttl) : nullptr) {
    HX_TRY(check_ttl_range(*ttl));
  }
  const bool own = using_clause && using_clause->timestamp;
  const std::optional<cql::UsingClause>& written = own ? using_clause : batch_clause;
  if (const std::int64_t* ts = written ? item_integer(written->timestamp) : nullptr) HX_TRY(check_timestamp_bound(*ts));
  return {};
}

// A lone statement's clause, typed, then checked as it runs.
Status check_using(const std::optional<cql::UsingClause>& using_clause) {
  HX_TRY(check_using_types(using_clause));
  return check_using_values(using_clause, std::nullopt);
}

const std::optional<cql::UsingClause>& using_of(const cql::MutationStatement& statement) {
  return std::visit([](const auto& s) -> const std::optional<cql::UsingClause>& { return s.using_clause; },
                    statement.statement);
}


Result<std::uint32_t> default_ttl_of(const TableSchema& schema) {
  const auto it = schema.options.find("default_time_to_live");
  if (it == schema.options.end()) return 0u;
  std::int64_t v = 0;
  const std::string& text = it->second;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec != std::errc{} || res.ptr != text.data() + text.size() || v < 0 || v > kMaxTtlSeconds) {
    return fail(Error::schema(fmt::format("table option default_time_to_live is not a valid TTL: '{}'", text)));
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

bool ResolvedColumn::multi_cell() const {
  switch (type.kind) {
    case K::List:
    case K::Set:
    case K::Map:
    case K::Udt: return true;
    default: return false;
  }
}

Result<TableColumns> TableColumns::resolve(const TableSchema& schema, const UdtRegistry* udts) {
  HX_TRY(check_path_component("keyspace", schema.keyspace));
  HX_TRY(check_path_component("table", schema.table));
  TableColumns out;
  out.keyspace = schema.keyspace;
  out.table = schema.table;
  out.key_columns = schema.partition_keys;
  HX_ASSIGN_OR_RETURN(out.default_ttl, default_ttl_of(schema));
  // The trees the columns took when the table was registered.
  auto type_of = [&](const std::string& name, const CqlTypeRef& tree, const std::string& text) -> Result<CqlType> {
    auto t = checked_column_type(tree, text, udts, schema.keyspace);
    if (!t) return fail(Error::make(t.error().kind(), fmt::format("column '{}': {}", name, t.error().message())));
    return **t;
  };
  // Reserved first: the key lists point into the vector.
  out.columns_.reserve(schema.columns.size() + schema.partition_keys.size() + schema.clustering_keys.size());
  for (const auto& k : sort_key_columns_by_position(schema.partition_keys)) {
    HX_ASSIGN_OR_RETURN(CqlType t, type_of(k.get().name, k.get().type, k.get().data_type));
    out.columns_.push_back(ResolvedColumn{k.get().name, std::move(t), ColumnRole::PartitionKey, false});
  }
  for (const auto& c : schema.clustering_keys_by_position()) {
    HX_ASSIGN_OR_RETURN(CqlType t, type_of(c.get().name, c.get().type, c.get().data_type));
    out.columns_.push_back(
        ResolvedColumn{c.get().name, std::move(t), ColumnRole::Clustering, c.get().order == ClusteringOrder::Desc});
  }
  // The keys first: a key column listed again among the columns is the key.
  out.by_name_.reserve(out.columns_.capacity());
  for (const ResolvedColumn& c : out.columns_) out.by_name_.try_emplace(c.name, &c);
  for (const ColumnSchema& c : schema.columns) {
    if (out.find(c.name) != nullptr) continue;  // a key column, listed again
    HX_ASSIGN_OR_RETURN(CqlType t, type_of(c.name, c.type, c.data_type));
    // A user type named but not defined cannot take a value.
    out.columns_.push_back(
        ResolvedColumn{c.name, std::move(t), c.is_static ? ColumnRole::Static : ColumnRole::Regular, false});
    out.by_name_.try_emplace(out.columns_.back().name, &out.columns_.back());
  }
  for (const ResolvedColumn& c : out.columns_) {
    if (c.role == ColumnRole::PartitionKey) out.partition_keys_.push_back(&c);
    if (c.role == ColumnRole::Clustering) out.clustering_.push_back(&c);
    out.counters = out.counters || (!c.is_key() && c.is_counter());
  }
  if (out.partition_keys_.empty()) {
    return fail(Error::schema(fmt::format("table {}.{} has no partition key", schema.keyspace, schema.table)));
  }
  return out;
}

const ResolvedColumn* TableColumns::find(std::string_view name) const {
  const auto found = by_name_.find(name);
  return found == by_name_.end() ? nullptr : found->second;
}

const ResolvedColumn* TableColumns::find(const cql::CqlIdentifier& id) const {
  // A name without upper case is its own folding: no copy is made of it.
  const auto upper = [](char c) { return ascii_lower_char(c) != c; };
  if (id.quoted || std::none_of(id.name.begin(), id.name.end(), upper)) return find(id.name);
  return find(ascii_lower(id.name));
}

bool TableColumns::has_statics() const {
  return std::any_of(columns_.begin(), columns_.end(), [](const auto& c) { return c.role == ColumnRole::Static; });
}

std::uint32_t StatementTime::now_seconds() const {
  if (now_micros < 0) return 0;
  const std::int64_t s = now_micros / kMicrosPerSecond;
  return s > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(s);
}

Status check_path_component(std::string_view what, std::string_view name) {
  const bool bad = name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
                   name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos;
  if (bad) {
    return fail(Error::invalid_input(
        fmt::format("{} name '{}' cannot name a directory: it must be one plain path component", what, name)));
  }
  return {};
}

namespace {

// Cassandra's reserved words (reserved_keywords.txt), which a name must be
// quoted to be.
constexpr std::string_view kReservedWords[] = {
    "add", "allow", "alter", "and", "apply", "asc", "authorize", "batch", "begin", "by", "columnfamily", "create",
    "delete", "desc", "describe", "drop", "entries", "execute", "from", "full", "grant", "if", "in", "index",
    "infinity", "insert", "into", "is", "keyspace", "limit", "materialized", "modify", "nan", "norecursive", "not",
    "null", "of", "on", "or", "order", "primary", "rename", "revoke", "schema", "select", "set", "table", "to",
    "token", "truncate", "unlogged", "update", "use", "using", "view", "where", "with"};

// A name as Cassandra writes it in its messages (ColumnIdentifier.maybeQuote):
// as a statement must write it, a reserved word in double quotes too.
std::string cql_name_text(std::string_view name) {
  if (std::find(std::begin(kReservedWords), std::end(kReservedWords), name) != std::end(kReservedWords)) {
    return cql_quoted_name(name);
  }
  return cql_schema::identifier_text(name);
}

}  // namespace

Error undefined_column(const TableColumns& table, const cql::CqlIdentifier& column) {
  return Error::invalid_input(fmt::format("Undefined column name {} in table {}.{}",
                                          cql_name_text(cql::identifier_name(column)), cql_name_text(table.keyspace),
                                          cql_name_text(table.table)));
}

Status check_statement_target(const cql::QualifiedTableName& target, const TableColumns& table) {
  // The refusal names the one table written, and how it was chosen: a
  // schema file may define several.
  const auto refuse = [&](std::string_view what, std::string_view named, std::string_view own) {
    return fail(Error::invalid_input(fmt::format(
        "Statement targets {} '{}' but schema is for '{}' (a writable database writes one table, {}.{}: the first "
        "its schema defines by keyspace, then table name)",
        what, named, own, table.keyspace, table.table)));
  };
  if (target.keyspace && !ascii_iequals(target.keyspace->name, table.keyspace)) {
    return refuse("keyspace", target.keyspace->name, table.keyspace);
  }
  if (!ascii_iequals(target.table.name, table.table)) return refuse("table", target.table.name, table.table);
  return {};
}

Status check_unconditional(cql::IfClause condition) {
  switch (condition) {
    case cql::IfClause::None: return {};
    case cql::IfClause::Exists:
      return fail(Error::invalid_input("IF EXISTS is not supported by the local write engine"));
    case cql::IfClause::Conditions: break;
  }
  return fail(Error::invalid_input("IF conditions are not supported by the local write engine"));
}

Status check_unconditional(const cql::InsertStatement& statement) {
  if (!statement.if_not_exists) return {};
  return fail(Error::invalid_input("IF NOT EXISTS is not supported by the local write engine"));
}

Status check_unconditional(const cql::MutationStatement& statement) {
  return std::visit(
      [](const auto& s) -> Status {
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, cql::InsertStatement>) {
          return check_unconditional(s);
        } else {
          return check_unconditional(s.condition);
        }
      },
      statement.statement);
}

Status check_using_clause(const cql::InsertStatement& statement) { return check_using(statement.using_clause); }

Status check_using_clause(const cql::UpdateStatement& statement) { return check_using(statement.using_clause); }

Status check_using_clause(const cql::DeleteStatement& statement) { return check_using(statement.using_clause); }

Status check_statement_clauses(const cql::MutationStatement& statement) {
  return std::visit(
      [&](const auto& s) -> Status {
        HX_TRY(check_using_clause(s));
        return check_unconditional(statement);
      },
      statement.statement);
}

Status check_batch_clauses(const cql::BatchStatement& batch) {
  // As Cassandra prepares a batch: its statements, then its own clause.
  for (const cql::MutationStatement& s : batch.statements) HX_TRY(check_using_types(using_of(s)));
  const std::optional<cql::UsingClause>& own = batch.using_clause;
  HX_TRY(check_using_types(own));
  if (own && own->ttl) return fail(Error::invalid_input("Global TTL on the BATCH statement is not supported."));
  const bool timestamp = own && own->timestamp;
  if (timestamp && batch.batch_type == cql::BatchType::Counter) {
    return fail(Error::invalid_input("Cannot provide custom timestamp for counter BATCH"));
  }
  for (const cql::MutationStatement& s : batch.statements) {
    HX_TRY(check_unconditional(s));
    const std::optional<cql::UsingClause>& own_clause = using_of(s);
    if (timestamp && own_clause && own_clause->timestamp) {
      return fail(Error::invalid_input("Timestamp must be set either on BATCH or individual statements"));
    }
  }
  // As it runs the batch's statements: each one's TTL and timestamp (an
  // empty batch writes at no timestamp, whatever its own).
  for (const cql::MutationStatement& s : batch.statements) HX_TRY(check_using_values(using_of(s), own));
  return {};
}

Status check_insert_allowed(const TableColumns& table) {
  if (!table.counters) return {};
  return fail(Error::invalid_input("INSERT statements are not allowed on counter tables, use UPDATE instead"));
}

Status check_counter_timestamp(const std::optional<cql::UsingClause>& using_clause, const TableColumns& table) {
  if (!table.counters || !using_clause || !using_clause->timestamp) return {};
  return fail(Error::invalid_input("Cannot provide custom timestamp for counter updates"));
}

Result<std::int64_t> resolve_write_timestamp(const std::optional<cql::UsingClause>& using_clause,
                                             const StatementTime& time) {
  // A replaced item's marker still waits for a value no run gives.
  if (using_clause && using_clause->replaced_markers > 0) return fail(literal_values_only());
  if (!using_clause || !using_clause->timestamp) return time.batch_timestamp.value_or(time.now_micros);
  return timestamp_value(*using_clause->timestamp);
}

Result<std::optional<CellExpiry>> resolve_ttl(const std::optional<cql::UsingClause>& using_clause,
                                              const TableColumns& table, const StatementTime& time) {
  std::int64_t ttl = table.default_ttl;
  bool table_default = true;
  if (using_clause && using_clause->ttl) {
    const auto* literal = std::get_if<cql::CqlLiteral>(&using_clause->ttl->node);
    const auto* v = literal != nullptr ? std::get_if<std::int64_t>(&literal->node) : nullptr;
    if (v == nullptr) return fail(Error::invalid_input("USING TTL requires an integer literal"));
    // An explicit 0 means no TTL, even over the table's default.
    ttl = *v;
    table_default = false;
  }
  HX_ASSIGN_OR_RETURN(const std::optional<CellExpiry> expiry, expiry_for_write(ttl, time.now_seconds()));
  // The flush writes "nb", whose expiry times end in 2038: refused here with
  // the words of Cassandra 4.1 (which writes "nb" too) under its default
  // expiration overflow policy, rather than accepted and never flushed.
  if (expiry && expiry->local_expiration_time > kNbMaxLocalTime) {
    return fail(Error::invalid_input(fmt::format(
        "Request on table {}.{} with {}ttl of {} seconds exceeds maximum supported expiration date of "
        "2038-01-19T03:14:06+00:00. In order to avoid this use a lower TTL, change the expiration date overflow "
        "policy or upgrade to a version where this limitation is fixed. See CASSANDRA-14092 for more details.",
        table.keyspace, table.table, table_default ? "default " : "", ttl)));
  }
  return expiry;
}

Result<Value> key_value(const ResolvedColumn& column, const cql::CqlTerm& term) {
  HX_ASSIGN_OR_RETURN(Value v, coerce_expression(term, column.type, column.name));
  return checked_key_value(column, std::move(v));
}

Result<Value> checked_key_value(const ResolvedColumn& column, Value value) {
  if (value.is_null_unwrapped()) return fail(Error::invalid_input(fmt::format("Invalid null value in condition for column {}", column.name)));
  if (column.is_counter()) return fail(Error::invalid_input("counter columns cannot be part of the primary key"));
  if (is_plain_fixed_width(column.type, value)) return value;
  // Only the length is wanted: the bytes go into a buffer kept for the
  // next key, not into one made and freed for every value.
  thread_local Bytes scratch;
  scratch.clear();
  ByteWriter encoded(std::move(scratch));
  const Status appended = append_cassandra_value(column.type, value, {}, encoded, column.name);
  const std::size_t length = encoded.size();
  // A key too long to take would keep its buffer alive.
  if (length <= kMaxKeyBytes) scratch = encoded.take();
  if (!appended) return fail(appended.error());
  if (length > kMaxKeyBytes) {
    return fail(Error::invalid_input(fmt::format("Key length of {} is longer than maximum of {}", length, kMaxKeyBytes)));
  }
  return value;
}

namespace {

// Spares kept at most, and the largest list a spare keeps: a statement of
// many rows, or a row of many cells, leaves no lasting memory behind.
constexpr std::size_t kMaxSpareMutations = 1024;
constexpr std::size_t kMaxSpareOperations = 64;

}  // namespace

void StatementMutations::recycle() {
  for (Mutation& m : mutations) {
    if (spare_.size() >= kMaxSpareMutations) break;
    if (m.operations.capacity() > kMaxSpareOperations || m.partition_key.values.capacity() > kMaxSpareOperations) {
      continue;
    }
    SpareLists& lists = spare_.emplace_back();
    lists.key_values = std::move(m.partition_key.values);
    lists.key_values.clear();
    lists.operations = std::move(m.operations);
    lists.operations.clear();
  }
  mutations.clear();
  partition_keys.clear();
  if (mutations.capacity() > kMaxSpareMutations) {
    mutations = {};
    partition_keys = {};
  }
}

void StatementMutations::keep_value_lists(cql::BatchStatement& batch) {
  for (cql::MutationStatement& s : batch.statements) {
    if (value_lists_.size() >= kMaxSpareMutations) return;
    auto* insert = std::get_if<cql::InsertStatement>(&s.statement);
    if (insert == nullptr || insert->values.capacity() > kMaxSpareOperations) continue;
    insert->values.clear();
    value_lists_.push_back(std::move(insert->values));
  }
}

SpareLists StatementMutations::take_spare() {
  if (spare_.empty()) return {};
  SpareLists lists = std::move(spare_.back());
  spare_.pop_back();
  return lists;
}

MutationDraft::MutationDraft(const TableColumns& table, std::int64_t timestamp, std::uint32_t now_seconds)
    : table_(table), now_seconds_(now_seconds) {
  m_.keyspace = table.keyspace;
  m_.table = table.table;
  m_.write_timestamp = timestamp;
}

void MutationDraft::add_write(const std::string& column, Value&& value) {
  // Made where the operation list keeps it, not moved there.
  m_.operations.emplace_back().op.emplace<CellOperation::Write>(column, std::move(value));
}

void MutationDraft::set_expiry(const std::optional<CellExpiry>& expiry) {
  if (!expiry) return;
  m_.ttl = expiry->ttl;
  m_.local_expiration_time = expiry->local_expiration_time;
}

void MutationDraft::add_row_liveness() {
  // The key writes go before every other operation: appended, then turned
  // to the front (nothing to turn when they are the first).
  const std::size_t before = m_.operations.size();
  for (const auto& [name, v] : m_.partition_key.values) {
    add_write(name, Value(v));
  }
  if (m_.clustering_key) {
    for (const auto& [name, v] : m_.clustering_key->values) {
      add_write(name, Value(v));
    }
  }
  std::rotate(m_.operations.begin(), m_.operations.begin() + static_cast<std::ptrdiff_t>(before),
              m_.operations.end());
}

Status MutationDraft::assign(const ResolvedColumn& column, Value value) {
  if (column.is_counter()) {
    return fail(Error::invalid_input(fmt::format(
        "Cannot set the value of counter column {} (counters can only be incremented/decremented, not set)",
        column.name)));
  }
  if (column.multi_cell()) {
    // What the column held goes first, one microsecond before the write, so
    // that an element written at the same time survives it.
    m_.operations.push_back(
        CellOperation{CellOperation::DeleteComplexColumn{column.name, m_.write_timestamp - 1, now_seconds_}});
    mark_deletion_time();
    if (value.is_null()) return {};
    add_write(column.name, std::move(value));
    return {};
  }
  if (value.is_null_unwrapped()) {
    delete_column(column);
    return {};
  }
  add_write(column.name, std::move(value));
  return {};
}

void MutationDraft::delete_column(const ResolvedColumn& column) {
  if (column.multi_cell()) {
    m_.operations.push_back(
        CellOperation{CellOperation::DeleteComplexColumn{column.name, m_.write_timestamp, now_seconds_}});
  } else {
    m_.operations.push_back(CellOperation{CellOperation::DeleteColumn{column.name, std::nullopt}});
  }
  mark_deletion_time();
}

void MutationDraft::delete_row() {
  m_.operations.push_back(CellOperation{CellOperation::DeleteRow{}});
  mark_deletion_time();
}

void MutationDraft::delete_partition() {
  m_.partition_deletion = MutationDeletion{m_.write_timestamp, static_cast<std::int32_t>(now_seconds_)};
}

void MutationDraft::delete_range(RangeTombstoneBound start, RangeTombstoneBound end) {
  m_.range_tombstones.push_back(
      RangeTombstone{std::move(start), std::move(end), m_.write_timestamp, static_cast<std::int32_t>(now_seconds_)});
}

Status MutationDraft::set_keys(std::vector<std::pair<std::string, Value>> partition,
                               std::optional<std::vector<std::pair<std::string, Value>>> clustering) {
  m_.partition_key.values = std::move(partition);
  HX_ASSIGN_OR_RETURN(Bytes key, m_.partition_key_bytes(table_.key_columns));
  if (key.empty()) return fail(Error::invalid_input("Key may not be empty"));
  if (key.size() > kMaxKeyBytes) {
    return fail(Error::invalid_input(
        fmt::format("Key length of {} is longer than maximum of {}", key.size(), kMaxKeyBytes)));
  }
  if (clustering) m_.clustering_key = ClusteringKey{std::move(*clustering)};
  key_ = std::move(key);
  return {};
}

Status start_write(std::optional<MutationDraft>& draft, const TableColumns& table,
                   const std::optional<cql::UsingClause>& using_clause, const StatementTime& time,
                   std::vector<std::pair<std::string, Value>> partition,
                   std::vector<std::pair<std::string, Value>> clustering) {
  HX_ASSIGN_OR_RETURN(const std::int64_t ts, resolve_write_timestamp(using_clause, time));
  HX_ASSIGN_OR_RETURN(const auto expiry, resolve_ttl(using_clause, table, time));
  MutationDraft& started = draft.emplace(table, ts, time.now_seconds());
  HX_TRY(started.set_keys(std::move(partition),
                          clustering.empty() ? std::nullopt : std::make_optional(std::move(clustering))));
  started.set_expiry(expiry);
  return {};
}

Result<MutationDraft> start_write(const TableColumns& table, const std::optional<cql::UsingClause>& using_clause,
                                  const StatementTime& time, std::vector<std::pair<std::string, Value>> partition,
                                  std::vector<std::pair<std::string, Value>> clustering) {
  std::optional<MutationDraft> draft;
  HX_TRY(start_write(draft, table, using_clause, time, std::move(partition), std::move(clustering)));
  return std::move(*draft);
}

}  // namespace hx::write

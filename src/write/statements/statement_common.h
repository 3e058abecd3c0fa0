// What the INSERT, UPDATE and DELETE builders share: the table's columns with
// their types resolved once, the checks every statement makes (its target,
// its USING clause, its key values), and the draft of the mutation a
// statement becomes, which writes a value the way Cassandra stores it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "cql/dml/dml_tree.h"
#include "mutation/mutation.h"
#include "schema/table_schema.h"
#include "types/cql_type.h"
#include "types/udt_registry.h"

namespace hx::write {

enum class ColumnRole : std::uint8_t { PartitionKey, Clustering, Static, Regular };

struct ResolvedColumn {
  std::string name;  // as the schema stores it
  CqlType type;      // user types resolved
  ColumnRole role = ColumnRole::Regular;
  bool descending = false;  // clustering columns only

  bool is_key() const { return role == ColumnRole::PartitionKey || role == ColumnRole::Clustering; }
  // A non-frozen collection or user type: many cells, replaced as a whole.
  bool multi_cell() const;
  bool is_counter() const { return type.kind == CqlType::Kind::Counter; }
};

// The table as the builders see it, built once per statement (or batch). It
// holds no reference into the schema.
class TableColumns {
 public:
  static Result<TableColumns> resolve(const TableSchema& schema, const UdtRegistry* udts);

  TableColumns() = default;
  // The key lists point into `columns_`: a move keeps them valid, a copy
  // would not.
  TableColumns(const TableColumns&) = delete;
  TableColumns& operator=(const TableColumns&) = delete;
  TableColumns(TableColumns&&) = default;
  TableColumns& operator=(TableColumns&&) = default;

  // The column stored under exactly `name`, or null. Found in constant time:
  // a statement may name every one of thousands of columns (a partition key
  // may hold 21845).
  const ResolvedColumn* find(std::string_view name) const;
  // The column an identifier of a statement names (unquoted names fold to
  // lower case, as CQL reads them), or null.
  const ResolvedColumn* find(const cql::CqlIdentifier& id) const;
  // Where a column of this table stands in columns().
  std::size_t index_of(const ResolvedColumn& column) const {
    return static_cast<std::size_t>(&column - columns_.data());
  }
  // Where a clustering column stands in clustering(): columns() holds the
  // partition-key columns, then the clustering columns, each in key order.
  std::size_t clustering_position(const ResolvedColumn& column) const {
    return index_of(column) - partition_keys_.size();
  }

  const std::vector<const ResolvedColumn*>& partition_keys() const { return partition_keys_; }
  const std::vector<const ResolvedColumn*>& clustering() const { return clustering_; }
  const std::vector<ResolvedColumn>& columns() const { return columns_; }
  bool has_statics() const;

  std::string keyspace;
  std::string table;
  std::vector<KeyColumn> key_columns;  // the schema's, for partition_key_bytes
  std::uint32_t default_ttl = 0;       // the table's default_time_to_live; 0: none
  // A counter table, as Cassandra flags one: a column of it is a counter.
  // Its rows are written by UPDATE only, and its writes take no timestamp.
  bool counters = false;

 private:
  std::vector<ResolvedColumn> columns_;
  std::vector<const ResolvedColumn*> partition_keys_;
  std::vector<const ResolvedColumn*> clustering_;
  // Each name's first column; the keys view the names in `columns_`, which a
  // move keeps where they are.
  std::unordered_map<std::string_view, const ResolvedColumn*> by_name_;
};

// The time one statement is converted at; a batch converts all its
// statements at one time, as Cassandra does.
struct StatementTime {
  std::int64_t now_micros = 0;
  // A BATCH's own USING TIMESTAMP, given to statements without one.
  std::optional<std::int64_t> batch_timestamp;

  std::uint32_t now_seconds() const;
};

// Names used as directory names must be one plain path component.
Status check_path_component(std::string_view what, std::string_view name);

// A column the statement names that the table does not have, refused as
// Cassandra refuses it: "Undefined column name b in table ks.t", each name
// as CQL writes it (in double quotes unless it is lower-case letters, digits
// and underscores, a letter first, and no reserved word).
Error undefined_column(const TableColumns& table, const cql::CqlIdentifier& column);

// The statement's keyspace and table against the schema's (identifiers
// compared as CQL reads them).
Status check_statement_target(const cql::QualifiedTableName& target, const TableColumns& table);

// Refuses a conditional UPDATE or DELETE (IF EXISTS, IF conditions), and
// an INSERT of IF NOT EXISTS: the local write engine writes without reading
// what the table holds, so it applies no condition. Each names its clause.
Status check_unconditional(cql::IfClause condition);
Status check_unconditional(const cql::InsertStatement& statement);
Status check_unconditional(const cql::MutationStatement& statement);

// The refusals of a statement's USING clause that hold whatever the table:
// the clause's literal items as Cassandra refuses them, in its words (a
// DELETE's TTL is its grammar's refusal, a parse error): as it prepares the
// statement, a timestamp
// beyond a long ("Unable to make long from '9223372036854775808'"), then a TTL
// beyond an int ("Unable to make int from '2147483648'"); as it runs it, a
// TTL below 0 or above the largest, then the smallest long as the timestamp
// ("Out of bound timestamp, ..."). A bind marker waits for its value. The
// write path checks them before it reads the statement against the table,
// and prepare() checks the same, so that both give a statement one refusal.
Status check_using_clause(const cql::InsertStatement& statement);
Status check_using_clause(const cql::UpdateStatement& statement);
Status check_using_clause(const cql::DeleteStatement& statement);

// check_using_clause, then check_unconditional: what prepare() refuses of a
// statement whatever the table (the write path refuses its IF clause as it
// builds the statement).
Status check_statement_clauses(const cql::MutationStatement& statement);

// The refusals of a BATCH that hold whatever the table, in Cassandra's words
// and order: as it prepares the batch, its statements' literal USING items,
// then its own, typed as check_using_clause types them; a TTL of its own
// ("Global TTL on the BATCH statement is not supported."), a timestamp of its
// own on a COUNTER batch, then, in batch order, each statement's IF clause
// and a timestamp of its own beside the batch's; as it runs the
// statements, each one's TTL and the timestamp it writes at (its own, else
// the batch's). The write path checks them before it reads any statement
// against the table, and prepare() checks the same, so that both give a
// batch one refusal.
Status check_batch_clauses(const cql::BatchStatement& batch);

// Refuses an INSERT (of values or JSON) into a counter table, as Cassandra
// does when it prepares the statement: a counter table's row exists by its
// counters, which only an UPDATE adds to.
Status check_insert_allowed(const TableColumns& table);

// Refuses a statement's own USING TIMESTAMP on a counter table, as Cassandra
// does once the statement (and the batch holding it) is prepared.
Status check_counter_timestamp(const std::optional<cql::UsingClause>& using_clause, const TableColumns& table);

// The write timestamp: the statement's USING TIMESTAMP, the batch's, or the
// clock (a batch and one of its statements never both give one: see
// check_batch_clauses). A clause with a bind marker a later item replaced is
// refused, as every marker is ("Only literal values are supported in
// mutations"): no value stands in its place.
Result<std::int64_t> resolve_write_timestamp(const std::optional<cql::UsingClause>& using_clause,
                                             const StatementTime& time);

// The TTL and expiry of the cells written: USING TTL (0: none), else the
// table's default; fixed now, from the statement's clock.
Result<std::optional<CellExpiry>> resolve_ttl(const std::optional<cql::UsingClause>& using_clause,
                                              const TableColumns& table, const StatementTime& time);

// A key column's value from a statement term: converted, never null, within
// Cassandra's key length.
Result<Value> key_value(const ResolvedColumn& column, const cql::CqlTerm& term);
Result<Value> checked_key_value(const ResolvedColumn& column, Value value);

// A built mutation and its serialised partition key, as the key checks
// encoded it (none when the builder set no keys).
struct BuiltMutation {
  Mutation mutation;
  std::optional<Bytes> partition_key;
};

// Emptied lists of mutations already applied, for a builder to fill again.
struct SpareLists {
  std::vector<std::pair<std::string, Value>> key_values;
  std::vector<CellOperation> operations;
};

// A statement's mutations beside the serialised partition key of each (none
// where no key was encoded), so the write path need not encode it again.
//
// Kept from statement to statement (the engine keeps one), it keeps the
// emptied lists of the mutations it held for the next statement's: a batch
// of rows then allocates no new list for each row's key values and cells.
struct StatementMutations {
  std::vector<Mutation> mutations;
  std::vector<std::optional<Bytes>> partition_keys;

  void reserve(std::size_t n) {
    mutations.reserve(n);
    partition_keys.reserve(n);
  }
  void push_back(BuiltMutation&& built) {
    mutations.push_back(std::move(built.mutation));
    partition_keys.push_back(std::move(built.partition_key));
  }
  // Empties the result, keeping the lists of its mutations (up to a bound,
  // and only small ones) for the next statement.
  void recycle();
  // Lists kept by `recycle`, or new ones when none are left.
  SpareLists take_spare();
  // Keeps the emptied value lists of the batch's INSERTs (as `recycle`
  // keeps lists) for the next batch's parse.
  void keep_value_lists(cql::BatchStatement& batch);
  std::vector<std::vector<cql::CqlTerm>>& value_lists() { return value_lists_; }

 private:
  std::vector<SpareLists> spare_;
  std::vector<std::vector<cql::CqlTerm>> value_lists_;
};

// A mutation as a statement builds it.
class MutationDraft {
 public:
  MutationDraft(const TableColumns& table, std::int64_t timestamp, std::uint32_t now_seconds);

  Mutation& mutation() { return m_; }
  std::int64_t timestamp() const { return m_.write_timestamp; }
  std::uint32_t now_seconds() const { return now_seconds_; }

  void set_expiry(const std::optional<CellExpiry>& expiry);
  // The row's primary-key liveness (INSERT only): the key columns' writes,
  // which the flush turns into the row's liveness at the write's time.
  void add_row_liveness();
  // `value` into a non-key column as an assignment stores it: a null deletes
  // (a tombstone, or for a multi-cell column a deletion just before the
  // write); a whole multi-cell value first deletes what the column held.
  Status assign(const ResolvedColumn& column, Value value);
  // DELETE of a named column.
  void delete_column(const ResolvedColumn& column);
  void delete_row();
  void delete_partition();
  void delete_range(RangeTombstoneBound start, RangeTombstoneBound end);
  // The partition key (all columns, in position order) and the optional
  // clustering; InvalidInput when the serialised key is too long or empty.
  Status set_keys(std::vector<std::pair<std::string, Value>> partition,
                  std::optional<std::vector<std::pair<std::string, Value>>> clustering);

  // Made where the caller's result keeps it, not moved there.
  Result<BuiltMutation> finish() && { return Result<BuiltMutation>(std::in_place, std::move(m_), std::move(key_)); }

 private:
  void mark_deletion_time() { m_.local_deletion_time = now_seconds_; }
  void add_write(const std::string& column, Value&& value);

  const TableColumns& table_;
  Mutation m_;
  std::optional<Bytes> key_;
  std::uint32_t now_seconds_ = 0;
};

// The draft of an INSERT or UPDATE: its write timestamp and TTL resolved from
// the USING clause, its keys set (no clustering when `clustering` is empty).
Result<MutationDraft> start_write(const TableColumns& table, const std::optional<cql::UsingClause>& using_clause,
                                  const StatementTime& time, std::vector<std::pair<std::string, Value>> partition,
                                  std::vector<std::pair<std::string, Value>> clustering);
// The same, made in `draft`, where the builder keeps it.
Status start_write(std::optional<MutationDraft>& draft, const TableColumns& table,
                   const std::optional<cql::UsingClause>& using_clause, const StatementTime& time,
                   std::vector<std::pair<std::string, Value>> partition,
                   std::vector<std::pair<std::string, Value>> clustering);

}  // namespace hx::write

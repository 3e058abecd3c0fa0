#include "write/statements/statement_mutations.h"

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "base/unicode.h"
#include "cql/dml/batch_parser.h"
#include "cql/dml/delete_parser.h"
#include "cql/dml/insert_parser.h"
#include "cql/dml/update_parser.h"
#include "cql/statement_kind.h"
#include "write/statements/statement_builders.h"

namespace hx::write {
namespace {

// How much of an unknown statement its refusal quotes.
constexpr std::size_t kQuotedPrefixBytes = 50;

// The first `n` bytes, cut back to the start of a UTF-8 character.
std::string_view quoted_prefix(std::string_view text, std::size_t n) {
  if (text.size() <= n) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

template <typename T>
Status one(Result<T> parsed, const TableColumns& table, const StatementTime& time,
           Result<BuiltMutation> (*build)(const T&, const TableColumns&, const StatementTime&), StatementMutations& out) {
  if (!parsed) return fail(parsed.error());
  // What holds whatever the table first, as prepare() gives it.
  HX_TRY(check_using_clause(*parsed));
  HX_ASSIGN_OR_RETURN(BuiltMutation m, build(*parsed, table, time));
  out.push_back(std::move(m));
  return {};
}

// A DELETE on its own: built, then checked as Cassandra checks a prepared
// statement (in a batch, the batch's rules come first).
Result<BuiltMutation> build_lone_delete(const cql::DeleteStatement& statement, const TableColumns& table,
                                        const StatementTime& time) {
  HX_ASSIGN_OR_RETURN(BuiltMutation m, build_delete_mutation(statement, table, time));
  HX_TRY(check_counter_timestamp(statement.using_clause, table));
  return m;
}

}  // namespace

// As Cassandra's coordinator stamps statements: never the same time twice,
// never back in time. Two writes to one cell in the same microsecond would
// tie, and a tie keeps the greater value rather than the later write; a
// clock set back would let an older write win over a newer one.
WriteClock WriteClock::system() {
  return WriteClock{[] {
    static std::atomic<std::int64_t> last{0};
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::int64_t previous = last.load(std::memory_order_relaxed);
    for (;;) {
      const std::int64_t next = previous >= now ? previous + 1 : now;
      if (last.compare_exchange_weak(previous, next, std::memory_order_relaxed)) return next;
    }
  }};
}

Result<std::vector<Mutation>> statement_to_mutations(std::string_view text, const TableSchema& schema,
                                                     const UdtRegistry* udts, const WriteClock& clock) {
  std::optional<TableColumns> resolved;
  return statement_to_mutations(text, schema, udts, clock, resolved);
}

Result<std::vector<Mutation>> statement_to_mutations(std::string_view text, const TableSchema& schema,
                                                     const UdtRegistry* udts, const WriteClock& clock,
                                                     std::optional<TableColumns>& resolved) {
  HX_ASSIGN_OR_RETURN(StatementMutations converted, statement_to_keyed_mutations(text, schema, udts, clock, resolved));
  return std::move(converted.mutations);
}

Result<StatementMutations> statement_to_keyed_mutations(std::string_view text, const TableSchema& schema,
                                                        const UdtRegistry* udts, const WriteClock& clock,
                                                        std::optional<TableColumns>& resolved) {
  StatementMutations out;
  HX_TRY(statement_to_keyed_mutations(text, schema, udts, clock, resolved, out));
  return out;
}

Status statement_to_keyed_mutations(std::string_view text, const TableSchema& schema, const UdtRegistry* udts,
                                    const WriteClock& clock, std::optional<TableColumns>& resolved,
                                    StatementMutations& out) {
  out.recycle();
  const std::string_view statement = unicode::trim_white_space(text);
  // The one classifier every router asks (comments are white space to it).
  const cql::StatementKind kind = cql::classify_statement(statement);
  if (!cql::is_write(kind)) {
    return fail(Error::invalid_input(
        fmt::format("Unsupported mutation statement. Expected INSERT, UPDATE, DELETE or BATCH: {}",
                    quoted_prefix(cql::skip_space_and_comments(statement), kQuotedPrefixBytes))));
  }
  if (!resolved) {
    HX_ASSIGN_OR_RETURN(TableColumns columns, TableColumns::resolve(schema, udts));
    resolved.emplace(std::move(columns));
  }
  const TableColumns& table = *resolved;
  // One reading of the clock serves the whole statement, a batch included.
  const StatementTime time{clock.now_micros(), std::nullopt};
  if (kind == cql::StatementKind::Batch) {
    HX_ASSIGN_OR_RETURN(cql::BatchStatement parsed, cql::parse_batch(statement, &out.value_lists()));
    const Status built = build_batch_mutations(parsed, table, time.now_micros, out);
    out.keep_value_lists(parsed);
    return built;
  }
  if (kind == cql::StatementKind::Insert) return one(cql::parse_insert(statement), table, time, &build_insert_mutation, out);
  if (kind == cql::StatementKind::Update) return one(cql::parse_update(statement), table, time, &build_update_mutation, out);
  return one(cql::parse_delete(statement), table, time, &build_lone_delete, out);
}

}  // namespace hx::write

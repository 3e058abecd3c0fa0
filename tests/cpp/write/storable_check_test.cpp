// What the write path lets into its log: values the flush writes and a
// reader reads back, times "nb" holds; and a record of an older log that
// would fail every flush is refused at replay, kept aside and reported.
#include "write/storable_check.h"

#include <gtest/gtest.h>

#include <memory>

#include "write/statements/statement_test_support.h"
#include "write_test_support.h"

namespace hx::write {
namespace {

namespace fs = std::filesystem;

// 2038-01-19T03:14:07Z, the last second "nb" stores, and the one after.
constexpr std::uint32_t kLastNbSecond = 2'147'483'647;

// Adds a second user type, `when`, to the shared `addr`: one field is a time and the other a
// frozen user type, so a time out of range, or a frozen null, can sit one level down inside a
// value.
std::shared_ptr<const UdtRegistry> udts() {
  auto r = std::make_shared<UdtRegistry>(hx::test::test_udts());
  UdtDefinition when;
  when.keyspace = "ks";
  when.name = "when";
  when.fields.push_back(UdtFieldDefinition{"at", CqlType(CqlType::Kind::Time)});
  when.fields.push_back(UdtFieldDefinition{"place", *parse_cql_type("frozen<addr>")});
  r->register_udt(when);
  return r;
}

// The clustering column is a time here, not the int of the shared tables, so the day range can be
// tried on a key as well as on cells. The regular columns put a time at top level, in a list, in a
// frozen tuple and in a user type, because the check has to descend into each of these shapes to
// find it.
TableSchema table() {
  return hx::test::make_table("t", {{"k", "int", 0}}, {{"c", "time", 0}},
                              {{"v", "text"},
                               {"tm", "time"},
                               {"tms", "list<time>"},
                               {"tp", "frozen<tuple<int, time>>"},
                               {"w", "when"},
                               {"fw", "frozen<when>"},
                               {"d", "decimal"},
                               {"ip", "inet"},
                               {"fa", "frozen<addr>"}});
}

// Builds a mutation whose key is always acceptable (k = 1, c = 0 ns), so a refusal comes from the
// cell given or from what a case changes afterwards. Keyspace, table and key names have to match
// `table()`.
Mutation write(std::string column, Value v) {
  Mutation m;
  m.keyspace = "ks";
  m.table = "t";
  m.partition_key.values = {{"k", Value::integer(1)}};
  m.clustering_key = ClusteringKey{{{"c", Value::time(0)}}};
  m.operations.push_back({CellOperation::Write{std::move(column), std::move(v)}});
  return m;
}

// The fields are taken as given, with no look at the type's definition. That lets one case leave
// `zip` out and another name a field `addr` does not have.
Value udt(std::string type, std::vector<UdtField> fields) {
  UdtValue u;
  u.type_name = std::move(type);
  u.fields = std::move(fields);
  return Value::udt(std::move(u));
}

// Each case goes through one check, and its refusal is compared word for word. The text before the
// first colon says where the fault lies: a column name for a value or a cell's own expiry,
// "expiration time" or "deletion time" for a time held by the whole mutation.
TEST(StorableCheck, ValuesAndTimesTheFlushCannotWriteOrAReaderCannotReadAreRefused) {
  // The day is half open: kDay - 1 = 86399999999999 ns is the last time accepted, and kDay =
  // 86400000000000 ns is the first one refused.
  constexpr std::int64_t kDay = kNanosPerDay;
  // A frozen wrapper round a null, which is not the same C++ value as a field holding
  // `std::nullopt`. The cases below use both forms, and both have to pass.
  const Value frozen_null = Value::frozen(Value::null());
  struct Case {
    const char* what;
    Mutation m;
    std::string refusal;  // empty: the mutation passes
  };
  std::vector<Case> cases = {
      {"text", write("v", Value::text("a")), ""},
      {"text that is not UTF-8", write("v", Value::text("a\xff")),
       "v: the value would be written as bytes no reader reads back (text that is not UTF-8)"},
      {"the same in a user type", write("fa", Value::frozen(udt("addr", {{"street", Value::text("a\xff")}}))),
       "fa: the value would be written as bytes no reader reads back (fa: Text value is not valid UTF-8)"},
      {"the last time of the day", write("tm", Value::time(kDay - 1)), ""},
      {"a time past the day", write("tm", Value::time(kDay)),
       "tm: the time 86400000000000 ns is outside the day (0 to 86399999999999 ns)"},
      {"a time before the day", write("tm", Value::time(-1)),
       "tm: the time -1 ns is outside the day (0 to 86399999999999 ns)"},
      {"in a list", write("tms", Value::list({Value::time(1), Value::time(kDay)})),
       "tms: the time 86400000000000 ns is outside the day (0 to 86399999999999 ns)"},
      {"in a frozen tuple", write("tp", Value::frozen(Value::tuple({Value::integer(1), Value::time(kDay)}))),
       "tp: the time 86400000000000 ns is outside the day (0 to 86399999999999 ns)"},
      {"in a user type", write("w", udt("when", {{"at", Value::time(kDay + 5)}, {"place", std::nullopt}})),
       "w: the time 86400000000005 ns is outside the day (0 to 86399999999999 ns)"},
      // A frozen null field (what an older version logged for `pos: null`)
      // is a null field: written as Cassandra writes one.
      {"a frozen null field of a user type", write("w", udt("when", {{"at", Value::time(1)}, {"place", frozen_null}})),
       ""},
      {"the same, frozen", write("fw", Value::frozen(udt("when", {{"at", std::nullopt}, {"place", frozen_null}}))), ""},
      {"a frozen null tuple element", write("tp", Value::frozen(Value::tuple({frozen_null, Value::time(2)}))), ""},
      {"a decimal of any scale", write("d", Value::decimal(-2'147'483'647 - 1, {0x01})), ""},
      {"a clustering time past the day",
       [] {
         // The cell stays valid and only the clustering value is changed, so the refusal must name
         // `c`. A check that looked at cells alone would let this one through.
         Mutation m = write("v", Value::text("a"));
         m.clustering_key->values[0].second = Value::time(kDay);
         return m;
       }(),
       "c: the time 86400000000000 ns is outside the day (0 to 86399999999999 ns)"},
      {"a value of the wrong kind", write("v", Value::list({Value::integer(1)})),
       "v: a List value cannot be written as Text"},
      {"an address of five bytes", write("ip", Value::inet({1, 2, 3, 4, 5})), "ip: an address has 4 or 16 bytes, not 5"},
      {"a field the user type lacks", write("fa", Value::frozen(udt("addr", {{"nope", Value::integer(1)}}))),
       "fa: 'nope' is not a field of user type Udt(\"addr\", [(\"street\", Text), (\"zip\", Int)])"},
      {"an expiry in the last second", [] {
         Mutation m = write("v", Value::text("a"));
         m.ttl = 1;
         m.local_expiration_time = kLastNbSecond;
         return m;
       }(), ""},
      {"an expiry past 2038", [] {
         // kLastNbSecond + 1u is 2147483648, which still fits the unsigned 32-bit field without
         // wrapping. The value is therefore refused for being past the format's limit, by a single
         // second.
         Mutation m = write("v", Value::text("a"));
         m.ttl = 630'720'000;
         m.local_expiration_time = kLastNbSecond + 1u;
         return m;
       }(), "expiration time: local deletion time 2147483648 is past 2038-01-19, the last second the \"nb\" format can store"},
      {"a cell's own expiry past 2038", [] {
         // The mutation's own ttl and expiry stay unset here. The time is carried by the cell
         // operation, so the message starts with the column `v` and not with "expiration time".
         Mutation m = write("v", Value::text("a"));
         m.operations[0].op = CellOperation::WriteWithTtl{"v", Value::text("a"), 5, 3'000'000'000u};
         return m;
       }(), "v: local deletion time 3000000000 is past 2038-01-19, the last second the \"nb\" format can store"},
      {"a deletion past 2038", [] {
         // The write is replaced by a column deletion, so there is no value to refuse and the
         // mutation's deletion time is the only thing at fault.
         Mutation m = write("v", Value::text("a"));
         m.operations[0].op = CellOperation::DeleteColumn{"v", std::nullopt};
         m.local_deletion_time = 3'000'000'000u;
         return m;
       }(), "deletion time: local deletion time 3000000000 is past 2038-01-19, the last second the \"nb\" format can store"},
  };
  auto check = StorableCheck::create(table(), udts());
  ASSERT_TRUE(check) << check.error().to_string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Status got = check->check(c.m);
    if (c.refusal.empty()) {
      EXPECT_TRUE(got) << got.error().to_string();
    } else {
      // The assertion has to come before `error()` is read, since a passing status has none to
      // show. It also ends the whole test, so the cases after a wrongly accepted one are not run.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(got.error().message(), c.refusal);
    }
  }
}

// A statement is taken or refused as a whole: one mutation that cannot be stored keeps its valid
// neighbour out of the log and the memtable too.
TEST(StorableCheck, TheWritePathRefusesBeforeLoggingAndFlushesWhatItTook) {
  hx::test::TempDir dir;
  auto e = WriteEngine::open(test::config_for(dir.path()));
  ASSERT_TRUE(e) << e.error().to_string();
  Mutation late = test::row(2, 1, "late");
  late.ttl = 630'720'000;
  late.local_expiration_time = 3'000'000'000u;
  // The valid row comes first on purpose. If rows were checked and logged one at a time, row 1
  // would already be in the log when `late` was refused, and the two zero checks below would fail.
  auto refused = (*e)->apply({test::row(1, 1, "a"), late});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("past 2038-01-19"), std::string::npos) << refused.error().to_string();
  EXPECT_EQ((*e)->stats().wal_size, 0u);
  EXPECT_TRUE((*e)->memtable().empty());
  // The same valid row, now alone, is accepted and reaches an SSTable, which shows that `late`
  // caused the refusal and that the engine still works after it.
  ASSERT_TRUE((*e)->apply({test::row(1, 1, "a")}));
  ASSERT_TRUE((*e)->flush_run());
  EXPECT_EQ(test::read_rows(dir.path()).rows.size(), 1u);
}

TEST(StorableCheck, AnOlderLogsRecordTheFlushCannotWriteIsRefusedAtReplayKeptAndReported) {
  hx::test::TempDir dir;
  // The log is written here directly, so this path has to be the one the engine opens below the
  // write directory.
  const fs::path wal_path = dir.path() / "wal" / "commitlog.wal";
  Mutation late = test::row(2, 1, "late");
  late.ttl = 630'720'000;
  late.local_expiration_time = 3'000'000'000u;
  {
    // Logged as an older version logged it, the check not yet in the way.
    fs::create_directories(dir.path() / "wal");
    // The inner scope destroys this log object before the engine opens the same file.
    auto wal = Wal::open(wal_path);
    ASSERT_TRUE(wal);
    // Three separate statements, with the bad one in the middle: "before" and "after" then show
    // that replay keeps what precedes the refused record and carries on past it.
    ASSERT_TRUE(wal->append_statement(std::vector<Mutation>{test::row(1, 1, "before")}));
    ASSERT_TRUE(wal->append_statement(std::vector<Mutation>{late}));
    ASSERT_TRUE(wal->append_statement(std::vector<Mutation>{test::row(3, 1, "after")}));
  }
  {
    auto e = WriteEngine::open(test::config_for(dir.path()));
    ASSERT_TRUE(e) << e.error().to_string();
    ASSERT_EQ((*e)->log_warnings().size(), 1u);
    const std::string warning = (*e)->log_warnings()[0];
    EXPECT_NE(warning.find("WAL replay refused 1 record(s) that cannot be written to an SSTable (the first: "
                           "expiration time: local deletion time 3000000000 is past 2038-01-19"),
              std::string::npos)
        << warning;
    std::vector<fs::path> copies;
    for (const auto& f : fs::directory_iterator(dir.path() / "wal")) {
      const std::string name = f.path().filename().string();
      // Names ending in ".unreported" share the prefix but are not counted, so exactly one copy is
      // expected however many such names stand beside it.
      if (name.starts_with("commitlog.wal.corrupt.") && !name.ends_with(".unreported")) copies.push_back(f.path());
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(warning.find(copies[0].string()), std::string::npos);
    EXPECT_EQ(fs::file_size(copies[0]), fs::file_size(wal_path));
    // The records beside it were flushed at once, and the log emptied.
    EXPECT_EQ((*e)->stats().wal_size, 0u);
    EXPECT_TRUE((*e)->memtable().empty());
    const auto rows = test::read_rows(dir.path()).rows;
    // Asserted before the lookups, because `at` throws when a key is absent. Rows are keyed by
    // partition and clustering value, so {3, 1} is the row logged last.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.at({1, 1}).second, "before");
    EXPECT_EQ(rows.at({3, 1}).second, "after");
    // Flushes go on.
    ASSERT_TRUE((*e)->apply({test::row(4, 1, "next")}));
    // The warning is marked as reported before the close, and the reopen below then expects an
    // empty list of warnings.
    ASSERT_TRUE((*e)->mark_log_warnings_reported());
    ASSERT_TRUE((*e)->close());
  }
  // No later open meets the record again.
  auto again = WriteEngine::open(test::config_for(dir.path()));
  ASSERT_TRUE(again);
  EXPECT_TRUE((*again)->log_warnings().empty());
  // The three rows are "before", "after" and "next"; the refused one is not among them. No
  // `flush_run()` was called for "next", so `close()` or the reopen has to have written it out.
  EXPECT_EQ(test::read_rows(dir.path()).rows.size(), 3u);
}

}  // namespace
}  // namespace hx::write

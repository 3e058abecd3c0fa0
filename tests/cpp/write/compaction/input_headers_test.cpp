// What a compaction reads of its inputs' serialization headers: static
// columns the schema lacks, the inputs' agreement on user-type encodings,
// and the encoding minima its output declares.
#include <gtest/gtest.h>

#include "types/cql_type.h"
#include "types/udt_registry.h"
#include "write/compaction/compaction_fixture.h"
#include "write/compaction/input_headers.h"

namespace hx::input_headers_test {
namespace {

using namespace compaction_test;

// A generation of ks.t written with the fixture's columns plus `extra`.
fs::path generation_with(WriteDir& w, std::vector<ColumnSchema> extra, const UdtRegistry* udts = nullptr,
                         std::int64_t ts = kTs) {
  // The extra columns go into a copy, so only this generation's header knows them and w.schema
  // stays the narrower schema that the tests later check against it.
  TableSchema s = w.schema;
  for (ColumnSchema& c : extra) s.columns.push_back(std::move(c));
  SSTableWriterOptions options;
  options.now_seconds = static_cast<std::uint32_t>(kNow);
  options.udts = udts;
  // Generations are numbered in call order, so the first call on a fresh WriteDir writes nb-1 and
  // the second nb-2. The number is used up even when the write fails.
  auto finished = write_generation(w.table_dir, w.next_generation++, s,
                                   std::vector<PartitionMutations>{{key("a"), {write_row("a", 1, "x", ts)}}}, options);
  // ASSERT_TRUE needs a function returning void, so a failed write is recorded here and an empty
  // path goes back to the caller.
  EXPECT_TRUE(finished) << finished.error().to_string();
  return finished ? fs::path(finished->data_path) : fs::path();
}

UdtRegistry registry() {
  UdtRegistry r;
  UdtDefinition addr;
  addr.keyspace = "ks";
  addr.name = "addr";
  addr.fields.push_back(UdtFieldDefinition{"street", *parse_cql_type("text"), true});
  r.register_udt(addr);
  // "other" starts as a copy of "addr" and gains a zip field, so the two types share "street" but
  // differ in definition as well as in name.
  UdtDefinition other = addr;
  other.name = "other";
  other.fields.push_back(UdtFieldDefinition{"zip", *parse_cql_type("int"), true});
  r.register_udt(other);
  return r;
}

TEST(InputHeadersTest, StaticColumnsOnlyTheInputsKnowAreAddedOnceSortedByName) {
  WriteDir w;
  // The last flag marks a static column. "r" is a regular column that the schema lacks too, and it
  // must not be added.
  const fs::path a = generation_with(w, {{"zs", "int", true, true}, {"r", "int", true, false}});
  const fs::path b = generation_with(w, {{"zs", "text", true, true}, {"as", "text", true, true}});
  // The third path names a generation that was never written. Its header cannot be read, yet the
  // extension still succeeds with what the other two inputs state.
  const TableSchema extended = extend_schema_from_input_headers(w.schema, {a, b, w.table_dir / "nb-9-big-Data.db"});
  // The inputs carry "zs" twice, "as" once and the regular "r", which leaves two additions. They
  // follow the schema's own columns, which keep their places.
  ASSERT_EQ(extended.columns.size(), w.schema.columns.size() + 2);
  const ColumnSchema& first = extended.columns[w.schema.columns.size()];
  const ColumnSchema& second = extended.columns[w.schema.columns.size() + 1];
  EXPECT_EQ(first.name, "as");
  EXPECT_EQ(second.name, "zs");
  EXPECT_TRUE(first.is_static && second.is_static);
  EXPECT_EQ(second.data_type, "int") << "the first input's type";
  EXPECT_EQ(extend_schema_from_input_headers(w.schema, {}), w.schema);
}

TEST(InputHeadersTest, InputsMustAgreeOnHowUserTypeColumnsAreStored) {
  const UdtRegistry udts = registry();
  struct Case {
    std::string name;
    std::vector<std::vector<ColumnSchema>> generations;  // extra columns of each input
    std::string error;                                   // empty: they agree
  };
  const std::vector<Case> cases = {
      {"one user type everywhere", {{{"x", "frozen<addr>", true, false}}, {{"x", "frozen<addr>", true, false}}}, ""},
      {"a user type in one input, a blob in another",
       {{{"x", "addr", true, false}}, {{"x", "blob", true, false}}}, "[\"x\"]"},
      {"frozen in one input, not in another",
       {{{"x", "frozen<addr>", true, false}}, {{"x", "addr", true, false}}}, "[\"x\"]"},
      {"two user types; disagreeing names sorted",
       {{{"b", "frozen<addr>", true, false}, {"a", "frozen<addr>", true, false}},
        {{"b", "frozen<other>", true, false}, {"a", "blob", true, false}}},
       "[\"a\", \"b\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDir w;
    std::vector<fs::path> inputs;
    for (const auto& extra : c.generations) inputs.push_back(generation_with(w, extra, &udts));
    TableSchema schema = w.schema;
    // The schema takes the first input's extra columns in their given order. In the last case that
    // is "b" then "a", so the sorted names in the error cannot come from column order.
    for (const ColumnSchema& col : c.generations.front()) schema.columns.push_back(col);
    // The schema is passed to be modified: on agreement the column declared as frozen<addr> comes
    // back with its type spelled as the marshal class the inputs store.
    const Status agreed = check_udt_encoding_agreement(schema, inputs, &udts);
    if (c.error.empty()) {
      ASSERT_TRUE(agreed) << agreed.error().to_string();
      EXPECT_TRUE(schema.columns.back().data_type.starts_with("org.apache.cassandra.db.marshal.FrozenType("))
          << schema.columns.back().data_type;
      continue;
    }
    ASSERT_FALSE(agreed);
    EXPECT_EQ(agreed.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(agreed.error().message(),
              "compaction inputs disagree on the encoding of UDT column(s) " + c.error +
                  ": some store complex UserType cells and others a simple cell (or a different UDT definition). "
                  "Refusing to compact to avoid data loss; rewrite the divergent SSTable(s) first.");
  }
}

TEST(InputHeadersTest, AnInputWhoseHeaderCannotBeReadStopsTheCompaction) {
  const UdtRegistry udts = registry();
  WriteDir w;
  const fs::path a = generation_with(w, {{"x", "frozen<addr>", true, false}}, &udts);
  const fs::path b = generation_with(w, {{"x", "blob", true, false}}, &udts);
  // This takes the header away from b, the second generation written, and leaves its Data.db in
  // place.
  fs::remove(w.table_dir / "nb-2-big-Statistics.db");
  // The schema is left without "x", so the unreadable header alone must cause the error, not a
  // disagreement over a column the schema declares.
  TableSchema schema = w.schema;
  const Status agreed = check_udt_encoding_agreement(schema, {a, b}, &udts);
  ASSERT_FALSE(agreed);
  // The kind tells the two failures apart: inputs that disagree give InvalidInput, while a header
  // that cannot be read gives Storage and names the file.
  EXPECT_EQ(agreed.error().kind(), ErrorKind::Storage);
  EXPECT_NE(agreed.error().message().find("nb-2-big-Statistics.db"), std::string::npos) << agreed.error().message();
}

TEST(InputHeadersTest, EncodingMinimaOfTheInputs) {
  WriteDir w;
  // The larger timestamp is listed first in both reads below. The minimum is therefore the second
  // input's in one read (kTs + 7) and the first input's in the other (kTs + 500), so taking a
  // fixed position would fail.
  const fs::path later = generation_with(w, {}, nullptr, kTs + 500);
  const fs::path earlier = generation_with(w, {}, nullptr, kTs + 7);
  const fs::path with_ttl = w.flush({write_row("t", 1, "x", kTs + 900, 300, kNow)});
  const fs::path with_tombstone = w.flush({delete_row("d", 1, kTs + 900, kNow - 50)});
  // With no inputs the result holds the defaults, which the first block uses as the expected TTL
  // and deletion time of inputs that state neither.
  const EncodingMinima epochs = read_input_headers({});
  {
    const EncodingMinima m = read_input_headers({later, earlier});
    EXPECT_EQ(m.min_timestamp, kTs + 7);
    EXPECT_EQ(m.min_ttl, epochs.min_ttl) << "no input states a TTL";
    EXPECT_EQ(m.min_local_deletion_time, epochs.min_local_deletion_time) << "no input holds a tombstone";
  }
  {
    const EncodingMinima m = read_input_headers({later, with_ttl, with_tombstone});
    EXPECT_EQ(m.min_timestamp, kTs + 500);
    EXPECT_EQ(m.min_ttl, 300);
    // The row with a TTL expires at kNow + 300, later than the tombstone's kNow - 50, so the
    // tombstone sets the bound. Only an upper limit is checked here.
    EXPECT_LE(m.min_local_deletion_time, kNow - 50);
  }
}

}  // namespace
}  // namespace hx::input_headers_test

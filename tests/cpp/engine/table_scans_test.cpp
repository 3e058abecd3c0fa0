// The merged and the streamed scan of every generated table against
// Cassandra's SELECT over the same generations, key-bounded scans and limits
// against the full scan, and what a scan does when its tasks fail.
#include "engine/table_scans.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "engine/generated_tables.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

using test::GeneratedTable;
using test::GenerationOrder;
using test::at_reference_time;
using test::kReferenceNow;

class TableScanTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sets_ = new std::vector<test::GeneratedSet>(test::generated_sets());
    // Every table as the storage engine files it: the scans start from the
    // engine's own snapshots (the reads tests list generations both ways).
    tables_ = new std::vector<GeneratedTable>(test::generated_tables(*sets_, GenerationOrder::FromEngine));
  }
  static void TearDownTestSuite() {
    delete tables_;
    delete sets_;
  }
  static void expect_damage_reported(const GeneratedTable& t);
  static std::vector<test::GeneratedSet>* sets_;
  static std::vector<GeneratedTable>* tables_;
};

std::vector<test::GeneratedSet>* TableScanTest::sets_ = nullptr;
std::vector<GeneratedTable>* TableScanTest::tables_ = nullptr;

TEST_F(TableScanTest, MergedScanOfEveryTableIsCassandrasSelect) {
  size_t multi_generation = 0;
  for (const GeneratedTable& t : *tables_) {
    SCOPED_TRACE(t.label);
    auto scanned = merged_scan(t.set, *t.layout, ScanRequest{}, at_reference_time());
    ASSERT_TRUE(scanned) << scanned.error().to_string();
    const auto render = test::renderer(t);
    size_t index = 0;
    for (const Partition& p : *scanned) {
      const Status s = test::expect_live_rows(render.rows(p), t.lines, index, "merged scan");
      ASSERT_TRUE(s) << s.error().to_string();
    }
    EXPECT_EQ(index, t.lines.size()) << "SELECT returns more rows";
    multi_generation += t.set.generations.size() > 1 ? 1 : 0;
  }
  EXPECT_GT(tables_->size(), 60u);
  EXPECT_EQ(multi_generation, 12u);
}

// `recycle`: the consumer hands its partitions back, after taking some of
// their values, and must read the same rows as one that drops them: the
// readers decode into the returned rows without any of their old content
// showing.
TEST_F(TableScanTest, StreamedScanOfEveryTableIsCassandrasSelect) {
  for (const GeneratedTable& t : *tables_) {
    SCOPED_TRACE(t.label);
    // A channel of one partition: the merge waits on the consumer at every
    // step, and a capacity of 0 is taken as 1.
    for (const bool recycle : {false, true}) {
      for (size_t capacity : {size_t{0}, size_t{1024}}) {
        SCOPED_TRACE(fmt::format("capacity {}, recycle {}", capacity, recycle));
        auto stream = streamed_scan(t.set, t.layout, ScanRequest{}, at_reference_time(), capacity);
        ASSERT_TRUE(stream) << stream.error().to_string();
        const auto render = test::renderer(t);
        size_t index = 0;
        size_t seen = 0;
        for (;;) {
          auto p = (*stream)->next();
          ASSERT_TRUE(p) << p.error().to_string();
          if (!*p) break;
          const Status s = test::expect_live_rows(render.rows(**p), t.lines, index, "streamed scan");
          ASSERT_TRUE(s) << s.error().to_string();
          if (!recycle) continue;
          // Every other partition goes back with its key and values moved
          // out, as a consumer that keeps them leaves it.
          if (++seen % 2 == 0) {
            Bytes key = std::move((*p)->key);
            for (Unfiltered& u : (*p)->unfiltereds) {
              if (Row* row = std::get_if<Row>(&u)) {
                for (Value& v : row->clustering) Value taken = std::move(v);
                for (Cell& cell : row->cells) Value taken = std::move(cell.value);
              }
            }
          }
          (*stream)->recycle(std::move(**p));
        }
        EXPECT_EQ(index, t.lines.size()) << "SELECT returns more rows";
        // After its end the stream stays ended, and a partition handed back
        // then is let go.
        auto after = (*stream)->next();
        ASSERT_TRUE(after);
        EXPECT_FALSE(*after);
        if (recycle) (*stream)->recycle(Partition{});
      }
    }
  }
}

// The scan on the caller's thread, as a SELECT consumes it: every other
// partition has its values taken by the visit, and the scan decodes later
// partitions into what is left without any old content showing.
TEST_F(TableScanTest, VisitedScanOfEveryTableIsCassandrasSelect) {
  for (const GeneratedTable& t : *tables_) {
    SCOPED_TRACE(t.label);
    const auto render = test::renderer(t);
    size_t index = 0;
    size_t seen = 0;
    auto visit = [&](Partition& p) -> Status {
      HX_TRY(test::expect_live_rows(render.rows(p), t.lines, index, "visited scan"));
      if (++seen % 2 == 0) {
        for (Unfiltered& u : p.unfiltereds) {
          if (Row* row = std::get_if<Row>(&u)) {
            for (Cell& cell : row->cells) Value taken = std::move(cell.value);
          }
        }
      }
      return {};
    };
    const Status scanned = visit_scan(t.set, *t.layout, ScanRequest{}, at_reference_time(), visit);
    ASSERT_TRUE(scanned) << scanned.error().to_string();
    EXPECT_EQ(index, t.lines.size()) << "SELECT returns more rows";
  }
}

// The partitions of a full scan whose keys `range` holds, and at most
// `limit` rows of them: what a bounded scan must give.
std::vector<std::string> expected_keys_and_rows(const std::vector<Partition>& full, const KeyRange& range,
                                                std::optional<std::uint64_t> limit, const test::LiveRowRenderer& r) {
  std::vector<std::string> out;
  for (const Partition& p : full) {
    if (!range.contains(p.key)) continue;
    for (const auto& row : r.rows(p)) {
      if (limit && out.size() == *limit) return out;
      out.push_back(row.dump());
    }
  }
  return out;
}

std::vector<std::string> rendered(const std::vector<Partition>& parts, const test::LiveRowRenderer& r) {
  std::vector<std::string> out;
  for (const Partition& p : parts) {
    for (const auto& row : r.rows(p)) out.push_back(row.dump());
  }
  return out;
}

TEST_F(TableScanTest, KeyBoundsAndLimitsCutTheFullScan) {
  size_t checked = 0;
  for (const GeneratedTable& t : *tables_) {
    SCOPED_TRACE(t.label);
    auto full = merged_scan(t.set, *t.layout, ScanRequest{}, at_reference_time());
    ASSERT_TRUE(full) << full.error().to_string();
    if (full->size() < 3) continue;
    // Keys sorted as bytes: bounds at their ends and in their middle.
    std::vector<Bytes> keys;
    for (const Partition& p : *full) keys.push_back(p.key);
    std::sort(keys.begin(), keys.end(), [](const Bytes& a, const Bytes& b) {
      KeyRange up_to_b;
      up_to_b.end = b;
      return up_to_b.contains(a) && a != b;
    });
    const Bytes& low = keys[keys.size() / 4];
    const Bytes& mid = keys[keys.size() / 2];
    const Bytes& high = keys[keys.size() * 3 / 4];
    struct Case {
      KeyRange range;
      std::optional<std::uint64_t> limit;
    };
    const std::vector<Case> cases = {
        {{low, high}, std::nullopt},          // both bounds, both inclusive
        {{mid, mid}, std::nullopt},           // one key: the lookups' route
        {{std::nullopt, low}, std::nullopt},  // open start
        {{high, std::nullopt}, std::nullopt},  // open end
        {{high, low}, std::nullopt},           // start after end: nothing
        {{}, 0},                                // a limit of 0: nothing
        {{}, 1},
        {{}, 7},
        {{low, high}, 5},
        {{mid, mid}, 1},
    };
    const auto render = test::renderer(t);
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE("case " + std::to_string(i));
      const ScanRequest request{cases[i].range, cases[i].limit};
      const auto expected = expected_keys_and_rows(*full, cases[i].range, cases[i].limit, render);
      auto merged = merged_scan(t.set, *t.layout, request, at_reference_time());
      ASSERT_TRUE(merged) << merged.error().to_string();
      EXPECT_EQ(rendered(*merged, render), expected);
      auto stream = streamed_scan(t.set, t.layout, request, at_reference_time(), 2);
      ASSERT_TRUE(stream) << stream.error().to_string();
      std::vector<Partition> streamed;
      for (;;) {
        auto p = (*stream)->next();
        ASSERT_TRUE(p) << p.error().to_string();
        if (!*p) break;
        streamed.push_back(std::move(**p));
      }
      EXPECT_EQ(rendered(streamed, render), expected);
      ++checked;
    }
  }
  EXPECT_GT(checked, 100u);
}

const GeneratedTable& multi_generation_table(const std::vector<GeneratedTable>& tables) {
  for (const GeneratedTable& t : tables) {
    if (t.set.generations.size() > 1 && t.lines.size() > 1) return t;
  }
  ADD_FAILURE() << "no table of several generations";
  return tables.front();
}

TEST_F(TableScanTest, WithoutASchemaAScanFailsInsteadOfReturningUnreconciledCopies) {
  const GeneratedTable& t = multi_generation_table(*tables_);
  TableReadSet no_schema = t.set;
  no_schema.schema = nullptr;
  auto merged = merged_scan(no_schema, *t.layout, ScanRequest{}, at_reference_time());
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().kind(), ErrorKind::Schema);
  auto stream = streamed_scan(no_schema, t.layout, ScanRequest{}, at_reference_time(), 8);
  ASSERT_TRUE(stream) << stream.error().to_string();
  auto first = (*stream)->next();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), ErrorKind::Schema);
  EXPECT_FALSE(table_layout(no_schema));
}

// Launchers standing in for the blocking pool: each fails in one way, the
// first `healthy` launches excepted.
struct FaultyLauncher {
  enum class Fault { Refuse, Drop };
  Fault fault;
  int healthy = 0;
  std::shared_ptr<std::atomic<int>> launches = std::make_shared<std::atomic<int>>(0);

  Status operator()(std::function<void()> job) const {
    if (launches->fetch_add(1) < healthy) return launch_on_blocking_pool(std::move(job));
    switch (fault) {
      case Fault::Refuse:
        return fail(Error::io_other("no thread available"));
      case Fault::Drop:
        // Accepted, then lost with its thread before it ran.
        return {};
    }
    return {};
  }
};

TEST_F(TableScanTest, AFailedTaskFailsTheScanWithItsCause) {
  const GeneratedTable& t = multi_generation_table(*tables_);
  struct Case {
    FaultyLauncher::Fault fault;
    int healthy;  // 0: the merge's own task fails; 1: its producers do
    const char* message;
  };
  const std::vector<Case> cases = {
      {FaultyLauncher::Fault::Refuse, 0, "cross-generation read merge task: "},
      {FaultyLauncher::Fault::Drop, 0, "the task ended without a result"},
      {FaultyLauncher::Fault::Refuse, 1, "the producer could not start"},
      {FaultyLauncher::Fault::Drop, 1, "stopped without finishing its input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ReadOptions options = at_reference_time();
    options.launch = FaultyLauncher{c.fault, c.healthy};
    options.generations = GenerationReading::Producers;
    auto merged = merged_scan(t.set, *t.layout, ScanRequest{}, options);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().kind(), ErrorKind::Storage);
    EXPECT_NE(merged.error().to_string().find(c.message), std::string::npos) << merged.error().to_string();

    options.launch = FaultyLauncher{c.fault, c.healthy};
    auto stream = streamed_scan(t.set, t.layout, ScanRequest{}, options, 4);
    if (c.fault == FaultyLauncher::Fault::Refuse && c.healthy == 0) {
      ASSERT_FALSE(stream);
      EXPECT_NE(stream.error().to_string().find(c.message), std::string::npos);
      continue;
    }
    ASSERT_TRUE(stream) << stream.error().to_string();
    auto first = (*stream)->next();
    ASSERT_FALSE(first);
    EXPECT_NE(first.error().to_string().find(c.message), std::string::npos) << first.error().to_string();
    // The error is the last message.
    auto after = (*stream)->next();
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after);
  }
}

TEST_F(TableScanTest, DroppingAStreamStopsItsMerge) {
  const GeneratedTable* big = nullptr;
  for (const GeneratedTable& t : *tables_) {
    if (!big || t.lines.size() > big->lines.size()) big = &t;
  }
  ASSERT_NE(big, nullptr);
  auto stream = streamed_scan(big->set, big->layout, ScanRequest{}, at_reference_time(), 1);
  ASSERT_TRUE(stream) << stream.error().to_string();
  auto first = (*stream)->next();
  ASSERT_TRUE(first && *first);
  // Returns once the merge and its producers have ended.
  stream->reset();
}

}  // namespace
}  // namespace hx


namespace hx {
namespace {

// A generation whose Data.db is damaged half-way: the scans fail with the
// reader's error naming the file (never a partial answer dressed as the
// whole, never the other generations' copies alone); in the stream the
// error is the last message. A table of one generation is streamed without
// a merge, and fails the same way.
TEST_F(TableScanTest, ADamagedGenerationFailsTheScanWithItsCause) {
  for (const bool several : {true, false}) {
    const GeneratedTable* source = nullptr;
    for (const GeneratedTable& t : *tables_) {
      if (t.label.starts_with("oa ") && (t.set.generations.size() > 1) == several &&
          (!source || t.lines.size() > source->lines.size())) {
        source = &t;
      }
    }
    ASSERT_NE(source, nullptr);
    expect_damage_reported(*source);
  }
}

void TableScanTest::expect_damage_reported(const GeneratedTable& t) {
  const GeneratedTable* source = &t;
  SCOPED_TRACE(source->label);
  test::TempDir dir;
  TableReadSet damaged = source->set;
  damaged.generations.clear();
  std::string damaged_path;
  for (const GenerationInput& g : source->set.generations) {
    const std::filesystem::path from(g.reader->path());
    const std::filesystem::path table_dir = dir.path() / from.parent_path().filename();
    std::filesystem::create_directories(table_dir);
    for (const auto& e : std::filesystem::directory_iterator(from.parent_path())) {
      if (!std::filesystem::exists(table_dir / e.path().filename())) {
        std::filesystem::copy_file(e.path(), table_dir / e.path().filename());
      }
    }
    const std::string path = (table_dir / from.filename()).string();
    if (damaged_path.empty()) {
      damaged_path = path;
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekg(0, std::ios::end);
      const std::streamoff size = f.tellg();
      f.seekp(size / 2);
      const char junk[16] = {'\x5a', '\x5a', '\x5a', '\x5a', '\x5a', '\x5a', '\x5a', '\x5a',
                             '\x5a', '\x5a', '\x5a', '\x5a', '\x5a', '\x5a', '\x5a', '\x5a'};
      f.write(junk, sizeof junk);
    }
    auto reader = SSTableReader::open(path, Config::default_config(), nullptr);
    ASSERT_TRUE(reader) << reader.error().to_string();
    auto decoder = GenerationDecoder::create(**reader, damaged.schema.get(), damaged.udts.get());
    ASSERT_TRUE(decoder) << decoder.error().to_string();
    damaged.generations.push_back(GenerationInput{*reader, *decoder});
  }
  const std::string file_name = std::filesystem::path(damaged_path).filename().string();

  auto merged = merged_scan(damaged, *source->layout, ScanRequest{}, at_reference_time());
  ASSERT_FALSE(merged);
  EXPECT_NE(merged.error().to_string().find(file_name), std::string::npos) << merged.error().to_string();

  auto stream = streamed_scan(damaged, source->layout, ScanRequest{}, at_reference_time(), 4);
  ASSERT_TRUE(stream) << stream.error().to_string();
  for (;;) {
    auto p = (*stream)->next();
    if (!p) {
      EXPECT_NE(p.error().to_string().find(file_name), std::string::npos) << p.error().to_string();
      break;
    }
    ASSERT_TRUE(*p) << "the stream ended cleanly past the damage";
  }
  auto after = (*stream)->next();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
}

}  // namespace
}  // namespace hx

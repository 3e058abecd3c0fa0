// An export on several threads must write the file one thread writes: the
// same bytes, rows in the same order, and the first failing batch's error.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <arrow/array.h>
#include <arrow/io/file.h>
#include <arrow/table.h>
#include <gtest/gtest.h>
#include <parquet/arrow/reader.h>

#include "export/export_test_support.h"
#include "export/parquet_exporter.h"
#include "test_support/file_bytes.h"
#include "test_support/temp_dir.h"

namespace hx::exporting {
namespace {

using test::row;
using test::typed;
using K = CqlType::Kind;

std::vector<ExportColumn> mixed_columns() {
  return {typed("n", CqlType(K::Int), ValueKind::Integer), typed("s", CqlType(K::Text), ValueKind::Text),
          typed("d", CqlType(K::Decimal), ValueKind::Text)};
}

// Row n of the fixture; every seventh row leaves its text out (a null).
ExportRow mixed_row(int n, std::int32_t scale = 2) {
  const Value decimal = Value::decimal(scale, {static_cast<std::uint8_t>(n % 100)});
  if (n % 7 == 0) return row({{"n", Value::integer(n)}, {"d", decimal}});
  return row({{"n", Value::integer(n)}, {"s", Value::text("row " + std::to_string(n))}, {"d", decimal}});
}

Result<std::uint64_t> export_fixture(const std::string& path, int rows, std::uint64_t group, std::size_t threads,
                                     int bad_from = -1) {
  int produced = 0;
  return export_parquet(path, mixed_columns(), {.row_group_size = group, .threads = threads},
                        [&]() -> Result<std::optional<ExportRow>> {
                          if (produced == rows) return std::nullopt;
                          const int n = produced++;
                          // From `bad_from` on, every hundredth row holds a
                          // decimal the export refuses, its scale its row.
                          if (bad_from >= 0 && n >= bad_from && n % 100 == 0) return mixed_row(n, 10 + n / 100);
                          return mixed_row(n);
                        });
}

std::vector<std::int32_t> first_column(const std::string& path) {
  auto file = arrow::io::ReadableFile::Open(path).ValueOrDie();
  auto reader = parquet::arrow::OpenFile(file, arrow::default_memory_pool()).ValueOrDie();
  auto table = reader->ReadTable().ValueOrDie()->CombineChunks().ValueOrDie();
  std::vector<std::int32_t> out;
  if (table->num_rows() == 0) return out;
  const auto& n = static_cast<const arrow::Int32Array&>(*table->column(0)->chunk(0));
  for (std::int64_t i = 0; i < n.length(); ++i) out.push_back(n.Value(i));
  return out;
}

TEST(ParallelExport, WritesTheFileOneThreadWrites) {
  struct Case {
    int rows;
    std::uint64_t group;
    std::size_t threads;
  };
  const std::vector<Case> cases = {{3000, 700, 4}, {9000, 5000, 3}, {5, 10, 2}, {0, 10, 4}, {64, 1, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows by " << c.group << " on " << c.threads << " threads");
    hx::test::TempDir dir;
    const std::string one = dir.file("one.parquet");
    const std::string many = dir.file("many.parquet");
    auto written_one = export_fixture(one, c.rows, c.group, 1);
    auto written_many = export_fixture(many, c.rows, c.group, c.threads);
    ASSERT_TRUE(written_one.has_value()) << written_one.error().message();
    ASSERT_TRUE(written_many.has_value()) << written_many.error().message();
    EXPECT_EQ(*written_many, static_cast<std::uint64_t>(c.rows));
    EXPECT_EQ(hx::test::read_text(many), hx::test::read_text(one));
    std::vector<std::int32_t> expected(static_cast<std::size_t>(c.rows));
    for (int i = 0; i < c.rows; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(first_column(many), expected);
  }
}

TEST(ParallelExport, TheFirstFailingBatchGivesTheError) {
  // Batches of 100 rows; from row 1000 on each fails, each with a message of
  // its own: the one reported is the first's, as on one thread.
  for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
    SCOPED_TRACE(threads);
    hx::test::TempDir dir;
    const std::string path = dir.file("out.parquet");
    dir.write("out.parquet", "previous contents");
    auto written = export_fixture(path, 3000, 100, threads, 1000);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(export_error_text(written.error()),
              "Column 'd': decimal scale 20 exceeds the fixed export scale 9; refusing to truncate (would lose "
              "precision): value 0.00000000000000000000; export the column as text with CAST(d AS text)");
    // Refused as a query refuses a value, on any number of threads.
    EXPECT_EQ(written.error().kind(), ErrorKind::QueryExecution);
    EXPECT_EQ(hx::test::read_text(path), "previous contents");
    EXPECT_EQ(hx::test::file_names_in(dir.path()), std::vector<std::string>{"out.parquet"});
  }
}

}  // namespace
}  // namespace hx::exporting

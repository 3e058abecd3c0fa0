// Decoding a wide row of mixed typed values, and comparing 2-column
// clustering keys as a partition sort does.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "format/values/typed_value.h"
#include "schema/table_schema.h"
#include "base/vint.h"
#include "schema/clustering_comparison.h"

namespace {

using hx::NativeTypeId;

// One serialized value together with the type it must be decoded as. wide_row fills both fields,
// and BM_DecodeWideRow passes them as a pair to parse_simple_value, so the byte layout has to
// match the id.
struct Cell {
  NativeTypeId id;
  std::vector<std::uint8_t> bytes;
};

// Appends the low width bytes of v, most significant first: v = 0x0102 with width 2 appends 01 02.
// Higher bits are dropped, which is how a 64-bit rng() value becomes a 4-byte int. A width above 8
// would shift past the 64 bits of v, which is undefined.
void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// 64 cells cycling through ints, bigints, doubles, text, uuids, timestamps,
// varints and a list<int> of 8 elements, as one wide row carries them.
std::vector<Cell> wide_row() {
  // The fixed seed gives the same cells in each run, so timings stay comparable.
  std::mt19937_64 rng(11);
  std::vector<Cell> cells;
  for (int i = 0; i < 64; ++i) {
    Cell c;
    switch (i % 8) {
      case 0: c.id = NativeTypeId::Int; put_be(c.bytes, rng(), 4); break;
      case 1: c.id = NativeTypeId::BigInt; put_be(c.bytes, rng(), 8); break;
      case 2: c.id = NativeTypeId::Double; put_be(c.bytes, 0x400921FB54442D18ULL, 8); break;
      case 3: {
        c.id = NativeTypeId::Text;
        // The escapes are two-byte UTF-8 sequences, so the decoder also meets non-ASCII text.
        const std::string s = "value text number " + std::to_string(i) + " \xC3\xA9t\xC3\xA9";
        c.bytes.assign(s.begin(), s.end());
        break;
      }
      case 4: c.id = NativeTypeId::Uuid; put_be(c.bytes, rng(), 8); put_be(c.bytes, rng(), 8); break;
      case 5: c.id = NativeTypeId::Timestamp; put_be(c.bytes, 1717200000000ULL + i, 8); break;
      // The varint carries its own length in front: zigzag turns 9 into 18, and the nine bytes
      // that follow are eight random ones and a final 1.
      case 6: c.id = NativeTypeId::Varint; hx::write_unsigned_vint(hx::zigzag_encode(9), c.bytes); put_be(c.bytes, rng(), 8); c.bytes.push_back(1); break;
      case 7: {
        c.id = NativeTypeId::List;
        c.bytes = {0x08, 0x00, 0x09};
        // Each element adds a 0x04 byte and four value bytes, so a list cell is 3 + 8 * 5 = 43
        // bytes long.
        for (int e = 0; e < 8; ++e) {
          c.bytes.push_back(0x04);
          put_be(c.bytes, rng(), 4);
        }
        break;
      }
    }
    cells.push_back(std::move(c));
  }
  return cells;
}

void BM_DecodeWideRow(benchmark::State& state) {
  const auto cells = wide_row();
  size_t bytes = 0;
  for (const auto& c : cells) bytes += c.bytes.size();
  for (auto _ : state) {
    for (const auto& c : cells) {
      auto v = hx::parse_simple_value(c.bytes, c.id);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cells.size()));
}
BENCHMARK(BM_DecodeWideRow);

// With 1024 keys and 64 values of "a", about 16 keys share each "a", so many comparisons in a sort
// have to go on to "b".
std::vector<hx::Clustering> two_column_keys(size_t n) {
  std::mt19937 rng(3);
  std::vector<hx::Clustering> keys;
  for (size_t i = 0; i < n; ++i) {
    keys.push_back({{"a", hx::Value::integer(static_cast<std::int32_t>(rng() % 64))},
                    {"b", hx::Value::text("key-" + std::to_string(rng() % 1000))}});
  }
  return keys;
}

const std::vector<hx::ClusteringColumn> kColumns = {
    hx::ClusteringColumn{"a", "int", 0, hx::ClusteringOrder::Asc},
    hx::ClusteringColumn{"b", "text", 1, hx::ClusteringOrder::Desc}};

void BM_CompareTwoColumnKeys(benchmark::State& state) {
  const auto keys = two_column_keys(1024);
  size_t i = 0;
  for (auto _ : state) {
    const auto& a = keys[i % keys.size()];
    // The stride varies the pairs, and no key meets itself: i and i * 7 + 1 differ by 6i + 1,
    // which is odd and so no multiple of 1024.
    const auto& b = keys[(i * 7 + 1) % keys.size()];
    benchmark::DoNotOptimize(hx::compare_clusterings(a, b, kColumns));
    ++i;
  }
}
BENCHMARK(BM_CompareTwoColumnKeys);

void BM_SortTwoColumnRows(benchmark::State& state) {
  const auto keys = two_column_keys(static_cast<size_t>(state.range(0)));
  hx::TableSchema schema;
  schema.clustering_keys = kColumns;
  for (auto _ : state) {
    // Rebuilt in each pass because the sort works in place and a second pass would otherwise get
    // sorted input. The rebuild is therefore part of the measured time. The rows are made from
    // addresses into keys, which must stay unchanged meanwhile.
    std::vector<hx::ClusteringPosition> rows;
    rows.reserve(keys.size());
    for (const auto& k : keys) rows.push_back(hx::ClusteringPosition::row(&k));
    hx::sort_by_clustering(schema, rows, [](const hx::ClusteringPosition& p) { return p; });
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(BM_SortTwoColumnRows)->Arg(1024);

}  // namespace

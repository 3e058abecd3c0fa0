// Text rendering throughput: format_value over a mixed row of values, as the
// Parquet export renders them, and display_value over the same row.
#include <benchmark/benchmark.h>

#include <vector>

#include "types/value_text.h"
#include "types/json_value.h"

namespace {

using hx::Value;

// Both cases below build their input here, so adding or removing a value shifts both results and
// breaks comparison with earlier runs. The items counts follow by themselves, as they use
// row.size().
std::vector<Value> mixed_row() {
  const hx::Uuid uuid = {0x55, 0x0e, 0x84, 0x00, 0xe2, 0x9b, 0x41, 0xd4,
                         0xa7, 0x16, 0x44, 0x66, 0x55, 0x44, 0x00, 0x00};
  // Parentheses matter: this is 24 bytes of 0x9c, where braces would give a two-byte value. At 192
  // bits it fits no built-in integer type.
  hx::Bytes big_varint(24, 0x9c);
  std::vector<Value> row;
  row.push_back(Value::integer(123456));
  row.push_back(Value::bigint(-9876543210));
  row.push_back(Value::text("customer-00042"));
  row.push_back(Value::float64(3.14159265358979));
  row.push_back(Value::float32(2.5e-9f));
  row.push_back(Value::timestamp(1717245296789));
  row.push_back(Value::date(19875));
  row.push_back(Value::time(45'296'789'000'123));
  row.push_back(Value::uuid(uuid));
  row.push_back(Value::blob(hx::Bytes(32, 0xab)));
  row.push_back(Value::varint({0x01, 0xe2, 0x40}));
  row.push_back(Value::varint(big_varint));
  row.push_back(Value::decimal(2, {0x30, 0x39}));
  row.push_back(Value::duration(1, 2, 3'000'000'000));
  row.push_back(Value::inet({192, 168, 1, 20}));
  row.push_back(Value::inet({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  row.push_back(Value::boolean(true));
  row.push_back(Value::null());
  row.push_back(Value::list({Value::text("a"), Value::text("b"), Value::text("c")}));
  row.push_back(Value::map({{Value::text("k1"), Value::integer(1)}, {Value::text("k2"), Value::integer(2)}}));
  // The last field holds no Value at all (nullopt), a different input from a field holding
  // Value::null().
  row.push_back(Value::udt(hx::UdtValue{
      "address", "ks", {{"street", Value::text("Main St")}, {"zip", Value::integer(12345)}, {"extra", std::nullopt}}}));
  row.push_back(Value::json(hx::JsonValue::parse(R"({"a":[1,2.5,"x"],"b":null})")));
  return row;
}

void BM_FormatValueMixedRow(benchmark::State& state) {
  const std::vector<Value> row = mixed_row();
  // Summed over all iterations and never reset, so it goes to SetBytesProcessed as it is, while
  // the items count must be multiplied by the iterations: 10 passes over 22 values make 220 items.
  size_t bytes = 0;
  for (auto _ : state) {
    for (const Value& v : row) {
      // The string is created and destroyed inside the timed loop, so its allocation is part of
      // the measured cost.
      std::string text = hx::format_value(v);
      bytes += text.size();
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * row.size()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FormatValueMixedRow);

void BM_DisplayValueMixedRow(benchmark::State& state) {
  const std::vector<Value> row = mixed_row();
  for (auto _ : state) {
    // The result is used only to keep the call from being optimized away; its size is not summed,
    // so this case reports items/s but no bytes/s.
    for (const Value& v : row) benchmark::DoNotOptimize(hx::display_value(v));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * row.size()));
}
BENCHMARK(BM_DisplayValueMixedRow);

}  // namespace

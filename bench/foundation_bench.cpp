// Murmur3 token and unsigned vint decode throughput.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "base/vint.h"
#include "base/murmur3.h"

namespace {

// Measures token hashing over one key of a given length and vint decoding over one prepared
// buffer. Both fill their input from fixed seeds before timing starts, so each run works on the
// same bytes.
void BM_Murmur3Token(benchmark::State& state) {
  std::vector<std::uint8_t> key(static_cast<size_t>(state.range(0)));
  std::mt19937 rng(42);
  for (auto& b : key) b = static_cast<std::uint8_t>(rng());
  for (auto _ : state) {
    benchmark::DoNotOptimize(hx::murmur3_token(key));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Murmur3Token)->Arg(16)->Arg(64);

void BM_UnsignedVintDecode(benchmark::State& state) {
  // A mix of lengths as SSTable rows carry them: mostly small deltas.
  std::vector<std::uint8_t> buf;
  std::mt19937_64 rng(7);
  size_t count = 0;
  while (buf.size() < (1 << 16)) {
    const int bits = static_cast<int>(rng() % 40);
    // Zero bits is handled apart because shifting a 64-bit value by 64 is undefined. Otherwise the
    // top bits are kept: 3 bits shift by 61 and give 0 to 7.
    hx::write_unsigned_vint(bits == 0 ? 0 : (rng() >> (64 - bits)), buf);
    ++count;
  }
  for (auto _ : state) {
    hx::ByteSpan in(buf);
    std::uint64_t sum = 0;
    while (!in.empty()) {
      auto r = hx::read_unsigned_vint(in);
      sum += r->value;
      in = r->rest;
    }
    // Using the sum keeps the decoded values live.
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_UnsignedVintDecode);

}  // namespace

/*
 * Chooses a Bloom filter's size and hash count the way Cassandra does, from a table of measured
 * rates instead of the formula in BloomFilter::create. A key count and target rate first give a
 * spec of hash functions and buckets (bits) per key, and that spec then gives a cleared filter of
 * whole words. The target rate can come from the table's options, where text that is missing or
 * unusable falls back to the default.
 */
#include "format/filter/filter_sizing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

namespace hx {
namespace {

// False-positive rate by buckets per element (row) and hash count (column);
// column 0 and rows 0 and 1 are placeholders. Cassandra's BloomCalculations.
const std::vector<std::vector<double>> kProbs = {
    {1.0},
    {1.0, 1.0},
    {1.0, 0.393, 0.400},
    {1.0, 0.283, 0.237, 0.253},
    {1.0, 0.221, 0.155, 0.147, 0.160},
    {1.0, 0.181, 0.109, 0.092, 0.092, 0.101},
    {1.0, 0.154, 0.0804, 0.0609, 0.0561, 0.0578, 0.0638},
    {1.0, 0.133, 0.0618, 0.0423, 0.0359, 0.0347, 0.0364},
    {1.0, 0.118, 0.0489, 0.0306, 0.024, 0.0217, 0.0216, 0.0229},
    {1.0, 0.105, 0.0397, 0.0228, 0.0166, 0.0141, 0.0133, 0.0135, 0.0145},
    {1.0, 0.0952, 0.0329, 0.0174, 0.0118, 0.00943, 0.00844, 0.00819, 0.00846},
    {1.0, 0.0869, 0.0276, 0.0136, 0.00864, 0.0065, 0.00552, 0.00513, 0.00509},
    {1.0, 0.08, 0.0236, 0.0108, 0.00646, 0.00459, 0.00371, 0.00329, 0.00314},
    {1.0, 0.074, 0.0203, 0.00875, 0.00492, 0.00332, 0.00255, 0.00217, 0.00199, 0.00194},
    {1.0, 0.0689, 0.0177, 0.00718, 0.00381, 0.00244, 0.00179, 0.00146, 0.00129, 0.00121, 0.0012},
    {1.0, 0.0645, 0.0156, 0.00596, 0.003, 0.00183, 0.00128, 0.001, 0.000852, 0.000775, 0.000744},
    {1.0, 0.0606, 0.0138, 0.005, 0.00239, 0.00139, 0.000935, 0.000702, 0.000574, 0.000505, 0.00047, 0.000459},
    {1.0, 0.0571, 0.0123, 0.00423, 0.00193, 0.00107, 0.000692, 0.000499, 0.000394, 0.000335, 0.000302, 0.000287,
     0.000284},
    {1.0, 0.054, 0.0111, 0.00362, 0.00158, 0.000839, 0.000519, 0.00036, 0.000275, 0.000226, 0.000198, 0.000183,
     0.000176},
    {1.0, 0.0513, 0.00998, 0.00312, 0.0013, 0.000663, 0.000394, 0.000264, 0.000194, 0.000155, 0.000132, 0.000118,
     0.000111, 0.000109},
    {1.0, 0.0488, 0.00906, 0.0027, 0.00108, 0.00053, 0.000303, 0.000196, 0.00014, 0.000108, 8.89e-05, 7.77e-05,
     7.12e-05, 6.79e-05, 6.71e-05},
};

// Rows below 2 are placeholders, so the search for a spec starts here.
constexpr int kMinBuckets = 2;
constexpr int kMinHashCount = 1;

// The hash count of lowest rate for each row; the first minimum wins.
int optimal_hash_count(int buckets) {
  const auto& row = kProbs[static_cast<size_t>(buckets)];
  int best = 0;
  double min = std::numeric_limits<double>::max();
  for (size_t k = 0; k < row.size(); ++k) {
    // The strict comparison keeps the smaller hash count on a tie: row 5 has 0.092 at 3 and at 4,
    // and 3 is returned. Column 0 is raised to 1 by the max, which matters for row 1, where no
    // later column is lower than 1.0.
    if (row[k] < min) {
      min = row[k];
      best = std::max(kMinHashCount, static_cast<int>(k));
    }
  }
  return best;
}

// The most buckets a key may have: the last table row, 20, unless that many for each key would
// pass the signed 64-bit range. The limit only drops below 20 from about 4.6e17 keys. Zero keys
// count as one to avoid dividing by zero.
int max_buckets_per_element(std::uint64_t keys) {
  const double n = static_cast<double>(std::max<std::uint64_t>(1, keys));
  const double v = static_cast<double>(std::numeric_limits<std::int64_t>::max() - 20) / n;
  return static_cast<int>(std::min<double>(static_cast<double>(kProbs.size() - 1), std::floor(v)));
}

}  // namespace

Result<BloomSpec> bloom_spec_for(std::uint64_t keys, double fp_chance) {
  if (std::isnan(fp_chance)) return fail(Error::invalid_input("bloom_filter_fp_chance is not a number"));
  const int max_buckets = std::max(1, max_buckets_per_element(keys));
  const int max_k = static_cast<int>(kProbs[static_cast<size_t>(max_buckets)].size()) - 1;
  // Rates of 0.393 and above need no search. The result is two hash functions and one bucket per
  // key.
  if (fp_chance >= kProbs[kMinBuckets][kMinHashCount]) {
    // Cassandra passes these two the other way round; the filter it builds
    // is what counts, so do the same.
    return BloomSpec{2, static_cast<std::uint32_t>(optimal_hash_count(kMinBuckets))};
  }
  // The last column of the largest allowed row is the strictest rate accepted, 6.71e-05 for row
  // 20. This check also ends the loop below: that row's lowest rate is no higher than its last
  // column, so the search stops there at the latest and never runs off the table.
  if (fp_chance < kProbs[static_cast<size_t>(max_buckets)][static_cast<size_t>(max_k)]) {
    return fail(Error::invalid_input(
        fmt::format("bloom_filter_fp_chance {} cannot be satisfied with {} buckets per key", fp_chance, max_buckets)));
  }
  int buckets = kMinBuckets;
  int k = optimal_hash_count(buckets);
  // Takes the first row whose best rate meets the target. For 0.01, row 9 offers 0.0133 and fails,
  // row 10 offers 0.00819 at 7 hash functions and is taken; the next loop then goes down to 5
  // (0.00943), as 4 would give 0.0118.
  while (kProbs[static_cast<size_t>(buckets)][static_cast<size_t>(k)] > fp_chance) {
    ++buckets;
    k = optimal_hash_count(buckets);
  }
  // Fewer hash functions where the rate allows it: cheaper lookups.
  while (kProbs[static_cast<size_t>(buckets)][static_cast<size_t>(k - 1)] <= fp_chance) --k;
  return BloomSpec{static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(buckets)};
}

Result<std::optional<BloomFilter>> bloom_filter_for_keys(std::uint64_t keys, double fp_chance) {
  // The negated comparison also refuses NaN.
  if (!(fp_chance > 0.0) || fp_chance > 1.0) {
    return fail(Error::invalid_input(fmt::format("bloom_filter_fp_chance {} is outside (0, 1]", fp_chance)));
  }
  // A rate of 1 means each lookup may be a false positive, so there is no filter at all; this is a
  // success, not an error.
  if (fp_chance == 1.0) return std::optional<BloomFilter>{};
  HX_ASSIGN_OR_RETURN(const BloomSpec spec, bloom_spec_for(keys, fp_chance));
  // Cassandra sizes by the keys it was told of, 0 included.
  const std::uint64_t bits = keys * spec.buckets_per_key + kBloomBitsetExcess;
  // Rounds up to whole 64-bit words: 64 bits need one word, 65 need two.
  const std::uint64_t words = ((bits - 1) >> 6) + 1;
  // Filter.db stores the word count as a signed 32-bit integer, and parse_bloom_filter refuses a
  // negative one, so the limit is applied before the vector is allocated.
  if (words > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return fail(Error::invalid_input(fmt::format("a Bloom filter for {} keys needs {} words, beyond Filter.db's "
                                                 "32-bit word count",
                                                 keys, words)));
  }
  return std::optional<BloomFilter>(BloomFilter(std::vector<std::uint64_t>(words, 0), spec.hash_count));
}

}  // namespace hx

#include <charconv>

#include "schema/table_schema.h"

namespace hx {

// Reads the rate from the option's text, ignoring blanks around it. The whole remaining text must
// be a number: " 0.01 " gives 0.01, while "0.1x" or "+0.1" gives the default, because from_chars
// stops early at the "x" and takes no plus sign.
double table_bloom_filter_fp_chance(const TableSchema& schema) {
  const auto it = schema.options.find("bloom_filter_fp_chance");
  if (it == schema.options.end()) return kDefaultBloomFilterFpChance;
  std::string_view text = it->second;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return kDefaultBloomFilterFpChance;
  if (value == 1.0) return 1.0;
  // Zero, negative, NaN and above-one values match neither test and end in the default, so a bad
  // option does not reach bloom_filter_for_keys as an error.
  if (value > 0.0 && value < 1.0) return value;
  return kDefaultBloomFilterFpChance;
}

}  // namespace hx

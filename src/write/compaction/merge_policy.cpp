/*
 * Picks which data files to merge next by grouping files of similar size. Construction goes
 * through a factory that checks the two thresholds, and a selection then works only from the paths
 * given and their sizes on disk, keeping nothing between calls. Files are sorted by size, gathered
 * into buckets around a running average, and the bucket with the smallest file among those that
 * are full enough supplies the result. An empty result means there is nothing to merge, while a
 * file whose size cannot be read fails the whole selection.
 */
#include "write/compaction/merge_policy.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "os/file.h"

namespace hx {
namespace {

struct Sized {
  std::filesystem::path path;
  std::uint64_t size = 0;
};

// The path breaks ties because std::sort does not keep equal elements in order; without it, the
// listing order could change the selection.
bool smaller(const Sized& a, const Sized& b) {
  if (a.size != b.size) return a.size < b.size;
  return a.path < b.path;  // component by component
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

bool fits(std::uint64_t size, std::uint64_t average) {
  const double s = static_cast<double>(size);
  const double avg = static_cast<double>(average);
  if (kBucketLow * avg <= s && s <= kBucketHigh * avg) return true;
  // Below the minimum size the ratio is ignored, so small files share a bucket however much they
  // differ.
  return size < kMinSSTableSize && average < kMinSSTableSize;
}

}  // namespace

Result<std::unique_ptr<STCSPolicy>> STCSPolicy::create(std::uint64_t min_threshold, std::uint64_t max_threshold) {
  if (min_threshold == 0) return fail(Error::invalid_input("min_threshold must be greater than 0"));
  // With max at least min, the cap in select never cuts a chosen bucket below min_threshold.
  if (max_threshold < min_threshold) {
    return fail(Error::invalid_input(
        fmt::format("max_threshold ({}) must be >= min_threshold ({})", max_threshold, min_threshold)));
  }
  return std::unique_ptr<STCSPolicy>(new STCSPolicy(min_threshold, max_threshold));
}

std::string STCSPolicy::debug_string() const {
  return fmt::format(
      "STCSPolicy {{ min_threshold: {}, max_threshold: {}, bucket_low: {}, bucket_high: {}, min_sstable_size: {} }}",
      min_threshold_, max_threshold_, kBucketLow, kBucketHigh, kMinSSTableSize);
}

Result<std::vector<std::filesystem::path>> STCSPolicy::select(const std::vector<std::filesystem::path>& data_paths) const {
  if (data_paths.size() < min_threshold_) return std::vector<std::filesystem::path>{};
  std::vector<Sized> files;
  files.reserve(data_paths.size());
  for (const std::filesystem::path& path : data_paths) {
    auto st = stat_path(path.string());
    if (!st) {
      return fail(Error::storage(
          fmt::format("Failed to read SSTable metadata for {}: {}", path.string(), st.error().message())));
    }
    files.push_back(Sized{path, st->size});
  }
  std::sort(files.begin(), files.end(), smaller);

  // Buckets keyed by their average size; a bucket whose new average lands on
  // another's key replaces it, as Cassandra's map of buckets does.
  std::map<std::uint64_t, std::vector<Sized>> buckets;
  for (Sized& file : files) {
    // The map iterates by ascending average, so a file that fits several buckets joins the one
    // with the smallest.
    auto fit = std::find_if(buckets.begin(), buckets.end(), [&](const auto& b) { return fits(file.size, b.first); });
    if (fit == buckets.end()) {
      const std::uint64_t key = file.size;
      buckets[key] = std::vector<Sized>{std::move(file)};
      continue;
    }
    const std::uint64_t n = fit->second.size();
    // The old total is rebuilt from the rounded average: two files averaging 100 joined by one of
    // 130 give (2 * 100 + 130) / 3 = 110.
    const std::uint64_t average = saturating_add(saturating_mul(n, fit->first), file.size) / (n + 1);
    // The average is the map key, so the members must be moved out before the erase and stored
    // again under the new one.
    std::vector<Sized> members = std::move(fit->second);
    buckets.erase(fit);
    members.push_back(std::move(file));
    buckets[average] = std::move(members);
  }

  std::vector<std::vector<Sized>> ordered;
  ordered.reserve(buckets.size());
  for (auto& [key, members] : buckets) {
    std::sort(members.begin(), members.end(), smaller);
    ordered.push_back(std::move(members));
  }
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return smaller(a.front(), b.front()); });
  for (const std::vector<Sized>& bucket : ordered) {
    if (bucket.size() < min_threshold_) continue;
    std::vector<std::filesystem::path> chosen;
    const size_t take = static_cast<size_t>(std::min<std::uint64_t>(bucket.size(), max_threshold_));
    for (size_t i = 0; i < take; ++i) chosen.push_back(bucket[i].path);
    return chosen;
  }
  return std::vector<std::filesystem::path>{};
}

}  // namespace hx

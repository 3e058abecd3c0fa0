// Which flushed generations of a table are merged next. The one policy is
// size-tiered, as Cassandra's SizeTieredCompactionStrategy groups files: files
// of similar size share a bucket, every file under 50 MiB shares the first
// one, and the first bucket (smallest files first) that holds enough files
// is merged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace hx {

class MergePolicy {
 public:
  virtual ~MergePolicy() = default;
  virtual std::string debug_string() const = 0;
  // The Data.db paths to merge next, a subset of `data_paths`; empty when
  // nothing is due.
  virtual Result<std::vector<std::filesystem::path>> select(
      const std::vector<std::filesystem::path>& data_paths) const = 0;
};

// A file fits a bucket between these multiples of its average size.
inline constexpr double kBucketLow = 0.5;
inline constexpr double kBucketHigh = 1.5;
// Files below this size all fit one bucket (Cassandra's min_sstable_size).
inline constexpr std::uint64_t kMinSSTableSize = 50ull * 1024 * 1024;

class STCSPolicy final : public MergePolicy {
 public:
  // InvalidInput for min_threshold 0 or max_threshold below min_threshold.
  static Result<std::unique_ptr<STCSPolicy>> create(std::uint64_t min_threshold, std::uint64_t max_threshold);

  // STCSPolicy { min_threshold: 4, max_threshold: 32, bucket_low: 0.5, ... }
  std::string debug_string() const override;
  // Fewer than min_threshold paths: nothing, and no file is looked at.
  // Otherwise each file's size is read (Storage "Failed to read SSTable
  // metadata for <path>: <error>" for the first that cannot be), and the
  // first max_threshold members of the first bucket of at least
  // min_threshold files are returned, smallest first (ties by path).
  Result<std::vector<std::filesystem::path>> select(const std::vector<std::filesystem::path>& data_paths) const override;

  std::uint64_t min_threshold() const { return min_threshold_; }
  std::uint64_t max_threshold() const { return max_threshold_; }

 private:
  STCSPolicy(std::uint64_t min_threshold, std::uint64_t max_threshold)
      : min_threshold_(min_threshold), max_threshold_(max_threshold) {}

  std::uint64_t min_threshold_;
  std::uint64_t max_threshold_;
};

}  // namespace hx

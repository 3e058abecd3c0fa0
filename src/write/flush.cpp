// The flush: the memtable becomes one new generation, published in a fixed
// order, and only then are the log and the memtable emptied.
//
// Publication order: every component but TOC.txt written and synced; the
// table, keyspace and data directories synced (their new entries are
// durable); TOC.txt written (synced and renamed into place); the table
// directory synced again. A generation whose flush failed after its first
// file appeared is never written again: it is unpublished (TOC.txt first)
// and the next attempt takes the next number, so a crash never leaves a
// half-rewritten generation with a TOC.txt.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "os/file.h"
#include "os/writable_file.h"
#include "sstable/writer/component_files.h"
#include "write/write_engine.h"

namespace hx::write {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMicrosPerSecond = 1'000'000;

// The table's directory, then its parents up to and including data/.
std::vector<fs::path> directories_to_sync(const fs::path& table_dir, const fs::path& data_dir) {
  std::vector<fs::path> out{table_dir};
  while (out.back() != data_dir) {
    const fs::path parent = out.back().parent_path();
    if (parent.empty() || parent == out.back()) break;
    // Only directories inside data/ (by whole components).
    auto [d, p] = std::mismatch(data_dir.begin(), data_dir.end(), parent.begin(), parent.end());
    if (d != data_dir.end()) break;
    out.push_back(parent);
  }
  return out;
}

Status sync_data_dir(const fs::path& dir) {
  if (auto s = sync_directory(dir.string()); !s) {
    return fail(Error::storage(fmt::format("Failed to fsync data directory {}: {}", dir.string(), s.error().message())));
  }
  return {};
}

}  // namespace

Result<std::optional<std::string>> WriteEngine::flush_run() {
  if (closed_.load()) return fail(Error::invalid_input(kEngineClosedMessage));
  return flush();
}

Result<std::optional<std::string>> WriteEngine::flush() {
  if (memtable_.empty()) return std::optional<std::string>();
  // A number whose files are already there (put there by anything but this
  // engine) is passed over: the writer creates its files over existing ones.
  const fs::path dir = table_dir();
  while (next_generation_ != 0 && (path_exists(component_path(dir, next_generation_, SSTableComponent::Data)) ||
                                   path_exists(component_path(dir, next_generation_, SSTableComponent::Toc)))) {
    ++next_generation_;
  }
  const std::uint64_t generation = next_generation_;
  if (generation == 0) return fail(Error::storage("No SSTable generation number is left"));
  auto written = write_generation(generation);
  if (!written) {
    // Whatever this attempt wrote stays out of use, and its number is not
    // taken again: memtable and log still hold every mutation.
    unpublish(generation);
    ++next_generation_;
    return written;
  }
  // The generation is durable: the log's records are no longer needed.
  Status truncated = wal_ ? wal_->truncate() : Status{};
  memtable_.clear();
  ++flush_count_;
  ++next_generation_;
  pending_flush_error_.reset();
  warned_flush_error_.reset();
  if (!truncated) {
    return fail(Error::storage(fmt::format(
        "WAL truncate failed AFTER zeroing the WAL ({}); the WAL is no longer a replayable recovery marker. The "
        "flushed SSTable is durable and the generation has been advanced so a retry will not overwrite it.",
        truncated.error().to_string())));
  }
  return written;
}

Result<std::optional<std::string>> WriteEngine::write_generation(std::uint64_t generation) {
  const fs::path dir = table_dir();
  const std::int64_t now_micros = config_.clock.now_micros();
  const auto now_seconds = static_cast<std::uint32_t>(std::max<std::int64_t>(now_micros / kMicrosPerSecond, 0));
  const std::vector<Memtable::Partition> partitions = memtable_.sorted_partitions();
  SSTableWriterOptions options;
  options.expected_partitions = std::max<std::uint64_t>(partitions.size(), 1);
  options.udts = config_.udts.get();
  options.now_seconds = now_seconds;
  HX_ASSIGN_OR_RETURN(auto writer,
                      SSTableWriter::create(dir, generation, config_.schema,
                                            memtable_.encoding_minima(static_cast<std::int32_t>(now_seconds)), options));
  std::vector<Mutation> mutations;
  for (const Memtable::Partition& p : partitions) {
    // The memtable stays whole until the generation is durable: the writer
    // consumes the mutations decoded from it.
    HX_TRY(memtable_.mutations(p, mutations));
    HX_TRY(writer->append_consuming(p.key, mutations));
  }
  HX_ASSIGN_OR_RETURN(const FinishedGeneration finished, writer->finish_unpublished());
  for (const fs::path& d : directories_to_sync(dir, config_.data_dir)) HX_TRY(sync_data_dir(d));
  HX_TRY(writer->publish(finished));
  HX_TRY(sync_data_dir(dir));
  return std::optional<std::string>(finished.data_path);
}

void WriteEngine::unpublish(std::uint64_t generation) const {
  // TOC.txt first: a removal that stops half-way leaves an unpublished
  // generation, which the next open sweeps away.
  const fs::path dir = table_dir();
  static constexpr SSTableComponent kOrder[] = {
      SSTableComponent::Toc,     SSTableComponent::Data,   SSTableComponent::Index,
      SSTableComponent::Summary, SSTableComponent::Statistics, SSTableComponent::CompressionInfo,
      SSTableComponent::Crc,     SSTableComponent::Filter, SSTableComponent::Digest};
  for (SSTableComponent c : kOrder) (void)remove_file_if_exists(component_path(dir, generation, c));
  (void)sync_directory(dir.string());
}

}  // namespace hx::write

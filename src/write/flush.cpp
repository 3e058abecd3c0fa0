// The flush: the memtable becomes one new generation, published in a fixed
// order, and only then are the log and the memtable emptied.
//
// Order: the table directory is checked to be the write directory's own (no
// link below data/); data/.flush-tmp-<n>/<keyspace>/<table> is made and
// data/ synced; the generation is written whole into it, every component
// synced and TOC.txt last; publish_generation moves its files into the
// table directory (no file replaced), syncs the table, keyspace and data
// directories, moves TOC.txt and syncs the table directory again; the
// temporary directory goes; the log is emptied. A crash at any step leaves either the generation
// published, or its files in the temporary directory and at most some of
// them (never TOC.txt) in the table directory, which the next open removes
// because the temporary directory of their number is still there. A
// generation whose flush failed is never written again: the next attempt
// takes the next number.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/interrupt.h"
#include "os/directory.h"
#include "os/file.h"
#include "sstable/writer/component_files.h"
#include "write/compaction/publish.h"
#include "write/write_engine.h"

namespace hx::write {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMicrosPerSecond = 1'000'000;

// Refuses a table directory reached through a link (or any level between it
// and data/ that is not a directory): a generation written there would lie
// outside the write directory, where no read and no sweep of it looks.
Status check_table_directory(const fs::path& table_dir, const fs::path& data_dir) {
  for (fs::path p = table_dir; p != data_dir && p.has_parent_path() && p != p.parent_path(); p = p.parent_path()) {
    auto type = entry_type(p);
    if (!type) {
      if (type.error().os_errno() == ENOENT) continue;  // made by the flush
      return fail(Error::storage(
          fmt::format("Failed to flush into {}: cannot read {}: {}", table_dir.string(), p.string(), type.error().message())));
    }
    if (*type == fs::file_type::symlink) {
      return fail(Error::invalid_path(fmt::format(
          "Refusing to flush into {}: {} is a symbolic link, and generations written through it would lie outside the "
          "write directory, where no read finds them",
          table_dir.string(), p.string())));
    }
    if (*type != fs::file_type::directory) {
      return fail(Error::invalid_path(
          fmt::format("Refusing to flush into {}: {} is not a directory", table_dir.string(), p.string())));
    }
  }
  return {};
}

fs::path flush_temp_dir(const fs::path& data_dir, std::uint64_t generation) {
  return data_dir / (std::string(kFlushTempPrefix) + std::to_string(generation));
}

}  // namespace

Result<std::optional<std::string>> WriteEngine::flush_run() {
  if (closed_.load()) return fail(Error::invalid_input(kEngineClosedMessage));
  return flush();
}

bool WriteEngine::generation_taken(std::uint64_t generation) const {
  return entry_exists(flush_temp_dir(config_.data_dir, generation).string()) ||
         entry_exists((config_.data_dir / (std::string(kCompactionTempPrefix) + std::to_string(generation))).string());
}

Result<std::optional<std::string>> WriteEngine::flush() {
  if (memtable_.empty()) return std::optional<std::string>();
  HX_TRY(check_table_directory(table_dir(), config_.data_dir));
  // A number whose files are already there (put there by anything but this
  // engine) is passed over: its files are never written over. So is one a
  // transaction log in the table directory names (read, the generation
  // would be taken for the log's leftover), and one a generation of the
  // table holds in any version, here or in the node's directory of it.
  HX_ASSIGN_OR_RETURN(next_generation_, unused_generation(table_dir(), next_generation_, [this](std::uint64_t g) {
                        return generation_taken(g);
                      }));
  const std::uint64_t generation = next_generation_;
  auto written = write_generation(generation);
  if (!written) {
    // Whatever this attempt wrote stays out of use, and its number is not
    // taken again: memtable and log still hold every mutation.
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
  const fs::path temp = flush_temp_dir(config_.data_dir, generation);
  const fs::path out_dir = temp / config_.schema.keyspace / config_.schema.table;
  if (Status made = create_dir_all(out_dir); !made) {
    (void)remove_tree(temp);
    return fail(Error::storage(
        fmt::format("Failed to create flush directory {}: {}", out_dir.string(), made.error().message())));
  }
  // The temporary directory's name is what proves to the next open that
  // files of this number in the table directory are this flush's unfinished
  // work: it is durable before anything moves out of it.
  if (Status synced = sync_directory(config_.data_dir.string()); !synced) {
    (void)remove_tree(temp);
    return fail(Error::storage(fmt::format("Failed to sync data directory {} after creating {}: {}",
                                           config_.data_dir.string(), temp.string(), synced.error().message())));
  }
  auto published = [&]() -> Result<PublishedGeneration> {
    const std::int64_t now_micros = config_.clock.now_micros();
    const auto now_seconds = static_cast<std::uint32_t>(std::max<std::int64_t>(now_micros / kMicrosPerSecond, 0));
    const std::vector<Memtable::Partition> partitions = memtable_.sorted_partitions();
    SSTableWriterOptions options;
    options.expected_partitions = std::max<std::uint64_t>(partitions.size(), 1);
    options.udts = config_.udts.get();
    options.now_seconds = now_seconds;
    HX_ASSIGN_OR_RETURN(auto writer, SSTableWriter::create(out_dir, generation, config_.schema,
                                                           memtable_.encoding_minima(static_cast<std::int32_t>(now_seconds)),
                                                           options));
    std::vector<Mutation> mutations;
    for (const Memtable::Partition& p : partitions) {
      // The caller may stop the flush between partitions: what was written
      // goes with the temporary directory, and the memtable and the log
      // keep every mutation for a later flush.
      HX_TRY(check_interrupt());
      // The memtable stays whole until the generation is durable: the writer
      // consumes the mutations decoded from it.
      HX_TRY(memtable_.mutations(p, mutations));
      HX_TRY(writer->append_consuming(p.key, mutations));
    }
    HX_ASSIGN_OR_RETURN(const FinishedGeneration finished, writer->finish());
    writer.reset();
    return publish_generation(finished, out_dir, dir, config_.data_dir);
  }();
  // The temporary directory names the generation's files in the table
  // directory as this flush's own: it stays while any is left there without
  // TOC.txt (a roll-back that could not remove one), for the next open.
  if (published || !any_component_file(dir, generation)) (void)remove_tree(temp);
  if (!published) return fail(std::move(published).error());
  return std::optional<std::string>(published->data_path.string());
}

}  // namespace hx::write

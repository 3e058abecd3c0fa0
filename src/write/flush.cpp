// The flush: the memtable becomes one new generation, published in a fixed
// order, and only then are the log and the memtable emptied.
//
// Order: the table directory is checked to be the write directory's own (no
// link below the write directory, data/ included, and data/ the directory
// the engine opened, not another put in its place since); data/.flush-tmp-<n>/
// <keyspace>/<table> is made and data/ synced; the generation is written
// whole into it, every component synced and TOC.txt last; the table
// directory and the ones above it are held (made when missing, never
// through a link) and publish_generation moves the files into it (no file
// replaced), syncs the table, keyspace and data directories, checks that
// the table directory is still the one the reads walk, moves TOC.txt,
// syncs the table directory and checks that again; the temporary directory
// goes; data/ is checked once more to be the one opened; the log is emptied. Every file is made, moved and removed through
// the descriptors of directories held from the check on, never by a path a
// link put in the place of a directory since could lead astray. A crash at
// any step leaves either the generation published, or its files in the
// temporary directory and at most some of them (never TOC.txt) in the table
// directory, which the next open removes because the temporary directory
// of their number is still there. A generation whose flush failed is never
// written again: the next attempt takes the next number.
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
  // A table directory reached through a link (or any level between it and
  // the write directory that is not a directory) is refused before anything
  // is written: a generation written there would lie outside the write
  // directory, where no read finds it.
  // Nor is anything written while the keyspace or table directory held
  // since the engine first reached it is away from its path.
  HX_TRY(write_dir_->table(config_.schema.keyspace, config_.schema.table, false, flush_action()));
  HX_TRY(write_dir_->check_table_unmoved(flush_action()));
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
  // A data/ put in the place of the one the engine opened since the
  // publication was checked leaves the generation where no read walks: the
  // log keeps its records (and the memtable its rows, which a later flush
  // writes again, the same cells) until data/ is back.
  // So does a keyspace or table directory renamed away since: the
  // generation lies in the one held, which the reads no longer take as the
  // table's.
  if (auto data = write_dir_->data(flush_action()); !data) {
    ++next_generation_;
    return fail(std::move(data).error());
  }
  if (Status in_place = write_dir_->check_table_unmoved(flush_action()); !in_place) {
    ++next_generation_;
    return fail(std::move(in_place).error());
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

std::string WriteEngine::flush_action() const { return fmt::format("flush into {}", table_dir().string()); }

Status WriteEngine::check_data_unmoved(std::string_view action) const { return write_dir_->check_data_unmoved(action); }

Status WriteEngine::check_table_unmoved(std::string_view action) const {
  return write_dir_->check_table_unmoved(action);
}

std::optional<DataReach> WriteEngine::data_reach_of(const fs::path& read_dir) const {
  return write_dir_->reach_of(read_dir);
}

Status WriteEngine::check_data_walked(std::string_view action, const fs::path& read_dir,
                                      const std::optional<DataReach>& reach, std::span<const fs::path> listed,
                                      std::span<const FileIdentity> identities) const {
  return write_dir_->check_walked(action, read_dir, reach, listed, identities);
}

Result<std::optional<std::string>> WriteEngine::write_generation(std::uint64_t generation) {
  const std::string action = flush_action();
  HX_ASSIGN_OR_RETURN(const HeldDirectory data, write_dir_->data(action));
  const fs::path temp = flush_temp_dir(data.path, generation);
  const std::string levels[] = {temp.filename().string(), config_.schema.keyspace, config_.schema.table};
  const fs::path out_dir = temp / config_.schema.keyspace / config_.schema.table;
  auto remove_temp = [&] { (void)data.handle->remove_child_tree(levels[0], temp.string()); };
  auto out = make_below(data, levels);
  if (!out) {
    remove_temp();
    return fail(Error::storage(
        fmt::format("Failed to create flush directory {}: {}", out_dir.string(), out.error().message())));
  }
  // The temporary directory's name is what proves to the next open that
  // files of this number in the table directory are this flush's unfinished
  // work: it is durable before anything moves out of it.
  if (Status synced = data.handle->sync(data.path.string()); !synced) {
    remove_temp();
    return fail(Error::storage(fmt::format("Failed to sync data directory {} after creating {}: {}",
                                           data.path.string(), temp.string(), synced.error().message())));
  }
  // The table's directories, held from the check before the first file
  // moves until the generation counts.
  std::optional<HeldTable> dirs;
  auto published = [&]() -> Result<PublishedGeneration> {
    const std::int64_t now_micros = config_.clock.now_micros();
    const auto now_seconds = static_cast<std::uint32_t>(std::max<std::int64_t>(now_micros / kMicrosPerSecond, 0));
    const std::vector<Memtable::Partition> partitions = memtable_.sorted_partitions();
    SSTableWriterOptions options;
    options.expected_partitions = std::max<std::uint64_t>(partitions.size(), 1);
    options.udts = config_.udts.get();
    options.now_seconds = now_seconds;
    options.directory_handle = out->handle;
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
    HX_ASSIGN_OR_RETURN(dirs, write_dir_->table(config_.schema.keyspace, config_.schema.table, true, action));
    PublishPlaces places{*out, dirs->table, {dirs->keyspace, dirs->data},
                         [this, held = *dirs] { return write_dir_->unchanged(held); }};
    return publish_generation(finished, places);
  }();
  // The temporary directory names the generation's files in the table
  // directory as this flush's own: it stays while any is left there without
  // TOC.txt (a roll-back that could not remove one), for the next open.
  if (published || !dirs || !any_component_file(*dirs->table.handle, dirs->table.path, generation)) remove_temp();
  if (!published) return fail(std::move(published).error());
  return std::optional<std::string>(published->data_path.string());
}

}  // namespace hx::write

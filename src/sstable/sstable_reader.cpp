/*
 * Opens one generation from the path of its Data.db and keeps what was learned about it for the
 * reads that follow. Opening fills a single SSTableParts step by step, later steps using what
 * earlier ones stored, then checks the components against each other and moves the parts into a
 * reader; a step that fails ends the opening before a reader exists. Facts found later are kept in
 * slots that const methods fill, so readers shared as const can still cache. Quick slots share
 * slots_mutex_, while walks and legacy catalogue builds run under walk_mutex_, so a long walk does
 * not hold up the quick ones.
 */
#include "sstable/sstable_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>

#include "format/descriptor/path_parts.h"
#include "format/values/byte_comparable.h"
#include "os/file.h"
#include "sstable/access_choice.h"
#include "sstable/component_loading.h"
#include "sstable/data_length.h"
#include "sstable/data_range.h"
#include "sstable/generation_files.h"
#include "sstable/generation_name.h"
#include "sstable/sstable_id.h"

namespace hx {
namespace {

// Version codes whose header columns give a table schema.
constexpr std::uint8_t kFirstSchemaVersionCode = 4;
constexpr std::uint8_t kLastSchemaVersionCode = 11;

}  // namespace

StatisticsGates statistics_gates_of(const VersionGates& gates) {
  StatisticsGates out;
  out.has_uint_deletion_time = gates.has_uint_deletion_time;
  out.has_improved_min_max = gates.has_improved_min_max;
  out.has_legacy_min_max = gates.has_legacy_min_max;
  return out;
}

// Matches a part of the name, so the bare class name and a package-qualified one both count.
// Without statistics the answer is false.
bool SSTableParts::byte_ordered_partitioner() const {
  return statistics && statistics->partitioner.find("ByteOrdered") != std::string::npos;
}

// Falls back to Murmur3 when there are no statistics or they name no partitioner. The view borrows
// the stored string, so it must not outlive these parts.
std::string_view SSTableParts::partitioner() const {
  if (!statistics || statistics->partitioner.empty()) return kMurmur3Partitioner;
  return statistics->partitioner;
}

std::shared_ptr<SSTableReader> SSTableReader::from_parts(SSTableParts parts) {
  return std::shared_ptr<SSTableReader>(new SSTableReader(std::move(parts)));
}

// A catalogue set at opening wins; with no table or no index to build one from, the empty optional
// is returned as it is. Otherwise the first caller builds it from the index entries and concurrent
// callers wait in call_once for that result.
const std::optional<SSTableIndex>& SSTableReader::catalogue() const {
  if (parts_.catalogue || !parts_.catalogue_table || !parts_.index) return parts_.catalogue;
  std::call_once(catalogue_once_,
                 [&] { built_catalogue_ = SSTableIndex::from_entries(*parts_.catalogue_table, parts_.index->entries()); });
  return built_catalogue_;
}

// Returns its own reference, so a caller's schema stays alive when set_table_schema replaces the
// slot meanwhile.
std::shared_ptr<const TableSchema> SSTableReader::table_schema() const {
  std::lock_guard lock(slots_mutex_);
  return table_schema_;
}

void SSTableReader::set_table_schema(std::shared_ptr<const TableSchema> schema) const {
  std::lock_guard lock(slots_mutex_);
  table_schema_ = std::move(schema);
}

// Asking and marking take the lock separately: two threads may both see false and verify the same
// chunk, which costs time but leaves the same answer.
bool SSTableReader::crc_chunk_verified(std::uint64_t chunk) const {
  std::lock_guard lock(slots_mutex_);
  return verified_crc_chunks_.contains(chunk);
}

void SSTableReader::mark_crc_chunk_verified(std::uint64_t chunk) const {
  std::lock_guard lock(slots_mutex_);
  verified_crc_chunks_.insert(chunk);
}

void SSTableReader::need_first_piece_bytes(std::uint64_t bytes) const {
  std::uint64_t now = first_piece_bytes_.load(std::memory_order_relaxed);
  // Raises the value to a maximum and never lowers it. A failed exchange reloads `now`, so the
  // loop ends once this value is stored or another thread has stored one as large: from 4096,
  // calls with 8192 and 6000 end at 8192 in either order. Relaxed order is enough because the
  // number publishes no other data.
  while (now < bytes && !first_piece_bytes_.compare_exchange_weak(now, bytes, std::memory_order_relaxed)) {
  }
}

std::shared_ptr<const std::vector<std::uint64_t>> SSTableReader::partition_entries() const {
  std::lock_guard lock(slots_mutex_);
  return partition_entries_;
}

// The first list stored wins; a later caller gets that one back and should use it instead of its
// own.
std::shared_ptr<const std::vector<std::uint64_t>> SSTableReader::store_partition_entries(
    std::shared_ptr<const std::vector<std::uint64_t>> entries) const {
  std::lock_guard lock(slots_mutex_);
  if (!partition_entries_) {
    partition_entries_ = std::move(entries);
    // Stored with release once the list is complete, so an acquire load of the raw pointer sees
    // its contents. The pointer stays good because a list in the slot is not replaced here.
    partition_entries_view_.store(partition_entries_.get(), std::memory_order_release);
  }
  return partition_entries_;
}

// The walk runs with the lock held, so concurrent callers wait for one walk rather than each doing
// their own. A failed walk leaves the slot empty and the next call tries again.
Result<std::shared_ptr<const WalkedPartitions>> SSTableReader::walked_partitions(
    const std::function<Result<std::shared_ptr<const WalkedPartitions>>()>& walk) const {
  std::lock_guard lock(walk_mutex_);
  if (!walked_partitions_) {
    HX_ASSIGN_OR_RETURN(walked_partitions_, walk());
  }
  return walked_partitions_;
}

Result<std::shared_ptr<const LegacyCatalogue>> SSTableReader::legacy_catalogue(
    const std::function<bool(const LegacyCatalogue&)>& serves,
    const std::function<Result<std::shared_ptr<const LegacyCatalogue>>()>& build) const {
  std::lock_guard lock(walk_mutex_);
  // A kept catalogue that does not serve this request is replaced; callers still holding the old
  // one keep it alive through their own reference. The new one is returned without asking `serves`
  // again.
  if (!legacy_catalogue_ || !serves(*legacy_catalogue_)) {
    HX_ASSIGN_OR_RETURN(legacy_catalogue_, build());
  }
  return legacy_catalogue_;
}

namespace {

// Data.db opened in the access mode chosen for its size and the machine.
Status open_data_access(SSTableParts& r, const std::string& path, const FileStat& stat, const Config& config) {
  r.file_size = stat.size;
  const AccessChoice choice = choose_access(r.file_size, config.storage, physical_memory_bytes());
  r.reader_tuning.use_mmap = choice.use_mmap;
  r.reader_tuning.mmap_min_size_bytes = config.storage.mmap_min_size_bytes;
  HX_ASSIGN_OR_RETURN(OpenedData data, open_data(path, r.file_size, choice));
  r.access = std::move(data.access);
  r.data_source = std::move(data.source);
  r.read_at = std::move(data.read_at);
  return {};
}

// What the loaded components say together: a partitioner other than
// Murmur3 is stated, and the serialization header of Statistics.db names
// the columns more fully than the Data.db header.
void apply_statistics(SSTableParts& r) {
  if (!r.statistics) return;
  const std::string& partitioner = r.statistics->partitioner;
  if (!partitioner.empty() && partitioner != kMurmur3Partitioner) {
    r.warnings.push_back(fmt::format(
        "{} was written with partitioner {}, not Murmur3Partitioner: its partitions are not in Murmur3 token order, "
        "so token-ordered lookups and merges do not apply to it",
        r.path, partitioner));
  }
  const SerializationHeader& sh = r.statistics->header;
  // An empty serialization header must not wipe the columns the Data.db header gave. Otherwise
  // they are replaced in the order partition key, clustering, then the rest.
  if (!sh.partition_key_columns.empty() || !sh.clustering_columns.empty() || !sh.columns.empty()) {
    r.header.columns.clear();
    r.header.columns.insert(r.header.columns.end(), sh.partition_key_columns.begin(), sh.partition_key_columns.end());
    r.header.columns.insert(r.header.columns.end(), sh.clustering_columns.begin(), sh.clustering_columns.end());
    r.header.columns.insert(r.header.columns.end(), sh.columns.begin(), sh.columns.end());
  }
}

// Statistics.db counts every partition once (its partition-size histogram
// takes one sample a partition): an Index.db with another number of entries
// was cut short or damaged, and would hide partitions from lookups.
//
// Index.db also lists its partitions in the partitioner's order (by token
// for Murmur3, equal tokens by key bytes; by key bytes for ByteOrdered): an
// entry out of that order had its key changed, and a lookup of the key it
// held would find nothing.
Status check_index_against_statistics(const SSTableParts& r) {
  if (!r.index || !r.statistics) return {};
  const IndexEntries& entries = r.index->entries();
  // A recorded count of zero is taken as no count and is not compared.
  if (r.statistics->estimated_partitions != 0 && entries.size() != r.statistics->estimated_partitions) {
    return fail(Error::corruption(fmt::format("{} holds {} partition entries but Statistics.db records {} partitions",
                                              r.index_path, entries.size(), r.statistics->estimated_partitions)));
  }
  const bool by_bytes = r.byte_ordered_partitioner();
  // The order of other partitioners is not known here, so only the count is checked for them.
  if (!by_bytes && r.statistics->partitioner != kMurmur3Partitioner) return {};
  const auto bytes_less = [](std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  };
  std::optional<std::int64_t> previous_token;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::span<const std::uint8_t> key = entries.key(i);
    // A constant token makes every ByteOrdered comparison fall through to the key bytes.
    const std::int64_t token = by_bytes ? 0 : partition_token(key);
    if (i > 0) {
      const std::span<const std::uint8_t> before = entries.key(i - 1);
      // The order is strict, so a repeated key fails too. Tokens -5, 3, 3 with keys 09, 0a, 0b
      // pass; another 0b after them has an equal token and is not less by bytes, so it is refused.
      const bool ordered = token != *previous_token ? *previous_token < token : bytes_less(before, key);
      if (!ordered) {
        return fail(Error::corruption(fmt::format(
            "{}: entry {} is out of the partitioner's order (its key was changed or the file damaged)", r.index_path,
            i)));
      }
    }
    previous_token = token;
  }
  return {};
}

void derive_header_schema(SSTableParts& r) {
  // Our own header of block entries (codes 0 to 3) lists its columns too.
  const bool own_legacy_header = r.data_offset != 0 && r.header.version_code < kFirstSchemaVersionCode;
  // Codes 4 to 11 go on, and lower ones only when the data starts past offset zero: code 2 with
  // offset 0 stops here, as does code 12.
  if (!own_legacy_header &&
      (r.header.version_code < kFirstSchemaVersionCode || r.header.version_code > kLastSchemaVersionCode)) {
    return;
  }
  // A header that gives no schema does not fail the opening; header_schema just stays unset.
  if (auto schema = TableSchema::from_sstable_header(r.header)) {
    r.header_schema = std::make_shared<const TableSchema>(std::move(*schema));
  }
}

}  // namespace

Result<std::shared_ptr<SSTableReader>> SSTableReader::open(const std::string& path, const Config& config,
                                                           std::shared_ptr<const Platform> platform) {
  return open(path, config, std::move(platform), BlockCache::from_config(config));
}

Result<std::shared_ptr<SSTableReader>> SSTableReader::open(const std::string& path, const Config& config,
                                                           std::shared_ptr<const Platform> platform,
                                                           std::shared_ptr<BlockCache> cache) {
  HX_ASSIGN_OR_RETURN(const GenerationName name, parse_generation_name(path));

  SSTableParts r;
  r.path = path;
  r.platform = std::move(platform);
  r.block_cache = std::move(cache);
  r.settings = config;
  r.gates = std::make_shared<const VersionGates>(name.gates);
  r.generation = name.generation;

  HX_ASSIGN_OR_RETURN(r.component_stamps, stamp_generation_files(path));
  r.has_toc = r.component_stamps.size() > 1;
  // One stat supplies both the size the file is opened with and the id its blocks are cached
  // under, so the two describe the same state of the file.
  HX_ASSIGN_OR_RETURN(const FileStat stat, stat_path(path));
  HX_TRY(open_data_access(r, path, stat, config));
  r.sstable_id = sstable_id_of(path, stat);

  HX_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> head, read_header_buffer(*r.data_source, r.file_size));
  HX_TRY(load_bti_tries(r, name));
  HX_TRY(load_data_header(r, name, head));
  HX_TRY(load_compression(r));
  load_data_digest(r);
  if (name.cassandra_named) {
    if (auto warning = unverifiable_data_warning(r)) r.warnings.push_back(std::move(*warning));
  }
  // Without a base name there is no sibling path to form, so Statistics.db is not looked for here.
  if (name.base) HX_TRY(load_statistics_component(r, name, sibling_path(path, *name.base + "-Statistics.db")));
  // Before the index, whose positions a cut Data.db would fail without
  // saying why.
  HX_TRY(check_data_length(r, name));
  HX_TRY(load_partition_index(r, name));
  HX_TRY(load_filter(r, name));
  if (name.base) HX_TRY(load_summary_component(r, sibling_path(path, *name.base + "-Summary.db")));
  // Needs both the index and the statistics loaded; with either absent it passes without checking.
  HX_TRY(check_index_against_statistics(r));

  // Must come before the schema is derived, which reads the columns this step may replace.
  apply_statistics(r);
  derive_header_schema(r);
  return from_parts(std::move(r));
}

}  // namespace hx

#include "sstable/sstable_reader.h"

#include <fmt/format.h>

#include "format/statistics/statistics_checksums.h"
#include "format/statistics/repair_state.h"
#include "sstable/access_choice.h"
#include "os/component_file.h"
#include "sstable/compression_locator.h"
#include "format/descriptor/descriptor.h"
#include "sstable/header_loading.h"
#include "os/direct_io.h"
#include "os/file.h"
#include "os/memory_map.h"
#include "format/descriptor/path_parts.h"
#include "sstable/sstable_id.h"
#include "format/descriptor/sstable_paths.h"
#include "types/named_enums.h"
#include "base/debug_quote.h"

namespace hx {
namespace {

// The newest version of each format this reader knows; a later one has a
// layout it cannot know and is refused as newer.
// Chunk length recorded with a resolved compression (the chunks themselves
// are located through CompressionInfo.db).
constexpr std::uint32_t kResolvedChunkLength = 65536;
// Version codes whose header columns give a table schema.
constexpr std::uint8_t kFirstSchemaVersionCode = 4;
constexpr std::uint8_t kLastSchemaVersionCode = 11;

// What the file name of Data.db says, parsed once and handed to every step
// of the open.
struct GenerationName {
  VersionGates gates;
  // False for a name that is not Cassandra's: it reads with the default
  // gates and may carry this system's own component headers.
  bool cassandra_named = false;
  // The name without "-Data.db"; none for a non-standard name, which then
  // has no sibling components.
  std::optional<std::string> base;
  // The STATS layout named by the Statistics.db sibling.
  std::optional<StatisticsGates> stats_gates;
  std::uint64_t generation = 0;

  std::optional<std::string> sibling(std::string_view component) const {
    if (!base) return std::nullopt;
    return *base + "-" + std::string(component);
  }
};

Result<GenerationName> parse_generation_name(const std::string& path) {
  GenerationName name;
  if (auto gates = VersionGates::from_path(path)) {
    name.gates = *gates;
    name.cassandra_named = true;
  } else if (parse_sstable_descriptor(path)) {
    // A name that parses but names a version we don't read is refused; only
    // a name that is not Cassandra's falls back to the default gates.
    return fail(gates.error());
  } else {
    name.gates = VersionGates::default_gates();
  }
  name.base = sstable_base_name(path);
  if (name.base) {
    if (auto g = VersionGates::from_path(sibling_path(path, *name.base + "-Statistics.db"))) {
      name.stats_gates = statistics_gates_of(*g);
    } else if (g.error().kind() == ErrorKind::UnsupportedVersion) {
      return fail(g.error());
    }
  }
  name.generation = generation_from_path(path);
  return name;
}

struct OpenedData {
  ResolvedAccess access;
  std::shared_ptr<SharedDataSource> source;
  std::shared_ptr<const ReadAt> read_at;
};

Result<OpenedData> open_data(const std::string& path, std::uint64_t file_size, const AccessChoice& choice) {
  OpenedData out;
  if (choice.mode == DiskAccessMode::Mmap) {
    if (auto fd = FileDescriptor::open_read_only(path)) {
      if (auto map = MemoryMap::map(*fd, file_size, choice.prefetch)) {
        out.access.mode = ResolvedAccess::Mapped{*map};
        out.source = std::make_shared<SharedDataSource>(std::in_place_type<MmapSource>, *map);
        out.read_at = std::make_shared<const MmapReadAt>(*map);
        return out;
      }
    }
  }
  if (choice.mode == DiskAccessMode::Direct) {
    if (auto f = DirectFile::open(path, choice.direct_window)) {
      out.access.mode = ResolvedAccess::Direct{choice.direct_window, file_size};
      out.source = std::make_shared<SharedDataSource>(std::in_place_type<DirectFile>, std::move(*f));
      if (auto r = DirectReadAt::open(path, file_size)) {
        out.read_at = *r;
      } else {
        HX_ASSIGN_OR_RETURN(out.read_at, FileReadAt::open(path, file_size));
      }
      return out;
    }
  }
  // Buffered, and the fallback of a map or an uncached open that failed.
  out.access.mode = ResolvedAccess::Buffered{};
  HX_ASSIGN_OR_RETURN(FileDescriptor fd, FileDescriptor::open_read_only(path));
  out.source = std::make_shared<SharedDataSource>(std::in_place_type<BufferedFileSource>, std::move(fd), file_size);
  HX_ASSIGN_OR_RETURN(out.read_at, FileReadAt::open(path, file_size));
  return out;
}

Result<std::vector<std::uint8_t>> read_header_buffer(SharedDataSource& shared, std::uint64_t file_size) {
  std::vector<std::uint8_t> buffer(static_cast<size_t>(std::min(file_size, kHeaderBufferSize)));
  std::lock_guard lock(shared.mutex);
  HX_TRY(shared.source.seek(SeekFrom::start(0)));
  HX_ASSIGN_OR_RETURN(size_t n, shared.source.read(buffer));
  buffer.resize(n);
  return buffer;
}

Result<std::shared_ptr<const std::vector<std::uint8_t>>> read_bti_sibling(const std::string& data_path,
                                                                          const std::string& base,
                                                                          std::string_view component,
                                                                          std::string_view purpose) {
  const std::string sibling = sibling_path(data_path, base + "-" + std::string(component));
  auto content = read_component_file(sibling);
  std::string why;
  if (!content) {
    why = content.error().to_string();
  } else if (!*content) {
    why = "No such file or directory";
  } else {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(**content));
  }
  return fail(Error::unsupported_format(fmt::format(
      "BTI (da) SSTable '{}' is missing its sibling {} (expected '{}'): {}. BTI read support requires {}.", data_path,
      component == "Partitions.db" ? "Partitions.db trie" : "Rows.db row-index trie", sibling, why, purpose)));
}

// A decimal unsigned 64-bit text: optional '+', digits only, no overflow.
std::optional<std::uint64_t> parse_offset_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, static_cast<std::uint64_t>(c - '0'), &v)) {
      return std::nullopt;
    }
  }
  return v;
}

// The STATS fields of "na" and "nb" are known to the last byte: a
// component that does not end where they end was written by another layout
// (the pre-release "na" files lack isTransient) and its fields may be
// misread.
void check_stats_layout(const std::string& statistics_path, std::span<const std::uint8_t> content,
                        std::vector<std::string>& warnings) {
  auto gates = VersionGates::from_path(statistics_path);
  if (!gates) return;
  auto fields = read_repair_fields(content, *gates);
  if (!fields) {
    warnings.push_back(fmt::format("Statistics.db {}: STATS component does not decode as version {}: {}",
                                   statistics_path, gates->version, fields.error().to_string()));
    return;
  }
  if (fields->walked_end && *fields->walked_end != fields->stats_size) {
    warnings.push_back(fmt::format(
        "Statistics.db {}: STATS component is {} bytes but the fields of version {} end after {} bytes; it was "
        "written in another layout and its statistics may be misread",
        statistics_path, fields->stats_size, gates->version, *fields->walked_end));
  }
}

// Summary.db samples Index.db: its first and last keys are Index.db's, and
// its positions rise through Index.db. A summary that disagrees is damaged,
// and when the keys differ Index.db may be the damaged one (a file cut
// between two entries still parses, as a shorter index).
struct SummaryMismatch {
  std::string reason;
  bool keys_differ = false;
};

std::optional<SummaryMismatch> summary_mismatch(const SummaryData& summary, const IndexReader& index) {
  const auto& entries = index.entries();
  if (entries.empty()) return std::nullopt;
  if (summary.first_key != *entries.front().key) {
    return SummaryMismatch{"its first key is not Index.db's first key", true};
  }
  if (summary.last_key != *entries.back().key) return SummaryMismatch{"its last key is not Index.db's last key", true};
  for (size_t i = 1; i < summary.entries.size(); ++i) {
    if (summary.entries[i].position <= summary.entries[i - 1].position) {
      return SummaryMismatch{fmt::format("entry {} has Index.db position {}, not after the previous entry's {}", i,
                                         summary.entries[i].position, summary.entries[i - 1].position),
                             false};
    }
  }
  return std::nullopt;
}

}  // namespace

StatisticsGates statistics_gates_of(const VersionGates& gates) {
  StatisticsGates out;
  out.has_uint_deletion_time = gates.has_uint_deletion_time;
  out.has_improved_min_max = gates.has_improved_min_max;
  out.has_legacy_min_max = gates.has_legacy_min_max;
  return out;
}

std::shared_ptr<const TableSchema> SSTableReader::table_schema() const {
  std::lock_guard lock(slots_mutex_);
  return table_schema_;
}

void SSTableReader::set_table_schema(std::shared_ptr<const TableSchema> schema) const {
  std::lock_guard lock(slots_mutex_);
  table_schema_ = std::move(schema);
}

bool SSTableReader::crc_chunk_verified(std::uint64_t chunk) const {
  std::lock_guard lock(slots_mutex_);
  return verified_crc_chunks_.contains(chunk);
}

void SSTableReader::mark_crc_chunk_verified(std::uint64_t chunk) const {
  std::lock_guard lock(slots_mutex_);
  verified_crc_chunks_.insert(chunk);
}


namespace {

// ---- Access: how Data.db is read, and its first bytes.

Status open_data_access(SSTableReader& r, const std::string& path, const FileStat& stat, const Config& config) {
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

// The header record of Data.db (`head` being its first bytes) and where its
// rows start; the shared data source is left at that offset.
Status load_data_header(SSTableReader& r, const GenerationName& name, std::span<const std::uint8_t> head) {
  HX_ASSIGN_OR_RETURN(DataHeader dh, resolve_data_header(r.path, name.cassandra_named, r.gates->format, head, r.file_size));
  r.header = std::move(dh.header);
  r.data_offset = dh.data_offset;
  std::lock_guard lock(r.data_source->mutex);
  HX_TRY(r.data_source->source.seek(SeekFrom::start(r.data_offset)));
  return {};
}

// ---- Components: each sibling file read whole, checked and attached.

Status load_bti_tries(SSTableReader& r, const GenerationName& name) {
  if (r.gates->format != SSTableFormat::Bti) return {};
  if (!name.base) {
    return fail(Error::unsupported_format(fmt::format(
        "BTI (da) SSTable '{}' has a non-standard filename; cannot derive the sibling Partitions.db name required "
        "for trie point lookup.",
        r.path)));
  }
  HX_ASSIGN_OR_RETURN(r.partitions_db, read_bti_sibling(r.path, *name.base, "Partitions.db",
                                                        "Partitions.db for partition-key point lookup"));
  HX_ASSIGN_OR_RETURN(r.rows_db,
                      read_bti_sibling(r.path, *name.base, "Rows.db", "Rows.db to resolve wide-partition point lookups"));
  return {};
}

Status load_compression(SSTableReader& r) {
  HX_ASSIGN_OR_RETURN(auto algorithm, resolve_compression(r.header, r.path));
  if (algorithm) r.compression = ResolvedCompression{*algorithm, {}, kResolvedChunkLength};
  HX_ASSIGN_OR_RETURN(auto info, load_own_compression_info(r.path));
  r.compression_info = info.value_or(nullptr);
  // CRC.db guards only an uncompressed generation.
  HX_ASSIGN_OR_RETURN(auto checksums, load_chunk_checksums(r.path, r.file_size, r.compression_info != nullptr));
  r.chunk_checksums = checksums.value_or(nullptr);
  return {};
}

// The partition index: inline in this system's own layout (the header's
// "index_offset"), else Index.db, which is dropped with a warning when it
// does not parse.
Status load_partition_index(SSTableReader& r, const GenerationName& name) {
  if (const auto it = r.header.properties.find("index_offset"); it != r.header.properties.end()) {
    const auto offset = parse_offset_text(it->second);
    if (!offset) return fail(Error::corruption("Invalid index offset in header"));
    std::lock_guard lock(r.data_source->mutex);
    HX_TRY(r.data_source->source.seek(SeekFrom::start(*offset)));
    r.catalogue.emplace();
    return {};
  }
  const auto index_name = name.sibling("Index.db");
  if (!index_name) return {};
  const std::string index_path = sibling_path(r.path, *index_name);
  if (!path_exists(index_path)) return {};
  IndexReadOptions options;
  options.allow_own_header = !name.cassandra_named;
  options.data_size = r.compression_info ? r.compression_info->data_length : r.file_size;
  auto loaded = load_index(index_path, options);
  if (!loaded) {
    r.warnings.push_back(fmt::format("Index.db dropped: {}", loaded.error().to_string()));
    return {};
  }
  auto index = std::make_shared<const IndexReader>(std::move(*loaded));
  if (auto names = extract_keyspace_and_table(r.path)) {
    r.catalogue = SSTableIndex::from_entries(names->keyspace + "." + names->table, index->entries());
  }
  r.index = std::move(index);
  return {};
}

// The bloom filter: inline in this system's own layout, else Filter.db.
// A filter that rejects a key Index.db holds would hide a partition from
// every lookup (the pre-release "na" files keep their words in an older
// order): such a filter is no filter.
Status load_filter(SSTableReader& r, const GenerationName& name) {
  if (const auto it = r.header.properties.find("bloom_filter_offset"); it != r.header.properties.end()) {
    const auto offset = parse_offset_text(it->second);
    if (!offset) return fail(Error::corruption("Invalid bloom filter offset in header"));
    if (*offset > r.file_size) {
      return fail(Error::corruption(fmt::format("Bloom filter offset {} in header lies beyond Data.db length {} of {}",
                                                *offset, r.file_size, r.path)));
    }
    std::vector<std::uint8_t> bytes(static_cast<size_t>(r.file_size - *offset));
    HX_TRY(r.read_at->read_exact_at(*offset, bytes));
    HX_ASSIGN_OR_RETURN(r.bloom_filter, load_bloom_filter(bytes));
  } else if (const auto filter_name = name.sibling("Filter.db")) {
    const std::string filter_path = sibling_path(r.path, *filter_name);
    auto content = read_component_file(filter_path);
    if (!content) {
      r.warnings.push_back(fmt::format("Filter.db dropped: {}", content.error().to_string()));
    } else if (*content) {
      auto filter = load_bloom_filter(**content);
      if (filter) {
        r.bloom_filter = std::move(*filter);
      } else {
        r.warnings.push_back(fmt::format("Filter.db {} dropped: {}", filter_path, filter.error().to_string()));
      }
    }
  }

  if (r.bloom_filter && r.index) {
    for (const IndexEntry& e : r.index->entries()) {
      if (!r.bloom_filter->might_contain(*e.key)) {
        r.warnings.push_back(fmt::format(
            "Filter.db of {} dropped: it rejects partition key {} that Index.db holds", r.path,
            debug_quote(std::string_view(reinterpret_cast<const char*>(e.key->data()), e.key->size()))));
        r.bloom_filter.reset();
        break;
      }
    }
  }
  return {};
}

void load_summary_component(SSTableReader& r, const std::string& summary_path) {
  if (!path_exists(summary_path)) return;
  auto summary = load_summary(summary_path);
  if (summary && r.index) {
    if (auto mismatch = summary_mismatch(summary->data, *r.index)) {
      if (mismatch->keys_differ) {
        // Which of the two is damaged cannot be told, and a shorter index
        // would hide partitions: neither is used.
        r.warnings.push_back(fmt::format("Index.db dropped: Summary.db {} does not match it: {}", summary_path,
                                         mismatch->reason));
        r.index.reset();
        r.catalogue.reset();
      }
      summary = fail(Error::corruption(
          fmt::format("Summary.db {} does not match Index.db: {}", summary_path, mismatch->reason)));
    }
  }
  if (summary) {
    r.summary = std::move(*summary);
  } else {
    r.warnings.push_back(fmt::format("Summary.db dropped: {}", summary.error().to_string()));
  }
}

// Statistics.db is not optional once present: a damaged one fails the open.
Status load_statistics_component(SSTableReader& r, const GenerationName& name, const std::string& statistics_path) {
  if (!path_exists(statistics_path)) return {};
  HX_ASSIGN_OR_RETURN(auto content, read_component_file(statistics_path));
  if (!content) return {};
  if (auto verified = verify_statistics_checksums(*content, statistics_path); !verified) {
    return fail(Error::corruption(
        fmt::format("Failed to load Statistics.db from {}: {}", statistics_path, verified.error().to_string())));
  }
  auto parsed = parse_statistics(*content, name.stats_gates);
  if (!parsed) {
    const Error inner = Error::corruption(
        fmt::format("Failed to parse Statistics.db with enhanced parser: {}", parsed.error().debug_string()));
    return fail(
        Error::corruption(fmt::format("Failed to load Statistics.db from {}: {}", statistics_path, inner.to_string())));
  }
  r.statistics = std::move(*parsed);
  check_stats_layout(statistics_path, *content, r.warnings);
  return {};
}

// ---- Building the reader: what the loaded components say together.

void apply_statistics(SSTableReader& r) {
  if (!r.statistics) return;
  const std::string& partitioner = r.statistics->partitioner;
  if (!partitioner.empty() && partitioner != kMurmur3Partitioner) {
    r.warnings.push_back(fmt::format(
        "{} was written with partitioner {}, not Murmur3Partitioner: its partitions are not in Murmur3 token order, "
        "so token-ordered lookups and merges do not apply to it",
        r.path, partitioner));
  }
  // The serialization header of Statistics.db names the columns more
  // fully than the Data.db header.
  const SerializationHeader& sh = r.statistics->header;
  if (!sh.partition_key_columns.empty() || !sh.clustering_columns.empty() || !sh.columns.empty()) {
    r.header.columns.clear();
    r.header.columns.insert(r.header.columns.end(), sh.partition_key_columns.begin(), sh.partition_key_columns.end());
    r.header.columns.insert(r.header.columns.end(), sh.clustering_columns.begin(), sh.clustering_columns.end());
    r.header.columns.insert(r.header.columns.end(), sh.columns.begin(), sh.columns.end());
  }
}

void derive_header_schema(SSTableReader& r) {
  if (r.header.version_code < kFirstSchemaVersionCode || r.header.version_code > kLastSchemaVersionCode) return;
  if (auto schema = TableSchema::from_sstable_header(r.header)) {
    r.header_schema = std::make_shared<const TableSchema>(std::move(*schema));
  }
}

}  // namespace

Result<std::shared_ptr<SSTableReader>> SSTableReader::open(const std::string& path, const Config& config,
                                                           std::shared_ptr<const Platform> platform) {
  auto cache = std::make_shared<BlockCache>(config.memory.block_cache.max_size);
  return open(path, config, std::move(platform), std::move(cache));
}

Result<std::shared_ptr<SSTableReader>> SSTableReader::open(const std::string& path, const Config& config,
                                                           std::shared_ptr<const Platform> platform,
                                                           std::shared_ptr<BlockCache> cache) {
  HX_ASSIGN_OR_RETURN(const GenerationName name, parse_generation_name(path));

  auto reader = std::make_shared<SSTableReader>();
  SSTableReader& r = *reader;
  r.path = path;
  r.platform = std::move(platform);
  r.block_cache = std::move(cache);
  r.settings = config;
  r.gates = std::make_shared<const VersionGates>(name.gates);
  r.generation = name.generation;

  HX_ASSIGN_OR_RETURN(const FileStat stat, stat_path(path));
  HX_TRY(open_data_access(r, path, stat, config));
  r.sstable_id = sstable_id_of(path, stat);

  HX_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> head, read_header_buffer(*r.data_source, r.file_size));
  HX_TRY(load_bti_tries(r, name));
  HX_TRY(load_data_header(r, name, head));
  HX_TRY(load_compression(r));
  HX_TRY(load_partition_index(r, name));
  HX_TRY(load_filter(r, name));
  if (name.base) {
    load_summary_component(r, sibling_path(path, *name.base + "-Summary.db"));
    HX_TRY(load_statistics_component(r, name, sibling_path(path, *name.base + "-Statistics.db")));
  }

  apply_statistics(r);
  derive_header_schema(r);
  return reader;
}

}  // namespace hx

#include "sstable/sstable_reader.h"

#include <fmt/format.h>

#include "format/statistics/statistics_checksums.h"
#include "format/statistics/repair_state.h"
#include "sstable/access_choice.h"
#include "os/component_file.h"
#include "sstable/compression_locator.h"
#include "sstable/data_range.h"
#include "format/descriptor/descriptor.h"
#include "sstable/header_loading.h"
#include "os/os_file.h"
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

struct NameGates {
  VersionGates gates;
  bool cassandra_named = false;
};

Result<NameGates> gates_from_name(const std::string& path) {
  auto gates = VersionGates::from_path(path);
  if (gates) return NameGates{*gates, true};
  // A name that parses but names a version we don't read is refused; only a
  // name that is not Cassandra's falls back to the default gates.
  if (parse_sstable_descriptor(path)) return fail(gates.error());
  return NameGates{VersionGates::default_gates(), false};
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

bool path_exists(const std::shared_ptr<const Platform>& platform, const std::string& path) {
  if (platform) return platform->fs().exists(path);
  return static_cast<bool>(stat_path(path));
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

Result<std::shared_ptr<SSTableReader>> SSTableReader::open(const std::string& path, const Config& config,
                                                           std::shared_ptr<const Platform> platform) {
  auto cache = std::make_shared<BlockCache>(config.memory.block_cache.max_size);
  return open_with_format(path, config, std::move(platform), std::move(cache));
}

Result<std::shared_ptr<SSTableReader>> SSTableReader::open_with_format(const std::string& path, const Config& config,
                                                                       std::shared_ptr<const Platform> platform,
                                                                       std::shared_ptr<BlockCache> cache) {
  return open_components(path, config, std::move(platform), std::move(cache));
}

Result<std::shared_ptr<SSTableReader>> SSTableReader::open_components(const std::string& path, const Config& config,
                                                                      std::shared_ptr<const Platform> platform,
                                                                      std::shared_ptr<BlockCache> cache) {
  auto reader = std::make_shared<SSTableReader>();
  SSTableReader& r = *reader;
  r.path = path;
  r.platform = std::move(platform);
  r.block_cache = std::move(cache);
  r.settings = config;

  // 1. The layout comes from the file name.
  HX_ASSIGN_OR_RETURN(NameGates named, gates_from_name(path));
  r.gates = std::make_shared<const VersionGates>(named.gates);

  // 2-5. Size, access mode, data sources.
  HX_ASSIGN_OR_RETURN(FileStat stat, stat_path(path));
  r.file_size = stat.size;
  const AccessChoice choice = choose_access(r.file_size, config.storage, physical_memory_bytes());
  r.reader_tuning.use_mmap = choice.use_mmap;
  r.reader_tuning.mmap_min_size_bytes = config.storage.mmap_min_size_bytes;
  HX_ASSIGN_OR_RETURN(OpenedData data, open_data(path, r.file_size, choice));
  r.access = std::move(data.access);
  r.data_source = std::move(data.source);
  r.read_at = std::move(data.read_at);

  // 6. The first bytes of Data.db.
  HX_ASSIGN_OR_RETURN(std::vector<std::uint8_t> head, read_header_buffer(*r.data_source, r.file_size));

  // 7. The tries of "bti".
  const auto base = sstable_base_name(path);
  if (r.gates->format == SSTableFormat::Bti) {
    if (!base) {
      return fail(Error::unsupported_format(fmt::format(
          "BTI (da) SSTable '{}' has a non-standard filename; cannot derive the sibling Partitions.db name required "
          "for trie point lookup.",
          path)));
    }
    HX_ASSIGN_OR_RETURN(r.partitions_db,
                        read_bti_sibling(path, *base, "Partitions.db", "Partitions.db for partition-key point lookup"));
    HX_ASSIGN_OR_RETURN(r.rows_db,
                        read_bti_sibling(path, *base, "Rows.db", "Rows.db to resolve wide-partition point lookups"));
  }

  // 8-9. Header record and data offset.
  HX_ASSIGN_OR_RETURN(DataHeader dh,
                      resolve_data_header(path, named.cassandra_named, r.gates->format, head, r.file_size));
  r.header = std::move(dh.header);
  r.data_offset = dh.data_offset;
  {
    std::lock_guard lock(r.data_source->mutex);
    HX_TRY(r.data_source->source.seek(SeekFrom::start(r.data_offset)));
  }

  // 10-11. Compression.
  HX_ASSIGN_OR_RETURN(auto algorithm, resolve_compression(r.header, path));
  if (algorithm) r.compression = ResolvedCompression{*algorithm, {}, kResolvedChunkLength};
  auto info = load_own_compression_info(path);
  if (!info) return fail(info.error());
  r.compression_info = info->value_or(nullptr);

  // 12. CRC.db of an uncompressed generation.
  auto checksums = load_chunk_checksums(path, r.file_size, r.compression_info != nullptr);
  if (!checksums) return fail(checksums.error());
  r.chunk_checksums = checksums->value_or(nullptr);
  if (named.cassandra_named) {
    if (auto warning = unverifiable_data_warning(r)) r.warnings.push_back(std::move(*warning));
  }

  // Component loading.
  const std::optional<std::string> index_path =
      base ? std::optional<std::string>(sibling_path(path, *base + "-Index.db")) : std::nullopt;
  const std::uint64_t data_length = r.compression_info ? r.compression_info->data_length : r.file_size;
  if (const auto it = r.header.properties.find("index_offset"); it != r.header.properties.end()) {
    const auto offset = parse_offset_text(it->second);
    if (!offset) return fail(Error::corruption("Invalid index offset in header"));
    std::lock_guard lock(r.data_source->mutex);
    HX_TRY(r.data_source->source.seek(SeekFrom::start(*offset)));
    r.catalogue.emplace();
  } else if (index_path && path_exists(r.platform, *index_path)) {
    IndexReadOptions options;
    options.allow_own_header = !named.cassandra_named;
    options.data_size = data_length;
    auto loaded = load_index(*index_path, options);
    if (!loaded) {
      r.warnings.push_back(fmt::format("Index.db dropped: {}", loaded.error().to_string()));
    } else {
      auto index = std::make_shared<const IndexReader>(std::move(*loaded));
      if (auto names = extract_keyspace_and_table(path)) {
        r.catalogue = SSTableIndex::from_entries(names->keyspace + "." + names->table, index->entries());
      }
      r.index = std::move(index);
    }
  }

  if (const auto it = r.header.properties.find("bloom_filter_offset"); it != r.header.properties.end()) {
    const auto offset = parse_offset_text(it->second);
    if (!offset) return fail(Error::corruption("Invalid bloom filter offset in header"));
    if (*offset > r.file_size) {
      return fail(Error::corruption(fmt::format("Bloom filter offset {} in header lies beyond Data.db length {} of {}",
                                                *offset, r.file_size, path)));
    }
    std::vector<std::uint8_t> bytes(static_cast<size_t>(r.file_size - *offset));
    HX_TRY(r.read_at->read_exact_at(*offset, bytes));
    HX_ASSIGN_OR_RETURN(r.bloom_filter, load_bloom_filter(bytes));
  } else if (base) {
    const std::string filter_path = sibling_path(path, *base + "-Filter.db");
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

  // A filter that rejects a key Index.db holds would hide a partition from
  // every lookup (the pre-release "na" files keep their words in an older
  // order): such a filter is no filter.
  if (r.bloom_filter && r.index) {
    for (const IndexEntry& e : r.index->entries()) {
      if (!r.bloom_filter->might_contain(*e.key)) {
        r.warnings.push_back(fmt::format(
            "Filter.db of {} dropped: it rejects partition key {} that Index.db holds", path,
            debug_quote(std::string_view(reinterpret_cast<const char*>(e.key->data()), e.key->size()))));
        r.bloom_filter.reset();
        break;
      }
    }
  }

  if (base) {
    const std::string summary_path = sibling_path(path, *base + "-Summary.db");
    if (path_exists(r.platform, summary_path)) {
      auto summary = load_summary(summary_path);
      if (summary && r.index) {
        if (auto mismatch = summary_mismatch(summary->data, *r.index)) {
          if (mismatch->keys_differ) {
            // Which of the two is damaged cannot be told, and a shorter
            // index would hide partitions: neither is used.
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

    const std::string statistics_path = sibling_path(path, *base + "-Statistics.db");
    std::optional<StatisticsGates> stats_gates;
    if (auto g = VersionGates::from_path(statistics_path)) {
      stats_gates = statistics_gates_of(*g);
    } else if (g.error().kind() == ErrorKind::UnsupportedVersion) {
      return fail(g.error());
    }
    if (path_exists(r.platform, statistics_path)) {
      HX_ASSIGN_OR_RETURN(auto content, read_component_file(statistics_path));
      if (content) {
        if (auto verified = verify_statistics_checksums(*content, statistics_path); !verified) {
          return fail(Error::corruption(fmt::format("Failed to load Statistics.db from {}: {}", statistics_path,
                                                    verified.error().to_string())));
        }
        auto parsed = parse_statistics(*content, stats_gates);
        if (!parsed) {
          const Error inner = Error::corruption(
              fmt::format("Failed to parse Statistics.db with enhanced parser: {}", parsed.error().debug_string()));
          return fail(Error::corruption(
              fmt::format("Failed to load Statistics.db from {}: {}", statistics_path, inner.to_string())));
        }
        r.statistics = std::move(*parsed);
        check_stats_layout(statistics_path, *content, r.warnings);
      }
    }
  }

  if (r.statistics) {
    const std::string& partitioner = r.statistics->partitioner;
    if (!partitioner.empty() && partitioner != kMurmur3Partitioner) {
      r.warnings.push_back(fmt::format(
          "{} was written with partitioner {}, not Murmur3Partitioner: its partitions are not in Murmur3 token order, "
          "so token-ordered lookups and merges do not apply to it",
          path, partitioner));
    }
    const SerializationHeader& sh = r.statistics->header;
    if (!sh.partition_key_columns.empty() || !sh.clustering_columns.empty() || !sh.columns.empty()) {
      r.header.columns.clear();
      r.header.columns.insert(r.header.columns.end(), sh.partition_key_columns.begin(), sh.partition_key_columns.end());
      r.header.columns.insert(r.header.columns.end(), sh.clustering_columns.begin(), sh.clustering_columns.end());
      r.header.columns.insert(r.header.columns.end(), sh.columns.begin(), sh.columns.end());
    }
  }
  if (r.header.version_code >= kFirstSchemaVersionCode && r.header.version_code <= kLastSchemaVersionCode) {
    if (auto schema = TableSchema::from_sstable_header(r.header)) {
      r.header_schema = std::make_shared<const TableSchema>(std::move(*schema));
    }
  }

  r.generation = generation_from_path(path);
  r.sstable_id = sstable_id_of(path, stat);
  return reader;
}

}  // namespace hx

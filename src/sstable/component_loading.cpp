#include "sstable/component_loading.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/debug_quote.h"
#include "format/descriptor/path_parts.h"
#include "format/statistics/repair_state.h"
#include "format/statistics/statistics_checksums.h"
#include "os/component_file.h"
#include "os/file.h"
#include "sstable/compression_locator.h"
#include "sstable/crc_loading.h"
#include "sstable/header_loading.h"
#include "sstable/index_loading.h"

namespace hx {
namespace {

// The error of a component as one that names its file: an OS error keeps
// its number; anything else found in the file is Corruption.
Error naming(const std::string& path, const Error& cause) {
  if (cause.kind() == ErrorKind::Io) return Error::io_at(path, cause);
  if (cause.to_string().find(path) != std::string::npos) return Error::make(ErrorKind::Corruption, cause.message());
  return Error::corruption(fmt::format("{}: {}", path, cause.to_string()));
}

// Chunk length recorded with a resolved compression (the chunks themselves
// are located through CompressionInfo.db).
constexpr std::uint32_t kResolvedChunkLength = 65536;

// Digest.crc32 holds one decimal number; anything longer is not one.
constexpr std::uint64_t kMaxDigestFileSize = 64;

// The Digest.crc32 value beside `data_path`, none when there is no such file.
Result<std::optional<std::uint32_t>> read_data_digest(const std::string& data_path) {
  const auto base = sstable_base_name(data_path);
  if (!base) return std::optional<std::uint32_t>{};
  const std::string path = sibling_path(data_path, *base + "-Digest.crc32");
  HX_ASSIGN_OR_RETURN(const auto content, read_component_file(path, kMaxDigestFileSize));
  if (!content) return std::optional<std::uint32_t>{};
  std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 0xFFFFFFFFu) {
    return fail(Error::corruption(fmt::format("{}: not a CRC-32 in decimal", path)));
  }
  return std::optional<std::uint32_t>{static_cast<std::uint32_t>(value)};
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
  // A sibling that is not there is damage to the generation, as a missing
  // Index.db is to a "big" one.
  return fail(Error::make(
      content && !*content ? ErrorKind::Corruption : ErrorKind::UnsupportedFormat,
      fmt::format("BTI (da) SSTable '{}' is missing its sibling {} (expected '{}'): {}. BTI read support requires {}.",
                  data_path, component == "Partitions.db" ? "Partitions.db trie" : "Rows.db row-index trie", sibling,
                  why, purpose)));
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
void check_stats_layout(const std::string& statistics_path, const std::optional<VersionGates>& gates,
                        std::span<const std::uint8_t> content, std::vector<std::string>& warnings) {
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
  if (!std::ranges::equal(summary.first_key, entries.key(0))) {
    return SummaryMismatch{"its first key is not Index.db's first key", true};
  }
  if (!std::ranges::equal(summary.last_key, entries.key(entries.size() - 1))) {
    return SummaryMismatch{"its last key is not Index.db's last key", true};
  }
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

Result<std::vector<std::uint8_t>> read_header_buffer(SharedDataSource& shared, std::uint64_t file_size) {
  std::vector<std::uint8_t> buffer(static_cast<size_t>(std::min(file_size, kHeaderBufferSize)));
  std::lock_guard lock(shared.mutex);
  HX_TRY(shared.source.seek(SeekFrom::start(0)));
  HX_ASSIGN_OR_RETURN(size_t n, shared.source.read(buffer));
  buffer.resize(n);
  return buffer;
}

Status load_data_header(SSTableParts& r, const GenerationName& name, std::span<const std::uint8_t> head) {
  HX_ASSIGN_OR_RETURN(DataHeader dh, resolve_data_header(r.path, name.cassandra_named, r.gates->format, head, r.file_size));
  r.header = std::move(dh.header);
  r.data_offset = dh.data_offset;
  std::lock_guard lock(r.data_source->mutex);
  HX_TRY(r.data_source->source.seek(SeekFrom::start(r.data_offset)));
  return {};
}

Status load_bti_tries(SSTableParts& r, const GenerationName& name) {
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

Status load_compression(SSTableParts& r) {
  HX_ASSIGN_OR_RETURN(auto algorithm, resolve_compression(r.header, r.path));
  if (algorithm) r.compression = ResolvedCompression{*algorithm, {}, kResolvedChunkLength};
  HX_ASSIGN_OR_RETURN(auto info, load_own_compression_info(r.path));
  r.compression_info = info.value_or(nullptr);
  // CRC.db guards only an uncompressed generation.
  HX_ASSIGN_OR_RETURN(auto checksums, load_chunk_checksums(r.path, r.file_size, r.compression_info != nullptr));
  r.chunk_checksums = checksums.value_or(nullptr);
  return {};
}

void load_data_digest(SSTableParts& r) {
  // A compressed Data.db is checked chunk by chunk instead.
  if (r.compression_info) return;
  r.data_digest = read_data_digest(r.path);
}

Status load_partition_index(SSTableParts& r, const GenerationName& name) {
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
  // A "big" generation of Cassandra's cannot be read by key without its
  // Index.db: the generation is refused rather than answering every lookup
  // with "not here".
  // (A TOC.txt that leaves Index.db out describes a generation written
  // without one, which is then read by scanning alone.)
  const bool required = name.cassandra_named && r.gates->format == SSTableFormat::Big &&
                        (!r.has_toc || stamps_list(r.component_stamps, index_path));
  if (!path_exists(index_path)) {
    if (!required) return {};
    return fail(Error::corruption(fmt::format("{} is missing: the generation {} cannot be read without it",
                                              index_path, r.path)));
  }
  IndexReadOptions options;
  options.allow_own_header = !name.cassandra_named;
  options.data_size = r.compression_info ? r.compression_info->data_length : r.file_size;
  auto loaded = load_index(index_path, options);
  if (!loaded) {
    if (required) {
      if (loaded.error().kind() == ErrorKind::Io) return fail(Error::io_at(index_path, loaded.error()));
      // The cause may lie in either file (an index entry past the end of a
      // cut Data.db): both are named.
      return fail(Error::corruption(
          fmt::format("{} does not index {}: {}", index_path, r.path, loaded.error().to_string())));
    }
    r.warnings.push_back(fmt::format("Index.db dropped: {}", loaded.error().to_string()));
    return {};
  }
  auto index = std::make_shared<const IndexReader>(std::move(*loaded));
  r.index_path = index_path;
  if (name.table_name) r.catalogue_table = *name.table_name;
  r.index = std::move(index);
  return {};
}

Status load_filter(SSTableParts& r, const GenerationName& name) {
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
      if (!r.bloom_filter->might_contain(e.key)) {
        r.warnings.push_back(fmt::format(
            "Filter.db of {} dropped: it rejects partition key {} that Index.db holds", r.path,
            debug_quote(std::string_view(reinterpret_cast<const char*>(e.key.data()), e.key.size()))));
        r.bloom_filter.reset();
        break;
      }
    }
  }
  return {};
}

Status load_summary_component(SSTableParts& r, const std::string& summary_path) {
  if (!path_exists(summary_path)) return {};
  auto summary = load_summary(summary_path);
  if (summary && r.index) {
    if (auto mismatch = summary_mismatch(summary->data, *r.index)) {
      if (mismatch->keys_differ) {
        // Which of the two is damaged cannot be told, and a shorter index
        // would hide partitions from every lookup: the generation is refused.
        return fail(Error::corruption(fmt::format("Summary.db {} does not match Index.db {}: {}", summary_path,
                                                  r.index_path, mismatch->reason)));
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
  return {};
}

Status load_statistics_component(SSTableParts& r, const GenerationName& name, const std::string& statistics_path) {
  // Cassandra refuses a generation without its Statistics.db: the
  // serialization header there is what the rows are decoded with.
  auto missing = [&] {
    return fail(Error::corruption(fmt::format("{} is missing: the generation {} cannot be read without it",
                                              statistics_path, r.path)));
  };
  auto content_read = read_component_file(statistics_path);
  if (!content_read) return fail(naming(statistics_path, content_read.error()));
  auto& content = *content_read;
  if (!content) {
    if (name.cassandra_named) return missing();
    return {};
  }
  if (auto verified = verify_statistics_checksums(*content, statistics_path); !verified) {
    return fail(Error::corruption(
        fmt::format("Failed to load Statistics.db from {}: {}", statistics_path, verified.error().to_string())));
  }
  std::optional<StatisticsGates> stats_gates;
  if (name.statistics_gates) stats_gates = statistics_gates_of(*name.statistics_gates);
  auto parsed = parse_statistics(*content, stats_gates);
  if (!parsed) {
    const Error inner = Error::corruption(
        fmt::format("Failed to parse Statistics.db with enhanced parser: {}", parsed.error().debug_string()));
    return fail(
        Error::corruption(fmt::format("Failed to load Statistics.db from {}: {}", statistics_path, inner.to_string())));
  }
  r.statistics = std::move(*parsed);
  check_stats_layout(statistics_path, name.statistics_gates, *content, r.warnings);
  return {};
}

}  // namespace hx

#include "sstable/legacy_rows.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "base/byte_cursor.h"
#include "format/legacy/block_entries.h"
#include "sstable/block_io.h"
#include "sstable/data_range.h"
#include "sstable/data_source.h"
#include "types/named_enums.h"

namespace hx {
namespace {

SSTableVersion version_of(const SSTableReader& reader) {
  return static_cast<SSTableVersion>(reader.header().version_code);
}

// The schema the cells are decoded with: the caller's, else the registered
// one, else the one the header describes.
const TableSchema* schema_for(const SSTableReader& reader, const TableSchema* given,
                              std::shared_ptr<const TableSchema>& keep) {
  if (given != nullptr) return given;
  keep = reader.table_schema();
  if (!keep) keep = reader.header_schema();
  return keep.get();
}

std::string qualified_table(const SSTableReader& reader) {
  if (auto names = legacy::table_name_from_path(reader.path())) return names->first + "." + names->second;
  return reader.header().keyspace + "." + reader.header().table_name;
}

// A schema-driven partition as a row. A single-column key is handed on as
// the column's bytes, the form key ranges are given in; a composite key
// keeps its framing.
LegacyRow schema_partition_row(const std::string& table, legacy::PartitionCells& p) {
  Bytes key = p.components.size() == 1 ? std::move(p.components[0]) : std::move(p.key);
  return LegacyRow{table, std::move(key), std::move(p.cells), std::nullopt};
}

// Bytes of Data.db a read of schema-driven partitions takes at a time.
constexpr std::uint64_t kSchemaPartitionPiece = 64u << 10;

}  // namespace

DataLayout data_layout_of(const SSTableReader& reader) {
  // Only our own header moves the data start; Cassandra's Data.db begins
  // with its first partition.
  if (reader.data_offset() == 0) return DataLayout::RowWalk;
  const auto code = reader.header().version_code;
  if (code <= static_cast<std::uint8_t>(SSTableVersion::V5_0Release)) return DataLayout::LegacyEntries;
  if (code == static_cast<std::uint8_t>(SSTableVersion::V5_0Bti)) return DataLayout::SchemaPartitions;
  return DataLayout::RowWalk;
}

Status require_row_walk(const SSTableReader& reader) {
  if (data_layout_of(reader) == DataLayout::RowWalk) return {};
  return fail(Error::unsupported_format(
      fmt::format("{}: version {} holds {} rather than Cassandra's partitions; read it with read_legacy_rows",
                  reader.path(), sstable_version_name(version_of(reader)),
                  data_layout_of(reader) == DataLayout::LegacyEntries ? "block entries"
                                                                      : "schema-driven partitions")));
}

Result<std::vector<LegacyRow>> split_block_entries(const SSTableReader& reader, std::span<const std::uint8_t> bytes,
                                                   std::uint64_t offset, const TableSchema* schema) {
  std::shared_ptr<const TableSchema> keep;
  const TableSchema* resolved = schema_for(reader, schema, keep);
  const ByteCursor in(bytes, reader.path(), offset);
  std::vector<LegacyRow> out;
  switch (data_layout_of(reader)) {
    case DataLayout::RowWalk:
      return fail(Error::unsupported_format(
          fmt::format("{}: holds Cassandra's partitions, which only the row walk reads", reader.path())));
    case DataLayout::LegacyEntries: {
      HX_ASSIGN_OR_RETURN(auto entries, legacy::split_legacy_entries(in, resolved, version_of(reader)));
      out.reserve(entries.size());
      for (auto& e : entries) out.push_back(LegacyRow{std::move(e.table), std::move(e.key), {}, std::move(e.value)});
      break;
    }
    case DataLayout::SchemaPartitions: {
      const legacy::SchemaPartitionContext context{resolved, version_of(reader)};
      HX_ASSIGN_OR_RETURN(auto partitions, legacy::parse_partition_rows(in, context));
      const std::string table = qualified_table(reader);
      out.reserve(partitions.size());
      for (auto& p : partitions) out.push_back(schema_partition_row(table, p));
      break;
    }
  }
  return out;
}

Status for_each_legacy_block(const SSTableReader& reader,
                             const std::function<Status(std::span<const std::uint8_t>, std::uint64_t)>& visit) {
  if (data_layout_of(reader) != DataLayout::LegacyEntries) {
    return fail(Error::unsupported_format(fmt::format("{}: holds no block entries", reader.path())));
  }
  // A source of its own: the read moves its position from block to block.
  HX_ASSIGN_OR_RETURN(auto source, DataSource::open_for_read(reader.path(), reader.access(), reader.file_size()));
  {
    std::lock_guard lock(source->mutex);
    HX_TRY(source->source.seek(SeekFrom::start(reader.data_offset())));
  }
  std::atomic<std::uint64_t> cursor{0};
  std::uint64_t offset = reader.data_offset();
  for (;;) {
    HX_ASSIGN_OR_RETURN(auto block,
                        read_chunk(*source, reader.read_at().get(), reader.path(), version_of(reader),
                                   reader.reader_tuning(), reader.compression_info().get(), reader.chunk_checksums().get(),
                                   cursor));
    if (!block) break;
    // Each block holds whole entries after its 8-byte header.
    HX_TRY(visit(*block, offset + kLegacyBlockHeaderSize));
    offset += kLegacyBlockHeaderSize + block->size();
  }
  return {};
}

Status for_each_schema_partition(
    const SSTableReader& reader, const legacy::SchemaPartitionContext& context,
    const std::function<Status(legacy::ParsedPartition&, std::uint64_t offset, std::uint64_t end)>& visit) {
  if (data_layout_of(reader) != DataLayout::SchemaPartitions) {
    return fail(Error::unsupported_format(fmt::format("{}: holds no schema-driven partitions", reader.path())));
  }
  const std::uint64_t total = uncompressed_data_length(reader);
  // Data.db bytes [start, start + window.size()); `at` is where the next
  // partition starts.
  std::vector<std::uint8_t> window;
  std::uint64_t start = reader.data_offset();
  std::uint64_t at = start;
  auto extend_to = [&](std::uint64_t upto) -> Status {
    const std::uint64_t end = start + window.size();
    upto = std::min(upto, total);
    if (upto <= end) return {};
    return read_data_range(reader, end, upto - end, window, /*use_cache=*/false);
  };
  while (at < total) {
    HX_TRY(extend_to(at + kSchemaPartitionPiece));
    for (;;) {
      ByteCursor in(std::span<const std::uint8_t>(window).subspan(at - start), reader.path(), at);
      Result<legacy::ParsedPartition> parsed = legacy::read_schema_partition(in, context);
      if (parsed) {
        const std::uint64_t end = in.offset();
        HX_TRY(visit(*parsed, at, end));
        at = end;
        break;
      }
      // A partition cut short by the end of the bytes at hand reads as a
      // damaged one: it is read again from twice as many, until it decodes
      // or the data ends.
      const std::uint64_t held = start + window.size();
      if (parsed.error().kind() != ErrorKind::Corruption || held >= total) return fail(parsed.error());
      HX_TRY(extend_to(held + std::max(held - at, kSchemaPartitionPiece)));
    }
    // The partitions read are let go once they fill half the window.
    if (at - start > window.size() / 2) {
      window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(at - start));
      start = at;
    }
  }
  return {};
}

Status read_legacy_rows(const SSTableReader& reader, const TableSchema* schema, const KeyRange& range,
                        const std::function<Status(LegacyRow&)>& visit) {
  auto hand_on = [&](std::span<const std::uint8_t> bytes, std::uint64_t at) -> Status {
    HX_ASSIGN_OR_RETURN(auto rows, split_block_entries(reader, bytes, at, schema));
    for (auto& row : rows) {
      if (!range.contains(row.key)) continue;
      HX_TRY(visit(row));
    }
    return {};
  };
  switch (data_layout_of(reader)) {
    case DataLayout::RowWalk:
      break;
    case DataLayout::LegacyEntries:
      return for_each_legacy_block(reader, hand_on);
    case DataLayout::SchemaPartitions: {
      std::shared_ptr<const TableSchema> keep;
      const legacy::SchemaPartitionContext context{schema_for(reader, schema, keep), version_of(reader)};
      const std::string table = qualified_table(reader);
      return for_each_schema_partition(
          reader, context, [&](legacy::ParsedPartition& p, std::uint64_t at, std::uint64_t) -> Status {
            HX_ASSIGN_OR_RETURN(legacy::PartitionCells cells,
                                legacy::partition_cells(std::move(p), context, ByteCursor({}, reader.path(), at)));
            LegacyRow row = schema_partition_row(table, cells);
            if (!range.contains(row.key)) return {};
            return visit(row);
          });
    }
  }
  return fail(Error::unsupported_format(
      fmt::format("{}: holds Cassandra's partitions, which only the row walk reads", reader.path())));
}

}  // namespace hx

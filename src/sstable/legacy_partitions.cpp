#include "sstable/legacy_partitions.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>

#include "format/legacy/block_entries.h"
#include "format/legacy/value_parsing.h"
#include "format/rows/read_shadow.h"
#include "format/rows/unfiltered_reader.h"
#include "format/values/partition_key_codec.h"
#include "sstable/index.h"
#include "sstable/legacy_rows.h"

namespace hx {
namespace {

// The column an entry's value is kept in.
constexpr std::string_view kEntryValueColumn = "data";

// Microseconds in a second: a cell deleted at a row's timestamp was
// deleted, locally, in that second.
constexpr std::int64_t kMicrosPerSecond = 1'000'000;

SSTableVersion legacy_version_of(const SSTableReader& reader) {
  return static_cast<SSTableVersion>(reader.header().version_code);
}

// Turns what the legacy decoders give into partitions of `layout`.
class Converter {
 public:
  Converter(const SSTableReader& reader, const ColumnLayout& layout, const TableSchema& schema)
      : reader_(reader), layout_(layout), schema_(schema) {
    for (const auto& column : sort_key_columns_by_position(schema.partition_keys)) {
      key_columns_.push_back(column.get());
    }
    for (size_t i = 0; i < layout.regular.size(); ++i) regular_.emplace(layout.regular[i].name, i);
    for (size_t i = 0; i < layout.statics.size(); ++i) statics_.emplace(layout.statics[i].name, i);
  }

  // The serialised partition key of the stored components, read by the
  // key columns' types and written as Cassandra writes keys.
  Result<Bytes> partition_key(const std::vector<Bytes>& components, std::uint64_t at) const {
    if (components.size() != key_columns_.size()) {
      return fail(corruption(at, fmt::format("a partition key of {} components for a table of {} key columns",
                                             components.size(), key_columns_.size())));
    }
    std::vector<Value> values;
    values.reserve(components.size());
    for (size_t i = 0; i < components.size(); ++i) {
      auto value = legacy::decode_column_value(components[i], key_columns_[i], schema_.keyspace);
      if (!value) return fail(corruption(at, fmt::format("key column '{}': {}", key_columns_[i].name,
                                                         value.error().message())));
      values.push_back(std::move(*value));
    }
    auto key = encode_partition_key(values, key_columns_);
    if (!key) return fail(corruption(at, key.error().message()));
    return std::move(*key);
  }

  // The clustering values of the stored components.
  Result<std::vector<Value>> clustering(const std::vector<Bytes>& components, std::uint64_t at) const {
    if (components.size() != layout_.clustering.size()) {
      return fail(corruption(at, fmt::format("a clustering of {} values for a table of {} clustering columns",
                                             components.size(), layout_.clustering.size())));
    }
    std::vector<Value> out;
    out.reserve(components.size());
    for (size_t i = 0; i < components.size(); ++i) {
      auto value = legacy::decode_typed_value(components[i], layout_.clustering[i].type, 0, schema_.keyspace);
      if (!value) return fail(corruption(at, fmt::format("clustering column '{}': {}", layout_.clustering[i].name,
                                                         value.error().message())));
      out.push_back(std::move(*value));
    }
    return out;
  }

  // A stored row's clustering key split into its components: the one
  // column's bytes, or a vint length and the bytes per column.
  Result<std::vector<Bytes>> clustering_components(const Bytes& stored, std::uint64_t at) const {
    std::vector<Bytes> out;
    if (layout_.clustering.size() == 1) {
      out.push_back(stored);
      return out;
    }
    ByteCursor in(stored, reader_.path(), at);
    while (!in.at_end()) {
      auto length = in.unsigned_vint();
      if (!length || *length > in.remaining()) {
        return fail(corruption(at, "a clustering key component runs past the key"));
      }
      auto bytes = in.bytes(*length);
      out.emplace_back(bytes->begin(), bytes->end());
    }
    return out;
  }

  struct Stamp {
    std::int64_t timestamp = 0;
    std::int32_t ttl = 0;                // 0: not expiring
    std::int64_t expiration = 0;         // seconds, with a TTL
  };

  // The named cells as the row's columns, in the layout's order.
  Status add_cells(Row& row, const std::map<std::string, Value>& cells, const Stamp& stamp, std::uint64_t at) const {
    const auto& names = row.is_static ? statics_ : regular_;
    const auto& columns = row.is_static ? layout_.statics : layout_.regular;
    std::vector<std::pair<size_t, const Value*>> present;
    for (const auto& [name, value] : cells) {
      const auto it = names.find(name);
      if (it != names.end()) present.emplace_back(it->second, &value);
    }
    std::sort(present.begin(), present.end());
    for (const auto& [index, value] : present) {
      ColumnCells cc;
      cc.column = static_cast<std::uint32_t>(index);
      cc.first = static_cast<std::uint32_t>(row.cells.size());
      HX_TRY(add_column(row, columns[index], *value, stamp, at));
      cc.count = static_cast<std::uint32_t>(row.cells.size()) - cc.first;
      if (cc.count > 0) row.columns.push_back(cc);
    }
    if (layout_.drops_columns) forget_dropped_cells(layout_, row);
    return {};
  }

  // The column an entry's value goes to.
  Result<size_t> entry_value_column(std::uint64_t at) const {
    const auto it = regular_.find(std::string(kEntryValueColumn));
    if (it == regular_.end() || layout_.regular[it->second].complex != ComplexKind::None) {
      return fail(Error::schema(fmt::format(
          "{}: the entry at offset {} holds a value, which names no column, and table {}.{} has no simple column "
          "\"{}\" to keep it in",
          reader_.path(), at, schema_.keyspace, schema_.table, kEntryValueColumn)));
    }
    return it->second;
  }

  const ColumnLayout& layout() const { return layout_; }
  const std::string& keyspace() const { return schema_.keyspace; }

  Error corruption(std::uint64_t at, std::string_view what) const {
    return Error::corruption(fmt::format("{}: the partition at offset {}: {}", reader_.path(), at, what));
  }

 private:
  static Cell cell_of(Value value, const Stamp& stamp) {
    Cell c;
    c.timestamp = stamp.timestamp;
    if (stamp.ttl != 0) {
      c.flags = cell_flags::kIsExpiring;
      c.ttl = stamp.ttl;
      c.local_deletion_time = stamp.expiration;
    }
    c.value = std::move(value);
    return c;
  }

  Status add_column(Row& row, const ColumnInfo& column, const Value& value, const Stamp& stamp,
                    std::uint64_t at) const {
    if (value.is_null()) {
      // Stored empty: the column was deleted when the row was written.
      Cell c;
      c.flags = cell_flags::kIsDeleted;
      c.timestamp = stamp.timestamp;
      c.local_deletion_time = stamp.timestamp / kMicrosPerSecond;
      row.cells.push_back(std::move(c));
      return {};
    }
    const Value* v = &value;
    if (const auto* frozen = value.get_if<Value::Kind::Frozen>()) v = &**frozen;
    switch (column.complex) {
      case ComplexKind::None:
        row.cells.push_back(cell_of(value, stamp));
        return {};
      case ComplexKind::List: {
        const auto* elements = v->get_if<Value::Kind::List>();
        if (elements == nullptr) break;
        for (size_t i = 0; i < elements->size(); ++i) {
          // Elements keep their stored order through paths that sort as
          // they do (a list's paths are time-ordered ids).
          Uuid path{};
          for (int b = 0; b < 8; ++b) path[7 - b] = static_cast<std::uint8_t>(i >> (8 * b));
          path[6] = static_cast<std::uint8_t>((path[6] & 0x0F) | 0x10);
          Cell c = cell_of((*elements)[i], stamp);
          c.path = Value::uuid(path);
          row.cells.push_back(std::move(c));
        }
        return {};
      }
      case ComplexKind::Set: {
        const auto* elements = v->get_if<Value::Kind::Set>();
        if (elements == nullptr) elements = v->get_if<Value::Kind::List>();
        if (elements == nullptr) break;
        for (const Value& e : *elements) {
          Cell c = cell_of(Value::empty(), stamp);
          c.path = e;
          row.cells.push_back(std::move(c));
        }
        return {};
      }
      case ComplexKind::Map: {
        const auto* entries = v->get_if<Value::Kind::Map>();
        if (entries == nullptr) break;
        for (const MapEntry& e : *entries) {
          Cell c = cell_of(e.value, stamp);
          c.path = e.key;
          row.cells.push_back(std::move(c));
        }
        return {};
      }
      case ComplexKind::Udt: {
        const auto* udt = v->get_if<Value::Kind::Udt>();
        if (udt == nullptr) break;
        for (size_t i = 0; i < udt->fields.size() && i < column.field_names.size(); ++i) {
          if (!udt->fields[i].value) continue;
          Cell c = cell_of(*udt->fields[i].value, stamp);
          c.path = Value::smallint(static_cast<std::int16_t>(i));
          row.cells.push_back(std::move(c));
        }
        return {};
      }
    }
    return fail(corruption(at, fmt::format("column '{}' of type {} holds a {} value", column.name,
                                           cql_type_text(column.type), value_type_name(v->kind()))));
  }

  const SSTableReader& reader_;
  const ColumnLayout& layout_;
  const TableSchema& schema_;
  std::vector<KeyColumn> key_columns_;
  std::map<std::string, size_t> regular_;
  std::map<std::string, size_t> statics_;
};

Result<Partition> from_schema_partition(const Converter& convert, legacy::ParsedPartition& parsed,
                                        std::uint64_t at, std::uint64_t end) {
  Partition p;
  p.offset = at;
  p.end_offset = end;
  HX_ASSIGN_OR_RETURN(p.key, convert.partition_key(parsed.components, at));
  if (parsed.deletion) {
    p.deletion = DeletionTime{parsed.deletion->marked_for_delete_at, parsed.deletion->local_deletion_time};
  }
  Converter::Stamp stamp;
  if (parsed.ttl) {
    if (!parsed.local_deletion_time) return fail(convert.corruption(at, "a TTL without the time it expires at"));
    if (*parsed.ttl == 0 || *parsed.ttl > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
      return fail(convert.corruption(at, fmt::format("a TTL of {} seconds", *parsed.ttl)));
    }
    stamp.ttl = static_cast<std::int32_t>(*parsed.ttl);
    stamp.expiration = *parsed.local_deletion_time;
  }
  if (parsed.static_cells) {
    Row row;
    row.is_static = true;
    row.offset = at;
    stamp.timestamp = static_cast<std::int64_t>(parsed.timestamp);
    HX_TRY(convert.add_cells(row, *parsed.static_cells, stamp, at));
    p.static_row = std::move(row);
  }
  for (legacy::ParsedRow& stored : parsed.rows) {
    Row row;
    row.offset = at;
    HX_ASSIGN_OR_RETURN(const std::vector<Bytes> components, convert.clustering_components(stored.clustering, at));
    HX_ASSIGN_OR_RETURN(row.clustering, convert.clustering(components, at));
    stamp.timestamp = static_cast<std::int64_t>(stored.timestamp);
    row.liveness.timestamp = stamp.timestamp;
    row.liveness.ttl = stamp.ttl;
    row.liveness.local_expiration_time = stamp.expiration;
    if (stored.deletion) row.deletion = DeletionTime{stored.deletion->marked_for_delete_at,
                                                     stored.deletion->local_deletion_time};
    HX_TRY(convert.add_cells(row, stored.cells, stamp, at));
    p.unfiltereds.emplace_back(std::move(row));
  }
  return p;
}

// Collects consecutive entries of one partition key into one partition.
class EntryPartitions {
 public:
  EntryPartitions(const Converter& convert, const std::string& table, std::function<Status(Partition&)> visit)
      : convert_(convert), table_(table), visit_(std::move(visit)) {}

  Status add(legacy::LegacyEntry& entry, std::uint64_t block_end) {
    if (!table_name_matches(entry.table, table_)) return {};
    if (entry.components.partition.empty()) return fail(convert_.corruption(entry.offset, "an entry without a key"));
    HX_ASSIGN_OR_RETURN(Bytes key, convert_.partition_key(entry.components.partition, entry.offset));
    if (!current_ || current_->key != key) {
      HX_TRY(flush());
      current_.emplace();
      current_->key = std::move(key);
      current_->offset = entry.offset;
    }
    current_->end_offset = block_end;
    Row row;
    row.offset = entry.offset;
    HX_ASSIGN_OR_RETURN(row.clustering, convert_.clustering(entry.components.clustering, entry.offset));
    row.liveness.timestamp = 0;
    if (entry.value) {
      HX_ASSIGN_OR_RETURN(const size_t column, convert_.entry_value_column(entry.offset));
      const ColumnInfo& info = convert_.layout().regular[column];
      auto value = legacy::decode_typed_value(*entry.value, info.type, 0, convert_.keyspace());
      if (!value) return fail(convert_.corruption(entry.offset, value.error().message()));
      Cell c;
      c.value = std::move(*value);
      row.columns.push_back(ColumnCells{static_cast<std::uint32_t>(column), 0, 1, std::nullopt});
      row.cells.push_back(std::move(c));
      if (convert_.layout().drops_columns) forget_dropped_cells(convert_.layout(), row);
    }
    current_->unfiltereds.emplace_back(std::move(row));
    return {};
  }

  Status flush() {
    if (!current_) return {};
    Partition p = std::move(*current_);
    current_.reset();
    return visit_(p);
  }

 private:
  const Converter& convert_;
  const std::string& table_;
  std::function<Status(Partition&)> visit_;
  std::optional<Partition> current_;
};

const TableSchema* schema_of(const SSTableReader& reader, std::shared_ptr<const TableSchema>& keep) {
  keep = reader.table_schema();
  if (!keep) keep = reader.header_schema();
  return keep.get();
}

}  // namespace

Status replay_partition(Partition& partition, PartitionSink& sink) {
  PartitionHeader header;
  header.key = partition.key;
  header.deletion = partition.deletion;
  HX_TRY(sink.begin(header, partition.offset));
  if (partition.static_row) HX_TRY(sink.row(*partition.static_row));
  for (Unfiltered& u : partition.unfiltereds) {
    if (Row* row = std::get_if<Row>(&u)) {
      HX_TRY(sink.row(*row));
    } else {
      HX_TRY(sink.marker(std::get<RangeTombstoneMarker>(u)));
    }
  }
  return sink.end(partition.end_offset);
}

Status read_legacy_partitions(const SSTableReader& reader, const GenerationDecoder& decoder,
                              const PartitionDecodeOptions& options, const std::function<Status(Partition&)>& visit) {
  const DataLayout layout = data_layout_of(reader);
  if (layout == DataLayout::RowWalk) {
    return fail(Error::unsupported_format(
        fmt::format("{}: holds Cassandra's partitions, which only the row walk reads", reader.path())));
  }
  std::shared_ptr<const TableSchema> keep;
  const TableSchema* schema = schema_of(reader, keep);
  if (schema == nullptr) {
    return fail(Error::schema(fmt::format("{}: the rows of version {} cannot be read without the table schema",
                                          reader.path(), sstable_version_name(legacy_version_of(reader)))));
  }
  const Converter convert(reader, decoder.layout(), *schema);
  auto hand_on = [&](Partition& p) -> Status {
    if (options.shadow_now) {
      apply_read_shadow(p, *options.shadow_now);
      if (!p.static_row && p.unfiltereds.empty()) return {};
    }
    return visit(p);
  };
  if (layout == DataLayout::LegacyEntries) {
    // Entries name their table: those of another are not this table's rows.
    const std::string table = schema->keyspace + "." + schema->table;
    EntryPartitions partitions(convert, table, hand_on);
    HX_TRY(for_each_legacy_block(reader, [&](std::span<const std::uint8_t> bytes, std::uint64_t at) -> Status {
      HX_ASSIGN_OR_RETURN(auto entries, legacy::split_legacy_entries(ByteCursor(bytes, reader.path(), at), schema,
                                                                     legacy_version_of(reader)));
      for (auto& entry : entries) HX_TRY(partitions.add(entry, at + bytes.size()));
      return {};
    }));
    return partitions.flush();
  }
  // Schema-driven partitions run across blocks: they are read from the
  // joined data.
  std::vector<std::uint8_t> joined;
  HX_TRY(for_each_legacy_block(reader, [&](std::span<const std::uint8_t> bytes, std::uint64_t) -> Status {
    joined.insert(joined.end(), bytes.begin(), bytes.end());
    return {};
  }));
  const legacy::SchemaPartitionContext context{schema, legacy_version_of(reader)};
  ByteCursor in(joined, reader.path(), reader.data_offset());
  while (!in.at_end()) {
    const std::uint64_t at = in.offset();
    HX_ASSIGN_OR_RETURN(legacy::ParsedPartition parsed, legacy::read_schema_partition(in, context));
    HX_ASSIGN_OR_RETURN(Partition p, from_schema_partition(convert, parsed, at, in.offset()));
    HX_TRY(hand_on(p));
  }
  return {};
}

Result<std::optional<Partition>> find_legacy_partition(const SSTableReader& reader, const GenerationDecoder& decoder,
                                                       std::span<const std::uint8_t> key,
                                                       const PartitionDecodeOptions& options) {
  std::optional<Partition> found;
  HX_TRY(read_legacy_partitions(reader, decoder, options, [&](Partition& p) -> Status {
    if (!found && std::ranges::equal(p.key, key)) found = std::move(p);
    return {};
  }));
  return found;
}

}  // namespace hx

/*
 * Turns data files of two legacy layouts, blocks of entries and schema-driven partitions, into
 * Partition values in a decoder's column layout. A first pass in read_catalogue records only keys,
 * tokens and byte ranges, sorted by token. LegacyPartitions then reads those ranges again, one
 * partition at a time, either in catalogue order or by key, and Converter turns the decoded
 * components and cells into rows. Rows are put in clustering order first, then given raw values if
 * asked for, and the read shadow is applied last. Because the file is read twice, the second read
 * checks that it meets the same keys.
 */
#include "sstable/legacy_partitions.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>

#include "format/legacy/block_entries.h"
#include "format/legacy/value_parsing.h"
#include "format/rows/read_shadow.h"
#include "format/rows/unfiltered_reader.h"
#include "format/values/byte_comparable.h"
#include "format/values/partition_key_codec.h"
#include "format/values/value_encoder.h"
#include "sstable/data_range.h"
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

// The order partitions are handed on in: by token, then key bytes.
bool place_before(std::int64_t token_a, std::span<const std::uint8_t> a, std::int64_t token_b,
                  std::span<const std::uint8_t> b) {
  // Tokens compare as signed numbers, so token -5 comes before token 3 whatever the keys are; the
  // key bytes decide only between equal tokens.
  if (token_a != token_b) return token_a < token_b;
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// The serialised partition keys of a table's stored key components.
class PartitionKeys {
 public:
  // Both arguments are kept by reference and must outlive this object. The columns are stored in
  // position order, so that component i of a stored key belongs to key_columns_[i].
  PartitionKeys(const SSTableReader& reader, const TableSchema& schema) : reader_(reader), schema_(schema) {
    for (const auto& column : sort_key_columns_by_position(schema.partition_keys)) {
      key_columns_.push_back(column.get());
    }
  }

  // The key of the stored components, read by the key columns' types and
  // written as Cassandra writes keys.
  Result<Bytes> key(const std::vector<Bytes>& components, std::uint64_t at) const {
    // This check also keeps the loop below, which indexes both lists with one counter, within
    // key_columns_.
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
    // The catalogue pass and the later reads both build their keys here, so the same stored
    // components give the same bytes and can be compared directly. Tokens are computed from these
    // bytes too.
    auto key = encode_partition_key(values, key_columns_);
    if (!key) return fail(corruption(at, key.error().message()));
    return std::move(*key);
  }

  Error corruption(std::uint64_t at, std::string_view what) const {
    return Error::corruption(fmt::format("{}: the partition at offset {}: {}", reader_.path(), at, what));
  }

 private:
  const SSTableReader& reader_;
  const TableSchema& schema_;
  std::vector<KeyColumn> key_columns_;
};

// Turns what the block and partition decoders give into partitions of
// `layout`.
class Converter {
 public:
  // The reader, layout and schema are held by reference and must outlive the converter. The two
  // maps give a column's index in layout.regular or layout.statics by its name.
  Converter(const SSTableReader& reader, const ColumnLayout& layout, const TableSchema& schema)
      : reader_(reader), layout_(layout), schema_(schema), keys_(reader, schema) {
    for (size_t i = 0; i < layout.regular.size(); ++i) regular_.emplace(layout.regular[i].name, i);
    for (size_t i = 0; i < layout.statics.size(); ++i) statics_.emplace(layout.statics[i].name, i);
  }

  Result<Bytes> partition_key(const std::vector<Bytes>& components, std::uint64_t at) const {
    return keys_.key(components, at);
  }

  // The clustering values of the stored components.
  Result<std::vector<Value>> clustering(const std::vector<Bytes>& components, std::uint64_t at) const {
    // As with partition keys, the count must match before components and columns can be walked
    // with one index. It also catches a stored key that was split into too few or too many parts.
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
    // A single column has no length in front: the whole stored key is its value, even when it is
    // empty.
    if (layout_.clustering.size() == 1) {
      out.push_back(stored);
      return out;
    }
    ByteCursor in(stored, reader_.path(), at);
    while (!in.at_end()) {
      auto length = in.unsigned_vint();
      // The length is checked against what is left before the bytes are taken, which is why the
      // result of bytes() is used below without a check. With two columns, the stored bytes 01 61
      // 02 62 63 split into 61 and 62 63.
      if (!length || *length > in.remaining()) {
        return fail(corruption(at, "a clustering key component runs past the key"));
      }
      auto bytes = in.bytes(*length);
      out.emplace_back(bytes->begin(), bytes->end());
    }
    return out;
  }

  // The write time and expiry shared by the cells of one row, as the decoded cells carry only a
  // name and a value. The timestamp is in microseconds, as the division in add_column shows.
  struct Stamp {
    std::int64_t timestamp = 0;
    std::int32_t ttl = 0;                // 0: not expiring
    std::int64_t expiration = 0;         // seconds, with a TTL
  };

  // The named cells as the row's columns, in the layout's order.
  Status add_cells(Row& row, const std::map<std::string, Value>& cells, const Stamp& stamp, std::uint64_t at) const {
    // row.is_static chooses which set of columns the names are looked up in, so the caller must
    // set it before this call.
    const auto& names = row.is_static ? statics_ : regular_;
    const auto& columns = row.is_static ? layout_.statics : layout_.regular;
    std::vector<std::pair<size_t, const Value*>> present;
    for (const auto& [name, value] : cells) {
      const auto it = names.find(name);
      // A stored name that the layout does not have is left out without an error.
      if (it != names.end()) present.emplace_back(it->second, &value);
    }
    // The map hands out cells by name, while a row needs them by layout index. Indexes do not
    // repeat here, so the pointers in the pairs never decide the order.
    std::sort(present.begin(), present.end());
    for (const auto& [index, value] : present) {
      ColumnCells cc;
      cc.column = static_cast<std::uint32_t>(index);
      // A column owns a run of row.cells, from first for count cells, and count is known only
      // after add_column has appended. A simple column followed by a set of three elements gives
      // first 0, count 1 and then first 1, count 3.
      cc.first = static_cast<std::uint32_t>(row.cells.size());
      HX_TRY(add_column(row, columns[index], *value, stamp, at));
      cc.count = static_cast<std::uint32_t>(row.cells.size()) - cc.first;
      // An empty collection appends no cells and so gets no column record.
      if (cc.count > 0) row.columns.push_back(cc);
    }
    // Runs after the loop, when the cells and the column records that point to them are complete.
    if (layout_.drops_columns) forget_dropped_cells(layout_, row);
    return {};
  }

  // The column an entry's value goes to.
  Result<size_t> entry_value_column(std::uint64_t at) const {
    const auto it = regular_.find(std::string(kEntryValueColumn));
    // The entry's value becomes exactly one cell without a path, which a multi-cell column could
    // not hold, so such a column is refused like a missing one.
    if (it == regular_.end() || layout_.regular[it->second].complex != ComplexKind::None) {
      return fail(Error::schema(fmt::format(
          "{}: the entry at offset {} holds a value, which names no column, and table {}.{} has no simple column "
          "\"{}\" to keep it in",
          reader_.path(), at, schema_.keyspace, schema_.table, kEntryValueColumn)));
    }
    return it->second;
  }

  // An entry of the partition as a row: live from timestamp 0, its value
  // (if any) the cell of the column it is kept in.
  Result<Row> entry_row(const legacy::LegacyEntry& entry) const {
    Row row;
    row.offset = entry.offset;
    HX_ASSIGN_OR_RETURN(row.clustering, clustering(entry.components.clustering, entry.offset));
    row.liveness.timestamp = 0;
    // An entry without a value still gives a row, with its clustering and liveness but no cells.
    if (entry.value) {
      HX_ASSIGN_OR_RETURN(const size_t column, entry_value_column(entry.offset));
      auto value = legacy::decode_typed_value(*entry.value, layout_.regular[column].type, 0, schema_.keyspace);
      if (!value) return fail(corruption(entry.offset, value.error().message()));
      Cell c;
      c.value = std::move(*value);
      // The row was created above and has no cells yet, so its one cell will be at index 0 and the
      // run is first 0, count 1.
      row.columns.push_back(ColumnCells{static_cast<std::uint32_t>(column), 0, 1, std::nullopt});
      row.cells.push_back(std::move(c));
      if (layout_.drops_columns) forget_dropped_cells(layout_, row);
    }
    return row;
  }

  // Gives each cell of `row` holding a value its value as Cassandra
  // serialises it.
  Status add_raw_values(Row& row, const ValueDecodeContext& values) const {
    const auto& columns = row.is_static ? layout_.statics : layout_.regular;
    for (const ColumnCells& cc : row.columns) {
      const ColumnInfo& column = columns[cc.column];
      for (std::uint32_t i = cc.first; i < cc.first + cc.count; ++i) {
        Cell& cell = row.cells[i];
        // A deleted cell has no value to serialise.
        if (cell.is_tombstone()) continue;
        // Cells of a list, set or map are encoded by the column's value type. Simple columns and
        // user-defined types replace this choice below, the latter because each field has a type
        // of its own.
        const CqlType* type = &column.value_type;
        if (column.complex == ComplexKind::None) {
          type = &column.type;
        } else if (column.complex == ComplexKind::Udt) {
          // For a user-defined type the cell path is the field's index, written by add_column as a
          // smallint. A path that is not an index into field_types gives no type to encode by, and
          // the cell stays without a raw value.
          const auto* field = cell.path.get_if<Value::Kind::SmallInt>();
          if (field == nullptr || *field < 0 || static_cast<size_t>(*field) >= column.field_types.size()) continue;
          type = &column.field_types[static_cast<size_t>(*field)];
        }
        auto raw = encode_cassandra_value(*type, cell.value, values, column.name);
        if (!raw) return fail(corruption(row.offset, raw.error().message()));
        cell.raw_value = std::move(*raw);
      }
    }
    return {};
  }

  const ColumnLayout& layout() const { return layout_; }

  Error corruption(std::uint64_t at, std::string_view what) const { return keys_.corruption(at, what); }

 private:
  static Cell cell_of(Value value, const Stamp& stamp) {
    Cell c;
    c.timestamp = stamp.timestamp;
    // A TTL of 0 means not expiring, so the flags, TTL and deletion time are then left at their
    // defaults.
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
    // Null is handled before the switch, since it has no kind that a column's case could match.
    if (value.is_null()) {
      // Stored empty: the column was deleted when the row was written.
      Cell c;
      c.flags = cell_flags::kIsDeleted;
      c.timestamp = stamp.timestamp;
      // Microseconds become seconds: a timestamp of 1700000000123456 gives a local deletion time
      // of 1700000000.
      c.local_deletion_time = stamp.timestamp / kMicrosPerSecond;
      row.cells.push_back(std::move(c));
      return {};
    }
    const Value* v = &value;
    // The multi-cell cases look inside a frozen wrapper to reach the collection. A simple column
    // below stores the original value, wrapper included.
    if (const auto* frozen = value.get_if<Value::Kind::Frozen>()) v = &**frozen;
    switch (column.complex) {
      case ComplexKind::None:
        // A column that is not multi-cell takes the value whole, a frozen collection included, as
        // one cell without a path.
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
        // A set may also arrive decoded as a list; its elements are used in the same way.
        if (elements == nullptr) elements = v->get_if<Value::Kind::List>();
        if (elements == nullptr) break;
        for (const Value& e : *elements) {
          // A set element is identified by its path alone, so the element goes into the path and
          // the cell's value is empty.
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
          // The map key becomes the path and the map value the cell's value, so one entry gives
          // one cell.
          c.path = e.key;
          row.cells.push_back(std::move(c));
        }
        return {};
      }
      case ComplexKind::Udt: {
        const auto* udt = v->get_if<Value::Kind::Udt>();
        if (udt == nullptr) break;
        // Stops at the shorter of the two lists, so stored fields beyond those the layout knows
        // are ignored, and fields that the stored value lacks give no cell.
        for (size_t i = 0; i < udt->fields.size() && i < column.field_names.size(); ++i) {
          if (!udt->fields[i].value) continue;
          Cell c = cell_of(*udt->fields[i].value, stamp);
          // The path is the field's index in the type, which add_raw_values reads back to find the
          // field's type. Skipping an unset field does not shift the indexes: with field 1 unset,
          // fields 0 and 2 keep paths 0 and 2.
          c.path = Value::smallint(static_cast<std::int16_t>(i));
          row.cells.push_back(std::move(c));
        }
        return {};
      }
    }
    // Reached by the breaks above, when the decoded value's kind does not fit the kind of column.
    return fail(corruption(at, fmt::format("column '{}' of type {} holds a {} value", column.name,
                                           cql_type_text(column.type), value_type_name(v->kind()))));
  }

  const SSTableReader& reader_;
  const ColumnLayout& layout_;
  const TableSchema& schema_;
  PartitionKeys keys_;
  std::map<std::string, size_t> regular_;
  std::map<std::string, size_t> statics_;
};

// Converts one decoded schema-driven partition that lies from at to end in the file. The rows stay
// in stored order here; order_rows sorts them afterwards.
Result<Partition> from_schema_partition(const Converter& convert, legacy::ParsedPartition& parsed,
                                        std::uint64_t at, std::uint64_t end) {
  Partition p;
  p.offset = at;
  p.end_offset = end;
  HX_ASSIGN_OR_RETURN(p.key, convert.partition_key(parsed.components, at));
  if (parsed.deletion) {
    p.deletion = DeletionTime{parsed.deletion->marked_for_delete_at, parsed.deletion->local_deletion_time};
  }
  // One stamp serves the whole partition: the TTL and expiry are set once from the partition,
  // while the timestamp is set anew for the static row and for each row before its cells are
  // added.
  Converter::Stamp stamp;
  if (parsed.ttl) {
    if (!parsed.local_deletion_time) return fail(convert.corruption(at, "a TTL without the time it expires at"));
    // Zero is refused because Stamp uses it for not expiring, and anything above 2147483647
    // because it would not fit the signed 32-bit TTL it is cast to.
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
    // The static cells take the partition's own timestamp, whereas the rows below bring theirs.
    stamp.timestamp = static_cast<std::int64_t>(parsed.timestamp);
    HX_TRY(convert.add_cells(row, *parsed.static_cells, stamp, at));
    p.static_row = std::move(row);
  }
  for (legacy::ParsedRow& stored : parsed.rows) {
    Row row;
    // Rows of this layout carry the partition's offset, not one of their own, so errors about a
    // row point to its partition.
    row.offset = at;
    // The stored clustering is first split into raw components and then decoded by column type;
    // the second step also checks the number of components.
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


// Sorts a partition's rows into clustering order; two rows of one
// clustering are corruption.
Status order_rows(Partition& p, const ColumnLayout& layout, const ValueDecodeContext& values, DataLayout stored,
                  const std::string& path) {
  // A three-way comparison, column by column, used both for sorting and for finding duplicates. It
  // expects rows only, as std::get would throw on a marker; the partitions built here hold no
  // markers. In a table without clustering columns any two rows compare equal, so a second row is
  // reported as a duplicate.
  auto compare = [&](const Unfiltered& a, const Unfiltered& b) {
    const Row& x = std::get<Row>(a);
    const Row& y = std::get<Row>(b);
    for (size_t i = 0; i < layout.clustering.size() && i < x.clustering.size() && i < y.clustering.size(); ++i) {
      int c = compare_typed_values(layout.clustering[i].type, x.clustering[i], y.clustering[i], values);
      // A descending column reverses the result: 3 against 5 compares as less, is negated, and 5
      // comes first.
      if (layout.clustering[i].descending) c = -c;
      if (c != 0) return c;
    }
    return 0;
  };
  auto before = [&](const Unfiltered& a, const Unfiltered& b) { return compare(a, b) < 0; };
  // Rows that are already in order, which one linear pass shows, are not sorted again.
  if (!std::is_sorted(p.unfiltereds.begin(), p.unfiltereds.end(), before)) {
    std::stable_sort(p.unfiltereds.begin(), p.unfiltereds.end(), before);
  }
  for (size_t i = 1; i < p.unfiltereds.size(); ++i) {
    // After sorting, rows of equal clustering are neighbours, so comparing each row with the one
    // before it finds any duplicate.
    if (compare(p.unfiltereds[i - 1], p.unfiltereds[i]) != 0) continue;
    const std::uint64_t first = std::get<Row>(p.unfiltereds[i - 1]).offset;
    const std::uint64_t second = std::get<Row>(p.unfiltereds[i]).offset;
    // Entry rows have offsets of their own, so both can be named, the lower first. Rows of the
    // other layout share the partition's offset, and the message below names that alone.
    if (stored == DataLayout::LegacyEntries) {
      return fail(Error::corruption(fmt::format("{}: the entries at offsets {} and {} hold the same row", path,
                                                std::min(first, second), std::max(first, second))));
    }
    return fail(Error::corruption(
        fmt::format("{}: the partition at offset {} holds two rows of one clustering", path, p.offset)));
  }
  return {};
}

// Stops files in the row-walk layout before any legacy decoder sees their bytes.
Status require_legacy_layout(const SSTableReader& reader) {
  if (data_layout_of(reader) != DataLayout::RowWalk) return {};
  return fail(Error::unsupported_format(
      fmt::format("{}: holds Cassandra's partitions, which only the row walk reads", reader.path())));
}

// Reads where each partition lies: every block (entries) or partition
// (schema-driven) once, in file order, keeping keys and places only.
Result<std::shared_ptr<const LegacyCatalogue>> read_catalogue(const SSTableReader& reader,
                                                              std::shared_ptr<const TableSchema> schema) {
  const PartitionKeys keys(reader, *schema);
  const SSTableVersion version = legacy_version_of(reader);
  auto catalogue = std::make_shared<LegacyCatalogue>();
  std::vector<LegacyPlace>& places = catalogue->places;
  // Maps key bytes to an index into places. An index stays right when the vector grows and moves
  // its elements, which a pointer would not.
  std::unordered_map<std::string, size_t> by_key;
  // The place of `key`, and whether it is new.
  auto place_of = [&](Bytes key) -> std::pair<LegacyPlace*, bool> {
    // places.size() is the index that a new key will have once it is pushed below; for a known key
    // nothing is inserted and the stored index is used.
    auto [it, added] = by_key.try_emplace(std::string(key.begin(), key.end()), places.size());
    if (added) {
      // The token has to be computed before the key is moved into its place.
      const std::int64_t token = partition_token(key);
      places.push_back(LegacyPlace{token, std::move(key), {}});
    }
    // The pointer is good only until places grows again, so callers use it at once and do not keep
    // it.
    return {&places[it->second], added};
  };
  if (data_layout_of(reader) == DataLayout::LegacyEntries) {
    // Entries name their table: those of another are not this table's rows.
    const std::string table = schema->keyspace + "." + schema->table;
    HX_TRY(for_each_legacy_block(reader, [&](std::span<const std::uint8_t> bytes, std::uint64_t at) -> Status {
      HX_ASSIGN_OR_RETURN(auto entries, legacy::split_legacy_entries(ByteCursor(bytes, reader.path(), at),
                                                                     schema.get(), version));
      for (const legacy::LegacyEntry& entry : entries) {
        if (!table_name_matches(entry.table, table)) continue;
        if (entry.components.partition.empty()) return fail(keys.corruption(entry.offset, "an entry without a key"));
        HX_ASSIGN_OR_RETURN(Bytes key, keys.key(entry.components.partition, entry.offset));
        // A key may turn up again later in the file, so its place can collect several pieces, in
        // file order.
        std::vector<LegacyPiece>& pieces = place_of(std::move(key)).first->pieces;
        // Entries of the key one after the other are one run.
        if (!pieces.empty() && pieces.back().end == entry.offset) {
          // Entries of one key at 100 to 140, 140 to 180 and 300 to 350 give the pieces 100 to 180
          // and 300 to 350. An entry of another key or table in between breaks the run, so a piece
          // holds this key's entries alone, which the later read relies on.
          pieces.back().end = entry.end;
        } else {
          pieces.push_back(LegacyPiece{entry.offset, entry.end});
        }
      }
      return {};
    }));
  } else {
    const legacy::SchemaPartitionContext context{schema.get(), version};
    HX_TRY(for_each_schema_partition(
        reader, context, [&](legacy::ParsedPartition& parsed, std::uint64_t at, std::uint64_t end) -> Status {
          HX_ASSIGN_OR_RETURN(Bytes key, keys.key(parsed.components, at));
          auto [place, added] = place_of(std::move(key));
          // A schema-driven partition holds all the rows of its key, so a repeated key is
          // corruption here, unlike in the entry layout where it only adds a piece. Each place
          // therefore has exactly one piece.
          if (!added) {
            return fail(Error::corruption(fmt::format("{}: the partitions at offsets {} and {} have the same key",
                                                      reader.path(), place->pieces.front().offset, at)));
          }
          place->pieces.push_back(LegacyPiece{at, end});
          return {};
        }));
  }
  // Sorting makes the indexes in by_key meaningless, so it must wait until the last key is placed.
  // LegacyCatalogue::find needs this order for its binary search.
  std::sort(places.begin(), places.end(), [](const LegacyPlace& a, const LegacyPlace& b) {
    return place_before(a.token, a.key, b.token, b.key);
  });
  // Moved last, since the steps above still use the schema. The catalogue shares ownership of it,
  // which keeps it alive for the converters that refer to it and lets legacy_catalogue compare it
  // later.
  catalogue->schema = std::move(schema);
  return std::shared_ptr<const LegacyCatalogue>(std::move(catalogue));
}

}  // namespace

const LegacyPlace* LegacyCatalogue::find(std::span<const std::uint8_t> key) const {
  const std::int64_t token = partition_token(key);
  // The search must use the same ordering as the sort in read_catalogue, token first and then key
  // bytes.
  const auto it = std::lower_bound(places.begin(), places.end(), key, [&](const LegacyPlace& p, auto k) {
    return place_before(p.token, p.key, token, k);
  });
  // The lower bound is merely the first place not before the key, so it may belong to another key
  // or be the end; both parts are compared before it is returned.
  if (it == places.end() || it->token != token || !std::ranges::equal(it->key, key)) return nullptr;
  return &*it;
}

Result<std::shared_ptr<const LegacyCatalogue>> legacy_catalogue(const SSTableReader& reader) {
  HX_TRY(require_legacy_layout(reader));
  std::shared_ptr<const TableSchema> schema = reader.table_schema();
  // The reader's table schema is preferred, with the one from the file's header as the fallback.
  // Without either, neither keys nor values can be decoded.
  if (!schema) schema = reader.header_schema();
  if (!schema) {
    return fail(Error::schema(fmt::format("{}: the rows of version {} cannot be read without the table schema",
                                          reader.path(), sstable_version_name(legacy_version_of(reader)))));
  }
  // A kept catalogue fits only if it was built with this very schema object, because its keys were
  // decoded by that schema's types. The comparison is of pointers: an equal schema in another
  // object does not match.
  return reader.legacy_catalogue([&](const LegacyCatalogue& kept) { return kept.schema == schema; },
                                 [&] { return read_catalogue(reader, schema); });
}

struct LegacyPartitions::State {
  // Members are initialised in the order they are declared, and convert needs catalogue to be set
  // before it, because it refers to the catalogue's schema. Keep that order when adding members.
  // The reader and the decoder's layout are held by reference and must outlive the state.
  State(const SSTableReader& r, const GenerationDecoder& decoder, LegacyReadOptions o,
        std::shared_ptr<const LegacyCatalogue> c)
      : reader(r),
        options(o),
        catalogue(std::move(c)),
        convert(r, decoder.layout(), *catalogue->schema),
        values(decoder.context().values),
        stored(data_layout_of(r)) {}

  // The partition at `place`, read from its pieces.
  Result<Partition> read(const LegacyPlace& place) const {
    Partition p;
    if (stored == DataLayout::LegacyEntries) {
      const std::string table = catalogue->schema->keyspace + "." + catalogue->schema->table;
      p.key = place.key;
      // The offsets run from the start of the first piece to the end of the last, so in the entry
      // layout the span may also cover entries of other keys lying between the pieces.
      p.offset = place.pieces.front().offset;
      p.end_offset = place.pieces.back().end;
      for (const LegacyPiece& piece : place.pieces) {
        buffer.clear();
        HX_TRY(read_data_range(reader, piece.offset, piece.end - piece.offset, buffer, /*use_cache=*/false));
        // The cursor starts at the piece's file offset, so the entries' offsets and any errors
        // refer to the file and not to the buffer.
        HX_ASSIGN_OR_RETURN(auto entries,
                            legacy::split_legacy_entries(ByteCursor(buffer, reader.path(), piece.offset),
                                                         catalogue->schema.get(), legacy_version_of(reader)));
        for (const legacy::LegacyEntry& entry : entries) {
          bool same = table_name_matches(entry.table, table) && !entry.components.partition.empty();
          if (same) {
            HX_ASSIGN_OR_RETURN(Bytes key, convert.partition_key(entry.components.partition, entry.offset));
            same = key == place.key;
          }
          // The catalogue gave this piece to one key of this table, so any other entry in it means
          // that the bytes differ from those of the first pass.
          if (!same) return fail(convert.corruption(entry.offset, "the entry changed since the file was first read"));
          HX_ASSIGN_OR_RETURN(Row row, convert.entry_row(entry));
          p.unfiltereds.emplace_back(std::move(row));
        }
      }
    } else {
      // There is exactly one piece in this layout, as read_catalogue refuses a second partition of
      // the same key.
      const LegacyPiece& piece = place.pieces.front();
      buffer.clear();
      HX_TRY(read_data_range(reader, piece.offset, piece.end - piece.offset, buffer, /*use_cache=*/false));
      ByteCursor in(buffer, reader.path(), piece.offset);
      const legacy::SchemaPartitionContext context{catalogue->schema.get(), legacy_version_of(reader)};
      HX_ASSIGN_OR_RETURN(legacy::ParsedPartition parsed, legacy::read_schema_partition(in, context));
      HX_ASSIGN_OR_RETURN(p, from_schema_partition(convert, parsed, piece.offset, in.offset()));
      // The decoded partition must end where the catalogue says and have the same key. A partition
      // that decodes well but is shorter, longer or of another key is refused.
      if (in.offset() != piece.end || p.key != place.key) {
        return fail(convert.corruption(piece.offset, "the partition changed since the file was first read"));
      }
    }
    // Sorting waits until all pieces are read, because rows of one key can be spread over the file
    // in any order.
    HX_TRY(order_rows(p, convert.layout(), values, stored, reader.path()));
    if (options.keep_raw_values) {
      // The static row is kept apart from the other rows and needs its own call. Raw values are
      // added before hand_on applies the shadow, so rows that the shadow then removes are encoded
      // as well.
      if (p.static_row) HX_TRY(convert.add_raw_values(*p.static_row, values));
      for (Unfiltered& u : p.unfiltereds) HX_TRY(convert.add_raw_values(std::get<Row>(u), values));
    }
    return p;
  }

  // The partition at `place` as it is handed on: none when the shadow
  // leaves nothing of it.
  Result<std::optional<Partition>> hand_on(const LegacyPlace& place) const {
    HX_ASSIGN_OR_RETURN(Partition p, read(place));
    if (options.decode.shadow_now) {
      apply_read_shadow(p, *options.decode.shadow_now, options.decode.row_liveness);
      // Only the static row and the other rows count here: a partition left with nothing but its
      // deletion is not handed on. When no shadow time is set, an empty partition is handed on as
      // it is.
      if (!p.static_row && p.unfiltereds.empty()) return std::optional<Partition>();
    }
    return std::optional<Partition>(std::move(p));
  }

  const SSTableReader& reader;
  LegacyReadOptions options;
  std::shared_ptr<const LegacyCatalogue> catalogue;
  Converter convert;
  ValueDecodeContext values;
  DataLayout stored;
  // The index in catalogue->places of the partition that next() reads next; find() neither uses
  // nor moves it.
  size_t next = 0;
  // The bytes of the piece being read, kept for the next.
  mutable std::vector<std::uint8_t> buffer;
};

LegacyPartitions::LegacyPartitions(std::unique_ptr<State> state) : state_(std::move(state)) {}
LegacyPartitions::LegacyPartitions(LegacyPartitions&&) noexcept = default;
LegacyPartitions& LegacyPartitions::operator=(LegacyPartitions&&) noexcept = default;
// The destructor and the moves are defined here because destroying a unique_ptr needs the complete
// State, which is declared in this file.
LegacyPartitions::~LegacyPartitions() = default;

Result<LegacyPartitions> LegacyPartitions::open(const SSTableReader& reader, const GenerationDecoder& decoder,
                                                LegacyReadOptions options) {
  // Fetching the catalogue can mean a pass over the whole file; when the reader has one that fits
  // the schema, it can serve again.
  HX_ASSIGN_OR_RETURN(std::shared_ptr<const LegacyCatalogue> catalogue, legacy_catalogue(reader));
  return LegacyPartitions(std::make_unique<State>(reader, decoder, options, std::move(catalogue)));
}

Result<std::optional<Partition>> LegacyPartitions::next() {
  State& s = *state_;
  while (s.next < s.catalogue->places.size()) {
    // The index moves on before the result is checked, so after an error the next call continues
    // with the following place instead of trying the same one again.
    HX_ASSIGN_OR_RETURN(std::optional<Partition> p, s.hand_on(s.catalogue->places[s.next++]));
    // No value means that the shadow left nothing of the partition, so the loop goes on to the
    // next place. An empty result from next() therefore stands for the end alone.
    if (p) return p;
  }
  return std::optional<Partition>();
}

Result<std::optional<Partition>> LegacyPartitions::find(std::span<const std::uint8_t> key) const {
  const LegacyPlace* place = state_->catalogue->find(key);
  // An unknown key and a partition wholly removed by the shadow both give an empty result, and the
  // caller cannot tell them apart.
  if (place == nullptr) return std::optional<Partition>();
  return state_->hand_on(*place);
}

Status replay_partition(Partition& partition, PartitionSink& sink) {
  PartitionHeader header;
  header.key = partition.key;
  header.deletion = partition.deletion;
  // The sink gets its calls in a fixed order: begin, the static row if there is one, the rows and
  // markers as they stand in the partition, and then end. The first call that fails stops the
  // replay, and end is then not called.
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
                              const LegacyReadOptions& options, const std::function<Status(Partition&)>& visit) {
  HX_ASSIGN_OR_RETURN(LegacyPartitions partitions, LegacyPartitions::open(reader, decoder, options));
  for (;;) {
    HX_ASSIGN_OR_RETURN(std::optional<Partition> p, partitions.next());
    // The empty result is the end of the catalogue, as next() has already passed over the
    // partitions that the shadow emptied.
    if (!p) return {};
    // A failing status from visit ends the reading and is returned. The partition lives only for
    // this turn of the loop, so the visitor must take what it wants to keep.
    HX_TRY(visit(*p));
  }
}

Result<std::optional<Partition>> find_legacy_partition(const SSTableReader& reader, const GenerationDecoder& decoder,
                                                       std::span<const std::uint8_t> key,
                                                       const LegacyReadOptions& options) {
  // Opens a set of partitions for this one lookup. Only the pieces of the key found are read
  // again, but the catalogue has to exist first.
  HX_ASSIGN_OR_RETURN(LegacyPartitions partitions, LegacyPartitions::open(reader, decoder, options));
  return partitions.find(key);
}

}  // namespace hx

#include "export/column_arrays.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <arrow/array.h>
#include <arrow/builder.h>
#include <arrow/type.h>
#include <arrow/util/key_value_metadata.h>
#include <fmt/format.h>

#include "base/ascii_case.h"
#include "export/array_building.h"
#include "export/arrow_types.h"
#include "export/element_arrays.h"
#include "types/json_text.h"
#include "types/value_text.h"

namespace hx::exporting {
namespace {

using detail::ArrayPtr;
using detail::Entries;
using detail::holds_no_value;
using detail::MessageContext;
using detail::ScalarRule;
using detail::unwrap_frozen;
using Kind = CqlType::Kind;
using VK = Value::Kind;

// The Arrow canonical extension that marks 16-byte binary as UUIDs.
constexpr const char* kExtensionNameKey = "ARROW:extension:name";
constexpr const char* kUuidExtensionName = "arrow.uuid";

// CQL types whose values are stored differently from what their value kind
// alone says, and so choose the column's array themselves.
bool typed_by_cql(Kind kind) {
  switch (kind) {
    case Kind::Counter:
    case Kind::Decimal:
    case Kind::Varint:
    case Kind::Date:
    case Kind::Time:
    case Kind::Uuid:
    case Kind::TimeUuid:
    case Kind::Inet:
    case Kind::Duration: return true;
    default: return false;
  }
}

bool is_collection(Kind kind) {
  return kind == Kind::List || kind == Kind::Set || kind == Kind::Map || kind == Kind::Tuple || kind == Kind::Udt;
}

std::shared_ptr<arrow::DataType> text_list_type() { return arrow::list(arrow::field("item", arrow::utf8(), true)); }

std::shared_ptr<arrow::DataType> text_map_type() {
  return std::make_shared<arrow::MapType>(arrow::field("key", arrow::utf8(), false),
                                          arrow::field("value", arrow::utf8(), true), /*keys_sorted=*/false);
}

std::string column_mismatch(const ExportColumn& column, std::string_view word, const Value& value) {
  return fmt::format("column '{}': expected {} value, got {}", column.name, word, debug_value(value));
}

Result<ArrayPtr> finish(arrow::ArrayBuilder& builder) {
  ArrayPtr out;
  if (auto st = builder.Finish(&out); !st.ok()) return fail(convert_arrow_error(st));
  return out;
}

// A text column that is not declared text: Json as its compact document,
// every other kind as its formatted text; never fails.
Result<ArrayPtr> build_loose_text(Entries entries) {
  arrow::StringBuilder builder(detail::export_memory_pool());
  std::string text;
  for (const Value* entry : entries) {
    const Value* value = entry == nullptr ? nullptr : &unwrap_frozen(*entry);
    arrow::Status st;
    if (value == nullptr || holds_no_value(*value)) {
      st = builder.AppendNull();
    } else if (const auto* t = value->get_if<VK::Text>()) {
      st = builder.Append(*t);
    } else if (const auto* json = value->get_if<VK::Json>()) {
      text.clear();
      append_json_compact(text, **json);
      st = builder.Append(text);
    } else {
      st = builder.Append(format_value(*value));
    }
    if (!st.ok()) return fail(convert_arrow_error(st));
  }
  return finish(builder);
}

// Lists, sets and maps of a column without a collection type: their
// elements as text, so any element kinds fit one schema.
Result<ArrayPtr> build_text_collection(const ExportColumn& column, bool is_map, Entries entries) {
  std::vector<std::int32_t> offsets{0};
  offsets.reserve(entries.size() + 1);
  std::vector<bool> valid;
  valid.reserve(entries.size());
  arrow::StringBuilder keys(detail::export_memory_pool());  // map keys, or the list items
  arrow::StringBuilder items(detail::export_memory_pool());
  std::size_t count = 0;
  for (const Value* entry : entries) {
    const Value* value = entry == nullptr ? nullptr : &unwrap_frozen(*entry);
    arrow::Status st;
    if (value == nullptr || holds_no_value(*value)) {
      valid.push_back(false);
    } else if (is_map && value->kind() == VK::Map) {
      valid.push_back(true);
      for (const MapEntry& pair : value->get<VK::Map>()) {
        st &= keys.Append(format_value(pair.key));
        st &= items.Append(format_value(pair.value));
        ++count;
      }
    } else if (!is_map && (value->kind() == VK::List || value->kind() == VK::Set)) {
      valid.push_back(true);
      for (const Value& e : value->kind() == VK::List ? value->get<VK::List>() : value->get<VK::Set>()) {
        st &= keys.Append(format_value(e));
        ++count;
      }
    } else {
      return fail(kind_mismatch_error(column_mismatch(column, is_map ? "Map" : "List/Set", *value)));
    }
    if (!st.ok()) return fail(convert_arrow_error(st));
    HX_TRY(detail::check_offset(count));
    offsets.push_back(static_cast<std::int32_t>(count));
  }
  std::int64_t null_count = 0;
  HX_ASSIGN_OR_RETURN(auto validity, detail::make_validity(valid, null_count));
  HX_ASSIGN_OR_RETURN(ArrayPtr key_array, finish(keys));
  const auto length = static_cast<std::int64_t>(entries.size());
  if (!is_map) {
    return std::make_shared<arrow::ListArray>(text_list_type(), length, detail::make_offsets(std::move(offsets)),
                                              key_array, validity, null_count);
  }
  HX_ASSIGN_OR_RETURN(ArrayPtr item_array, finish(items));
  return std::make_shared<arrow::MapArray>(text_map_type(), length, detail::make_offsets(std::move(offsets)),
                                           key_array, item_array, validity, null_count);
}

// The cells of a batch laid out column by column. Rows built by one query
// step share one shape (their column names, each at a fixed slot), so which
// column each slot fills is worked out once per shape, not once per cell.
class CellTable {
 public:
  CellTable(std::span<const ExportColumn> columns, std::span<const ExportRow> rows)
      : rows_(rows.size()), slots_(columns.size() * rows.size(), nullptr) {
    std::vector<std::size_t> first_of(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
      first_of[c] = by_name_.try_emplace(columns[c].name, c).first->second;
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const query::RowValues& cells = rows[r].cells;
      const std::vector<std::size_t>& to_column = columns_of(cells);
      for (std::size_t slot = 0; slot < to_column.size(); ++slot) {
        if (to_column[slot] == kNoColumn) continue;
        if (const Value* value = cells.at_slot(slot)) slots_[to_column[slot] * rows_ + r] = value;
      }
    }
    // A column shown twice takes its cells from the first of its name.
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (first_of[c] == c) continue;
      std::copy_n(slots_.begin() + static_cast<std::ptrdiff_t>(first_of[c] * rows_), rows_,
                  slots_.begin() + static_cast<std::ptrdiff_t>(c * rows_));
    }
  }

  // One entry per row: the column's cell, or null where the row has none.
  Entries column(std::size_t c) const { return Entries(slots_.data() + c * rows_, rows_); }

 private:
  static constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);
  // Shapes remembered at most: rows built one at a time each have a shape
  // of their own, and the search must not grow with the batch.
  static constexpr std::size_t kMaxKnownShapes = 8;

  // The column of each slot of the row's shape (kNoColumn: a cell no
  // column shows).
  const std::vector<std::size_t>& columns_of(const query::RowValues& cells) {
    const query::RowShape* shape = cells.shape().get();
    for (const auto& [known, to_column] : known_) {
      if (known == shape) return to_column;
    }
    std::vector<std::size_t> to_column;
    if (shape != nullptr) {
      to_column.resize(std::min(shape->size(), cells.slot_count()), kNoColumn);
      for (std::size_t slot = 0; slot < to_column.size(); ++slot) {
        const auto it = by_name_.find(shape->name(slot).view());
        if (it != by_name_.end()) to_column[slot] = it->second;
      }
    }
    if (known_.size() == kMaxKnownShapes) known_.clear();
    return known_.emplace_back(shape, std::move(to_column)).second;
  }

  std::size_t rows_;
  std::vector<const Value*> slots_;
  std::unordered_map<std::string_view, std::size_t> by_name_;  // the first column of each name
  std::vector<std::pair<const query::RowShape*, std::vector<std::size_t>>> known_;
};

}  // namespace

std::shared_ptr<arrow::DataType> value_kind_to_arrow(ValueKind kind) {
  switch (kind) {
    case ValueKind::Boolean: return arrow::boolean();
    case ValueKind::TinyInt: return arrow::int8();
    case ValueKind::SmallInt: return arrow::int16();
    case ValueKind::Integer: return arrow::int32();
    case ValueKind::BigInt: return arrow::int64();
    case ValueKind::Float32: return arrow::float32();
    case ValueKind::Float: return arrow::float64();
    case ValueKind::Blob: return arrow::binary();
    case ValueKind::Timestamp: return arrow::timestamp(arrow::TimeUnit::MILLI, "UTC");
    case ValueKind::Uuid: return arrow::fixed_size_binary(16);
    case ValueKind::List:
    case ValueKind::Set: return text_list_type();
    case ValueKind::Map: return text_map_type();
    // A Null-kind column is built as text like the other text kinds, so its
    // field is Utf8 too (a Null-typed field would refuse the text array).
    case ValueKind::Null:
    case ValueKind::Text:
    case ValueKind::Json:
    case ValueKind::Tuple:
    case ValueKind::Udt:
    case ValueKind::Frozen:
    case ValueKind::Tombstone: return arrow::utf8();
  }
  return arrow::utf8();
}

std::shared_ptr<arrow::Field> export_field(const ExportColumn& column) {
  if (column.cql_type) {
    const CqlType& type = detail::strip_frozen(*column.cql_type);
    if (type.kind == Kind::Uuid || type.kind == Kind::TimeUuid) {
      return arrow::field(column.name, arrow::fixed_size_binary(16), column.nullable,
                          arrow::key_value_metadata({kExtensionNameKey}, {kUuidExtensionName}));
    }
    if (typed_by_cql(type.kind) || is_collection(type.kind)) {
      return arrow::field(column.name, cql_type_to_arrow(type), column.nullable);
    }
  }
  return arrow::field(column.name, value_kind_to_arrow(column.data_type), column.nullable);
}

Result<std::shared_ptr<arrow::Array>> build_column_array(const ExportColumn& column, std::span<const ExportRow> rows) {
  std::vector<const Value*> entries;
  entries.reserve(rows.size());
  for (const ExportRow& row : rows) entries.push_back(row.find(column.name));
  return build_column_array(column, entries);
}

Result<std::shared_ptr<arrow::Array>> build_column_array(const ExportColumn& column, detail::Entries entries) {
  const CqlType* type = column.cql_type ? &detail::strip_frozen(*column.cql_type) : nullptr;
  const MessageContext lower{&column.name, false};
  const MessageContext upper{&column.name, true};
  auto scalar = [&](ScalarRule rule, std::string_view word, const MessageContext& context) {
    return detail::build_scalar_array(rule, word, entries, context);
  };

  if (type != nullptr && typed_by_cql(type->kind)) {
    switch (type->kind) {
      case Kind::Counter: return scalar(ScalarRule::Int64Counter, "BigInt", lower);
      case Kind::Date: return scalar(ScalarRule::Date, "Date", lower);
      case Kind::Time: return scalar(ScalarRule::Time, "Time", lower);
      case Kind::Uuid:
      case Kind::TimeUuid: return scalar(ScalarRule::Uuid, "Uuid", upper);
      case Kind::Inet: return scalar(ScalarRule::InetText, "Inet", lower);
      case Kind::Duration: return scalar(ScalarRule::DurationText, "Duration", lower);
      case Kind::Decimal: return scalar(ScalarRule::Decimal, "Decimal", upper);
      case Kind::Varint: return scalar(ScalarRule::Varint, "Varint", upper);
      default: break;
    }
  }
  if (type != nullptr && is_collection(type->kind)) return build_element_array(*column.cql_type, entries, &column.name);

  const bool untyped = type == nullptr;
  switch (column.data_type) {
    case ValueKind::Boolean: return scalar(ScalarRule::Boolean, "Boolean", lower);
    case ValueKind::TinyInt: return scalar(ScalarRule::Int8, "TinyInt", lower);
    case ValueKind::SmallInt: return scalar(ScalarRule::Int16, "SmallInt", lower);
    case ValueKind::Integer: return scalar(untyped ? ScalarRule::Int32OrDate : ScalarRule::Int32, "Int", lower);
    case ValueKind::BigInt: return scalar(untyped ? ScalarRule::Int64Any : ScalarRule::Int64, "BigInt", lower);
    case ValueKind::Float32: return scalar(ScalarRule::Float32, "Float", lower);
    case ValueKind::Float: return scalar(ScalarRule::Float64, "Double", lower);
    case ValueKind::Blob: return scalar(ScalarRule::Blob, "Blob", lower);
    case ValueKind::Timestamp: return scalar(ScalarRule::Timestamp, "Timestamp", lower);
    case ValueKind::Uuid: return scalar(ScalarRule::Uuid, "Uuid", lower);
    case ValueKind::List:
    case ValueKind::Set: return build_text_collection(column, /*is_map=*/false, entries);
    case ValueKind::Map: return build_text_collection(column, /*is_map=*/true, entries);
    case ValueKind::Null:
    case ValueKind::Text:
    case ValueKind::Json:
    case ValueKind::Tuple:
    case ValueKind::Udt:
    case ValueKind::Frozen:
    case ValueKind::Tombstone: break;
  }
  const bool declared_text =
      type != nullptr && (type->kind == Kind::Text || type->kind == Kind::Ascii || type->kind == Kind::Varchar);
  if (declared_text) return scalar(ScalarRule::Text, "Text", lower);
  return build_loose_text(entries);
}

namespace {

// Levels of a value's type named at most; deeper ones are left out.
constexpr int kMaxNamedTypeDepth = 8;

// The type of a value in CQL words, as far as the value tells it: a
// scalar's as value_cql_type_name gives it, a collection's element types by
// its first element, a user type by its name.
std::string value_type_words(const Value& value, int depth = 0) {
  auto inner = [&](const Value& v) { return value_type_words(v, depth + 1); };
  auto of_first = [&](std::string_view kind, const std::vector<Value>& items) {
    if (items.empty() || depth >= kMaxNamedTypeDepth) return std::string(kind);
    return fmt::format("{}<{}>", kind, inner(items.front()));
  };
  switch (value.kind()) {
    case VK::List: return of_first("list", value.get<VK::List>());
    case VK::Set: return of_first("set", value.get<VK::Set>());
    case VK::Map: {
      const std::vector<MapEntry>& entries = value.get<VK::Map>();
      if (entries.empty() || depth >= kMaxNamedTypeDepth) return "map";
      return fmt::format("map<{}, {}>", inner(entries.front().key), inner(entries.front().value));
    }
    case VK::Tuple: {
      const std::vector<Value>& items = value.get<VK::Tuple>();
      if (items.empty() || depth >= kMaxNamedTypeDepth) return "tuple";
      std::string out = "tuple<";
      for (std::size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ", ") + inner(items[i]);
      return out + ">";
    }
    case VK::Udt: {
      const std::string& name = value.get<VK::Udt>().type_name;
      return name.empty() ? std::string("a user type") : name;
    }
    case VK::Frozen:
      if (depth >= kMaxNamedTypeDepth) return "frozen";
      return fmt::format("frozen<{}>", inner(*value.get<VK::Frozen>()));
    case VK::Tombstone: return "a deletion";
    case VK::Empty: return "an empty value";
    default: return std::string(value_cql_type_name(value));
  }
}

// The type of a column in CQL words: its CQL type, or the kind of its values.
std::string column_type_words(const ExportColumn& column) {
  if (column.cql_type) return cql_type_message_text(*column.cql_type);
  switch (column.data_type) {
    case ValueKind::Integer: return "int";
    case ValueKind::Float32: return "float";
    case ValueKind::Float: return "double";
    case ValueKind::Udt: return "a user type";
    case ValueKind::Json: return "text";
    default: return ascii_lower(value_kind_name(column.data_type));
  }
}

// A column whose values come in another type than its own: the files give
// the column two types, which only a drop and an add do (Cassandra keeps
// a column's type otherwise), and the schema that would read the old cells
// with the column's type, or leave them out, records the drop.
Error column_of_two_types(const ExportColumn& column, const Value& value) {
  const std::string table = column.table_name.value_or("<keyspace>.<table>");
  return Error::schema(fmt::format(
      "Column '{}'{} holds values of two types, {} and {}, which cannot be written as one Parquet column; the "
      "likely cause is a column dropped and added back with another type, whose drop no schema given to the "
      "open records: open the database with the schema.cql of a snapshot of the table, or the output of "
      "DESCRIBE TABLE {} WITH INTERNALS, which record it",
      column.name, column.table_name ? " of " + *column.table_name : std::string(), column_type_words(column),
      value_type_words(unwrap_frozen(value)), table));
}

// A failure to build a column's array, said as the column of two types it
// is when a value of the column is of another kind than the column's type
// (kind_mismatch_error): the first value refused so alone is named.
Error column_failure(const ExportColumn& column, Entries entries, Error error) {
  if (error.kind() != ErrorKind::Schema) return error;
  for (const Value* entry : entries) {
    if (entry == nullptr) continue;
    const Value* one[] = {entry};
    auto alone = build_column_array(column, Entries(one));
    if (!alone && alone.error().kind() == ErrorKind::Schema) return column_of_two_types(column, *entry);
  }
  return error;
}

}  // namespace

Result<std::vector<std::shared_ptr<arrow::Array>>> rows_to_arrays(std::span<const ExportColumn> columns,
                                                                  std::span<const ExportRow> rows) {
  const CellTable cells(columns, rows);
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  arrays.reserve(columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c) {
    auto array = build_column_array(columns[c], cells.column(c));
    if (!array) return fail(column_failure(columns[c], cells.column(c), std::move(array).error()));
    arrays.push_back(std::move(*array));
  }
  return arrays;
}

}  // namespace hx::exporting

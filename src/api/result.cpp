/*
 * Gives callers read access to query results, held whole in a ResultSet or pulled row by row from
 * a RowStream. Access builds both from the engine's types and the public columns are worked out
 * once for each; lookups then go through cell(), which finds a value by column name and
 * occurrence, not by slot. A Value only points into the row it came from, so that row's data must
 * outlive it. A row or column out of range reads as null.
 */
#include "halvex/result.h"

#include <string_view>
#include <unordered_map>

#include "api/access.h"
#include "query/result.h"
#include "query/select_stream.h"
#include "types/value.h"
#include "types/value_text.h"

namespace halvex {
namespace {

using Kind = hx::Value::Kind;

// A result's columns as the public face shows them, each with the number
// of columns before it of the same name.
struct PublicColumns {
  std::vector<Column> list;
  std::vector<std::size_t> occurrences;
};

PublicColumns public_columns(const std::vector<hx::query::ResultColumn>& columns) {
  PublicColumns out;
  out.list.reserve(columns.size());
  out.occurrences.reserve(columns.size());
  std::unordered_map<std::string_view, std::size_t> seen;
  for (const hx::query::ResultColumn& c : columns) {
    out.list.push_back(Column{c.name, std::string(hx::value_kind_name(c.data_type))});
    // Counts from zero for each name: columns a, b, a get 0, 0, 1. The map's keys view the names
    // in the argument, which outlives the map.
    out.occurrences.push_back(seen[c.name]++);
  }
  return out;
}

// The value a row holds for a column, by name and, for columns of one name,
// by its place among them: a row's slots follow the order its producer
// filled them in, which need not be the column order.
const hx::Value* cell(const hx::query::ResultRow& row, const PublicColumns& columns, std::size_t column) {
  if (column >= columns.list.size()) return nullptr;
  return row.find(columns.list[column].name, columns.occurrences[column]);
}

}  // namespace

// ------------------------------------------------------------ Value

bool Value::is_null() const { return value_ == nullptr || value_->is_null(); }

std::optional<std::int64_t> Value::as_int64() const {
  if (value_ == nullptr) return std::nullopt;
  // Only the integer kinds listed answer, widened to 64 bits; a float or a text is not converted
  // and gives nullopt.
  switch (value_->kind()) {
    case Kind::TinyInt: return value_->get<Kind::TinyInt>();
    case Kind::SmallInt: return value_->get<Kind::SmallInt>();
    case Kind::Integer: return value_->get<Kind::Integer>();
    case Kind::BigInt: return value_->get<Kind::BigInt>();
    case Kind::Counter: return value_->get<Kind::Counter>();
    default: return std::nullopt;
  }
}

std::optional<double> Value::as_double() const {
  if (value_ == nullptr) return std::nullopt;
  if (const auto* v = value_->get_if<Kind::Float>()) return *v;
  if (const auto* v = value_->get_if<Kind::Float32>()) return *v;
  return std::nullopt;
}

std::optional<bool> Value::as_bool() const {
  if (value_ == nullptr) return std::nullopt;
  if (const auto* v = value_->get_if<Kind::Boolean>()) return *v;
  return std::nullopt;
}

// The view points into the stored text without a copy, so it must not be used once the result or
// row holding that text is gone; as_bytes() works the same way.
std::optional<std::string_view> Value::as_text() const {
  if (value_ == nullptr) return std::nullopt;
  if (const auto* v = value_->get_if<Kind::Text>()) return std::string_view(*v);
  return std::nullopt;
}

std::optional<std::span<const std::uint8_t>> Value::as_bytes() const {
  if (value_ == nullptr) return std::nullopt;
  if (const auto* v = value_->get_if<Kind::Blob>()) return std::span<const std::uint8_t>(v->data(), v->size());
  return std::nullopt;
}

std::string Value::to_string() const {
  // Must come first: value_ may be a null pointer, which the next line would dereference.
  if (is_null()) return "null";
  return hx::format_value(*value_);
}

// ------------------------------------------------------------ ResultSet

struct ResultSet::Data {
  hx::query::ResultSet result;
  PublicColumns columns;
};

const std::vector<Column>& ResultSet::columns() const { return data_->columns.list; }

// The first match wins: with columns a, b, a, the name a gives 0, and the last column is reached
// only by its index 2.
std::optional<std::size_t> ResultSet::column_index(std::string_view name) const {
  for (std::size_t i = 0; i < data_->columns.list.size(); ++i) {
    if (data_->columns.list[i].name == name) return i;
  }
  return std::nullopt;
}

std::size_t ResultSet::row_count() const { return data_->result.rows.size(); }

Value ResultSet::value(std::size_t row, std::size_t column) const {
  // The row is checked here and the column in cell(). A caller tells an index out of range from a
  // stored null only by row_count() and columns().
  if (row >= data_->result.rows.size()) return hx::api::Access::value(nullptr);
  return hx::api::Access::value(cell(data_->result.rows[row], data_->columns, column));
}

std::uint64_t ResultSet::rows_affected() const { return data_->result.rows_affected; }

// ------------------------------------------------------------ Row and RowStream

struct Row::Data {
  hx::query::ResultRow row;
  // Shared with the stream and its other rows, so a Row kept after the stream is gone can still
  // look up its columns.
  std::shared_ptr<const PublicColumns> columns;
};

Row::Row() = default;

Value Row::value(std::size_t column) const {
  if (!data_) return hx::api::Access::value(nullptr);
  return hx::api::Access::value(cell(data_->row, *data_->columns, column));
}

std::size_t Row::column_count() const { return data_ ? data_->columns->list.size() : 0; }

struct RowStream::State {
  explicit State(hx::query::StreamingQueryResult s)
      : stream(std::move(s)), columns(std::make_shared<const PublicColumns>(public_columns(stream.columns))) {}

  // Must stay declared before columns: members are initialised in this order, and columns is built
  // from stream.columns after s has been moved in.
  hx::query::StreamingQueryResult stream;
  std::shared_ptr<const PublicColumns> columns;
  bool ended = false;
};

RowStream::RowStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
RowStream::RowStream(RowStream&& other) noexcept = default;
RowStream& RowStream::operator=(RowStream&& other) noexcept = default;
RowStream::~RowStream() = default;

const std::vector<Column>& RowStream::columns() const { return state_->columns->list; }

// Gives true with row filled, false at the end, or an error once; after the end or an error, later
// calls give false without asking the engine's stream again. The caller's row is changed only on
// true.
Result<bool> RowStream::next(Row& row) {
  if (state_->ended) return false;
  auto next = state_->stream.next();
  if (!next) {
    state_->ended = true;
    return hx::fail(std::move(next).error());
  }
  if (!*next) {
    state_->ended = true;
    return false;
  }
  // Built apart and then handed over: a Row shared by copies never changes.
  auto data = std::make_shared<Row::Data>();
  data->row = std::move(**next);
  data->columns = state_->columns;
  row.data_ = std::move(data);
  return true;
}

}  // namespace halvex

namespace hx::api {

halvex::ResultSet Access::result(query::ResultSet result) {
  auto data = std::make_shared<halvex::ResultSet::Data>();
  // Taken before result is moved from below; the names are copied, so the columns do not refer
  // back to it.
  data->columns = halvex::public_columns(result.columns);
  data->result = std::move(result);
  return halvex::ResultSet(std::move(data));
}

halvex::RowStream Access::stream(query::StreamingQueryResult stream) {
  return halvex::RowStream(std::make_unique<halvex::RowStream::State>(std::move(stream)));
}

}  // namespace hx::api

#include "halvex/result.h"

#include "api/access.h"
#include "query/result.h"
#include "query/select_stream.h"
#include "types/value.h"
#include "types/value_text.h"

namespace halvex {
namespace {

using Kind = hx::Value::Kind;

std::vector<Column> public_columns(const std::vector<hx::query::ResultColumn>& columns) {
  std::vector<Column> out;
  out.reserve(columns.size());
  for (const hx::query::ResultColumn& c : columns) {
    out.push_back(Column{c.name, std::string(hx::value_kind_name(c.data_type))});
  }
  return out;
}

// The value a row holds for a column, by name: a row's slots follow the
// order its producer filled them in, which need not be the column order.
const hx::Value* cell(const hx::query::ResultRow& row, const std::vector<Column>& columns, std::size_t column) {
  if (column >= columns.size()) return nullptr;
  return row.find(columns[column].name);
}

}  // namespace

// ------------------------------------------------------------ Value

bool Value::is_null() const { return value_ == nullptr || value_->is_null(); }

std::optional<std::int64_t> Value::as_int64() const {
  if (value_ == nullptr) return std::nullopt;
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
  if (is_null()) return "null";
  return hx::format_value(*value_);
}

// ------------------------------------------------------------ ResultSet

struct ResultSet::Data {
  hx::query::ResultSet result;
  std::vector<Column> columns;
};

const std::vector<Column>& ResultSet::columns() const { return data_->columns; }

std::optional<std::size_t> ResultSet::column_index(std::string_view name) const {
  for (std::size_t i = 0; i < data_->columns.size(); ++i) {
    if (data_->columns[i].name == name) return i;
  }
  return std::nullopt;
}

std::size_t ResultSet::row_count() const { return data_->result.rows.size(); }

Value ResultSet::value(std::size_t row, std::size_t column) const {
  if (row >= data_->result.rows.size()) return hx::api::Access::value(nullptr);
  return hx::api::Access::value(cell(data_->result.rows[row], data_->columns, column));
}

std::uint64_t ResultSet::rows_affected() const { return data_->result.rows_affected; }

// ------------------------------------------------------------ Row and RowStream

struct Row::Data {
  hx::query::ResultRow row;
  std::shared_ptr<const std::vector<Column>> columns;
};

Row::Row() = default;

Value Row::value(std::size_t column) const {
  if (!data_) return hx::api::Access::value(nullptr);
  return hx::api::Access::value(cell(data_->row, *data_->columns, column));
}

std::size_t Row::column_count() const { return data_ ? data_->columns->size() : 0; }

struct RowStream::State {
  explicit State(hx::query::StreamingQueryResult s)
      : stream(std::move(s)), columns(std::make_shared<const std::vector<Column>>(public_columns(stream.columns))) {}

  hx::query::StreamingQueryResult stream;
  std::shared_ptr<const std::vector<Column>> columns;
  bool ended = false;
};

RowStream::RowStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
RowStream::RowStream(RowStream&& other) noexcept = default;
RowStream& RowStream::operator=(RowStream&& other) noexcept = default;
RowStream::~RowStream() = default;

const std::vector<Column>& RowStream::columns() const { return *state_->columns; }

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
  data->columns = halvex::public_columns(result.columns);
  data->result = std::move(result);
  return halvex::ResultSet(std::move(data));
}

halvex::RowStream Access::stream(query::StreamingQueryResult stream) {
  return halvex::RowStream(std::make_unique<halvex::RowStream::State>(std::move(stream)));
}

}  // namespace hx::api

// What a statement answers: its columns, its rows and their values.
//
// Ownership and lifetimes: a `ResultSet` and a `Row` own their data;
// copying one shares the (immutable) data, so copies are cheap and
// independent. A `Value` is a view: it stays valid while the `ResultSet` or
// `Row` it came from (or a copy of it) lives. A `Column` reference lives as
// long as its result.
//
// Thread safety: `ResultSet`, `Row` and `Value` are immutable once made;
// their const methods may run concurrently on one object. A `RowStream` is
// one consumer's cursor: its calls must not overlap, but it may move between
// threads. Destroying a stream before its end stops the query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halvex/error.h"

namespace hx {
struct Value;
namespace query {
struct ResultSet;
struct ResultRow;
class StreamingQueryResult;
}  // namespace query
namespace api {
struct Access;
}
}  // namespace hx

namespace halvex {

struct Column {
  std::string name;
  // The kind of the column's values as the engine names it ("Integer",
  // "Text", "List", ...): what Value's accessors find in it.
  std::string type;
};

// One cell of a row: null, or a value of the column's type.
class Value {
 public:
  bool is_null() const;
  // tinyint, smallint, int, bigint, counter: the number; else none.
  std::optional<std::int64_t> as_int64() const;
  // float, double: the number; else none.
  std::optional<double> as_double() const;
  // boolean: the value; else none.
  std::optional<bool> as_bool() const;
  // text, varchar, ascii: the UTF-8 bytes; else none.
  std::optional<std::string_view> as_text() const;
  // blob: the bytes; else none.
  std::optional<std::span<const std::uint8_t>> as_bytes() const;
  // Any value as readable text (a plain decimal, a canonical UUID, a
  // calendar timestamp, collections in CQL literal form); "null" for null.
  std::string to_string() const;

 private:
  friend struct hx::api::Access;
  explicit Value(const hx::Value* value) : value_(value) {}

  const hx::Value* value_;  // null: the row holds no value for the column
};

// The rows of a statement, held whole.
class ResultSet {
 public:
  const std::vector<Column>& columns() const;
  // The position of a column in columns(), if the result has it.
  std::optional<std::size_t> column_index(std::string_view name) const;
  std::size_t row_count() const;
  // Row `row` (< row_count()), column `column` (< columns().size()).
  Value value(std::size_t row, std::size_t column) const;
  // Rows a write statement applied; 0 for a SELECT.
  std::uint64_t rows_affected() const;

 private:
  friend struct hx::api::Access;
  struct Data;
  explicit ResultSet(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

  std::shared_ptr<const Data> data_;
};

// One row taken from a stream.
class Row {
 public:
  Row();
  // Column `column` of the stream's columns().
  Value value(std::size_t column) const;
  std::size_t column_count() const;

 private:
  friend struct hx::api::Access;
  friend class RowStream;
  struct Data;
  std::shared_ptr<const Data> data_;
};

// The rows of a SELECT, produced while they are read.
class RowStream {
 public:
  RowStream(RowStream&& other) noexcept;
  RowStream& operator=(RowStream&& other) noexcept;
  ~RowStream();

  const std::vector<Column>& columns() const;
  // The next row into `row`: true, or false at the end (the stream stays
  // at its end). A failed read ends the stream with its error.
  Result<bool> next(Row& row);

 private:
  friend struct hx::api::Access;
  struct State;
  explicit RowStream(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace halvex

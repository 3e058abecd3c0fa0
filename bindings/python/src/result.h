// Rows and results as Python sees them: the shared shape of a result's rows,
// and the classes Row, ColumnInfo, QueryResult and QueryResultIter built
// from the core's result records.
#pragma once

#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nanobind/nanobind.h>

#include "query/result.h"

namespace hx::py {

namespace nb = nanobind;

// The column names of one result or stream, made into Python strings once
// and shared by every row that fits them. Released with the interpreter lock
// held (by the last row, or by the builder).
struct RowShape {
  nb::object names;  // tuple of str, in result order
  // Name to position; a name given twice maps to its last position.
  std::unordered_map<std::string, std::size_t> index;
  // Every position of a name given more than once, in order: two select
  // items of one name are two columns.
  std::unordered_map<std::string, std::vector<std::size_t>> repeated;
  std::size_t count = 0;
};
// A shared RowShape, counted by the interpreter: a holder is a Python object
// that owns the shape, so a Row takes and lets go of it as of any other
// object, with no atomic count. Copied and dropped with the lock held.
class RowShapePtr {
 public:
  RowShapePtr() = default;
  // Owns `shape` from now on.
  explicit RowShapePtr(std::unique_ptr<RowShape> shape);

  const RowShape* get() const { return shape_; }
  const RowShape& operator*() const { return *shape_; }
  const RowShape* operator->() const { return shape_; }
  explicit operator bool() const { return shape_ != nullptr; }

 private:
  nb::object holder_;  // a capsule that deletes the shape with it
  const RowShape* shape_ = nullptr;
};

// Shape of the given column list, in its order.
RowShapePtr build_row_shape(const std::vector<query::ResultColumn>& columns);
// Shape of the names one row holds, in ascending byte order.
RowShapePtr build_row_shape_from_keys(const query::ResultRow& row);
// The shape a whole result's rows share: its column list when it has one,
// else the names of its first row, else no names.
RowShapePtr shape_for(const std::vector<query::ResultColumn>& columns, const query::ResultRow* first_row);

// A new Row of `row`'s values in `shape`'s order; a column the row lacks
// reads None. A row holding names the shape lacks gets a shape of its own.
// A failed value conversion is thrown as the Python exception it raised.
nb::object row_from_core(const query::ResultRow& row, const RowShapePtr& shape);

// Converts the rows of one result or stream: where each slot of a core row
// shape goes in the Python shape is worked out once for the rows that share
// both (a result's rows mostly share one), and a row that does not fit takes
// row_from_core's general way. Needs the interpreter lock.
//
// Within a run of rows (between two calls of next_run(), the rows alive all
// the while), a value equal to the one in the same column of the row before
// and of a kind whose Python objects are immutable (an int, a str, a
// datetime, a UUID, ...) takes that row's object: the key columns of a
// partition's rows make one object, not one a row.
class RowConverter {
 public:
  nb::object convert(const query::ResultRow& row, const RowShapePtr& shape);
  // The rows converted so far may be gone before the next is converted.
  void next_run() {
    previous_ = nullptr;
    std::fill(sharing_.begin(), sharing_.end(), true);
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The row as a Row of `shape`, or null when it holds a name `shape` lacks.
  nb::object convert_mapped(const query::ResultRow& row, const RowShapePtr& shape);
  void map(const query::RowShapePtr& core, const RowShape& shape);

  query::RowShapePtr core_;  // held, so that no other shape takes its address
  const RowShape* target_ = nullptr;
  std::vector<std::size_t> to_python_;
  std::vector<std::size_t> unmapped_;
  // The row converted last in this run by the mapped way, and its Row.
  const query::ResultRow* previous_ = nullptr;
  PyObject* previous_made_ = nullptr;
  // By core slot: whether the slot has held one value all the run so far.
  // One that changed once is not compared again until the next run.
  std::vector<bool> sharing_;
};

// What a ColumnInfo shows: plain data, made into Python objects on access.
struct ColumnDesc {
  std::string name;
  std::string data_type;
  std::optional<std::string> table_name;
  std::uint64_t position = 0;
  bool nullable = true;
};
ColumnDesc column_desc(const query::ResultColumn& column);
nb::object new_column_info(const ColumnDesc& desc);

// The QueryResult of a finished statement: every row converted now.
nb::object query_result_from_core(const query::ResultSet& result);

// The rows of an execute() result made into Python objects while the core
// run reads them: sink() takes each batch the run hands on, on the calling
// thread without the interpreter lock, and converts it under one hold of the
// lock. finish() then makes the QueryResult of those rows and the finished
// set's. A row that fails to convert raises its Python exception from
// finish(), only once the run has ended well: a failed run raises its own
// error, as it would have before any row was converted. Made, used and
// dropped with the lock held (sink() takes it itself).
class ResultRowsBuilder {
 public:
  ResultRowsBuilder() = default;
  // The sink refers to the builder.
  ResultRowsBuilder(const ResultRowsBuilder&) = delete;
  ResultRowsBuilder& operator=(const ResultRowsBuilder&) = delete;

  const query::ResultRowSink& sink() const { return sink_; }
  nb::object finish(const query::ResultSet& result);

 private:
  // With the lock held.
  void take(const std::vector<query::ResultColumn>& columns, const std::vector<query::ResultRow>& rows);

  std::vector<nb::object> rows_;  // the Rows made so far
  RowShapePtr shape_;
  RowConverter converter_;
  // The first conversion failure; nothing is converted after it.
  nb::object error_type_;
  nb::object error_value_;
  nb::object error_traceback_;
  bool failed_ = false;
  query::ResultRowSink sink_ = [this](const std::vector<query::ResultColumn>& columns,
                                      std::vector<query::ResultRow>& rows) {
    nb::gil_scoped_acquire lock;
    take(columns, rows);
  };
};

PyTypeObject* row_type();
PyTypeObject* column_info_type();
PyTypeObject* query_result_type();
PyTypeObject* query_result_iter_type();
// Uses the classes of the main module (for the test-support extension).
void adopt_result_types(nb::handle module);

}  // namespace hx::py

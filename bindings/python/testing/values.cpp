/*
 * Turns plain Python tuples and lists into core values, columns and rows, then passes them to the
 * module's own conversion and Parquet export code. A value description goes through value_from,
 * which recurses for nested kinds; result_from uses it for each cell, and both column builders
 * look kind names up through value_kind_from. register_value_functions binds the Python entry
 * points, which finish building their core objects before they call the code under test, so a
 * malformed description raises before a conversion or export starts.
 */
#include "values.h"

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "parquet_export.h"
#include "result.h"
#include "value.h"
#include "types/cql_type.h"
#include "types/json_value.h"

namespace nb = nanobind;

namespace hx::py::testing {
namespace {

// A value is described as a tuple led by its kind's name, as the debug
// rendering names kinds: ("Integer", 5), ("List", [...]), ("Map", [(k, v)]),
// ("Udt", type, keyspace, [(field, value or None)]), ("Decimal", scale,
// unscaled), ("Duration", months, days, nanos), ("Json", text), ("Null",).
Value value_from(nb::handle spec);

// Passes the object through Python's own bytes(), so bytes, a bytearray or a list such as [1, 255]
// all work, while an int n gives n zero bytes. The result is a copy that doesn't depend on the
// Python object afterwards.
Bytes bytes_of(nb::handle obj) {
  nb::bytes b = nb::cast<nb::bytes>(nb::module_::import_("builtins").attr("bytes")(obj));
  const auto* data = reinterpret_cast<const std::uint8_t*>(b.c_str());
  return Bytes(data, data + b.size());
}

// Elements keep their order and duplicates. value_from is declared ahead because the two functions
// call each other.
std::vector<Value> values_of(nb::handle list) {
  std::vector<Value> out;
  for (nb::handle item : list) out.push_back(value_from(item));
  return out;
}

// Compares the kind name with one case after another and reads the other tuple items by position,
// so ("Integer", 5) takes arg(1) as an int32. Integers are cast to the kind's own width:
// ("TinyInt", 200) fails in the cast instead of wrapping to -56. A name that matches no case ends
// in a ValueError.
Value value_from(nb::handle spec) {
  nb::tuple t = nb::cast<nb::tuple>(spec);
  const std::string kind = nb::cast<std::string>(t[0]);
  auto arg = [&](size_t i) { return t[i]; };
  if (kind == "Null") return Value::null();
  if (kind == "Empty") return Value::empty();
  // The description carries no deletion details, so the tombstone gets a default TombstoneInfo.
  if (kind == "Tombstone") return Value::tombstone(TombstoneInfo{});
  if (kind == "Boolean") return Value::boolean(nb::cast<bool>(arg(1)));
  if (kind == "Integer") return Value::integer(nb::cast<std::int32_t>(arg(1)));
  if (kind == "BigInt") return Value::bigint(nb::cast<std::int64_t>(arg(1)));
  if (kind == "Counter") return Value::counter(nb::cast<std::int64_t>(arg(1)));
  if (kind == "TinyInt") return Value::tinyint(nb::cast<std::int8_t>(arg(1)));
  if (kind == "SmallInt") return Value::smallint(nb::cast<std::int16_t>(arg(1)));
  if (kind == "Float") return Value::float64(nb::cast<double>(arg(1)));
  // A Python float is a double, so it is narrowed here: 0.1 becomes the nearest float, about
  // 0.100000001.
  if (kind == "Float32") return Value::float32(static_cast<float>(nb::cast<double>(arg(1))));
  if (kind == "Text") {
    // Bytes stand for a text the core would never make: what is not UTF-8.
    if (nb::isinstance<nb::bytes>(arg(1))) {
      // Copies the bytes one for one with no UTF-8 check, which the cast from a Python str below
      // could not offer.
      const Bytes b = bytes_of(arg(1));
      return Value::text(std::string(b.begin(), b.end()));
    }
    return Value::text(nb::cast<std::string>(arg(1)));
  }
  if (kind == "Blob") return Value::blob(bytes_of(arg(1)));
  if (kind == "Timestamp") return Value::timestamp(nb::cast<std::int64_t>(arg(1)));
  if (kind == "Date") return Value::date(nb::cast<std::int32_t>(arg(1)));
  if (kind == "Time") return Value::time(nb::cast<std::int64_t>(arg(1)));
  if (kind == "Uuid") {
    const Bytes b = bytes_of(arg(1));
    // The copy below always reads 16 bytes, so a shorter input has to be refused before it.
    if (b.size() != 16) throw nb::value_error("a UUID has 16 bytes");
    Uuid u{};
    std::memcpy(u.data(), b.data(), 16);
    return Value::uuid(u);
  }
  if (kind == "Varint") return Value::varint(bytes_of(arg(1)));
  if (kind == "Decimal") return Value::decimal(nb::cast<std::int32_t>(arg(1)), bytes_of(arg(2)));
  if (kind == "Duration") {
    return Value::duration(nb::cast<std::int32_t>(arg(1)), nb::cast<std::int32_t>(arg(2)), nb::cast<std::int64_t>(arg(3)));
  }
  if (kind == "Json") return Value::json(JsonValue::parse(nb::cast<std::string>(arg(1))));
  if (kind == "List") return Value::list(values_of(arg(1)));
  if (kind == "Set") return Value::set(values_of(arg(1)));
  if (kind == "Tuple") return Value::tuple(values_of(arg(1)));
  if (kind == "Map") {
    // A vector of pairs rather than a map: entries are collected in the order given, and a
    // repeated key stays as two entries. Keys are full descriptions too, so they may themselves be
    // nested.
    std::vector<MapEntry> entries;
    for (nb::handle pair : arg(1)) {
      nb::tuple p = nb::cast<nb::tuple>(pair);
      entries.push_back(MapEntry{value_from(p[0]), value_from(p[1])});
    }
    return Value::map(std::move(entries));
  }
  if (kind == "Udt") {
    UdtValue udt{nb::cast<std::string>(arg(1)), nb::cast<std::string>(arg(2)), {}};
    for (nb::handle field : arg(3)) {
      nb::tuple f = nb::cast<nb::tuple>(field);
      std::optional<Value> v;
      // None leaves the field without a value, which differs from ("Null",), where the field holds
      // a null Value.
      if (!f[1].is_none()) v = value_from(f[1]);
      udt.fields.push_back(UdtField{nb::cast<std::string>(f[0]), std::move(v)});
    }
    return Value::udt(std::move(udt));
  }
  if (kind == "Frozen") return Value::frozen(value_from(arg(1)));
  if (kind == "Inet") return Value::inet(bytes_of(arg(1)));
  throw nb::value_error(("no value kind " + kind).c_str());
}

// Tries the kinds in number order and compares their names, so it relies on the enum running from
// 0 to kValueKindCount - 1 without gaps. The match is exact, including case.
ValueKind value_kind_from(const std::string& name) {
  for (int i = 0; i < kValueKindCount; ++i) {
    if (value_kind_name(static_cast<ValueKind>(i)) == name) return static_cast<ValueKind>(i);
  }
  throw nb::value_error(("no column kind " + name).c_str());
}

// columns: [(name, kind name, nullable, position, table name or None)];
// rows: [[(name, value description), ...], ...].
query::ResultSet result_from(nb::handle columns, nb::handle rows, std::uint64_t rows_affected,
                             std::uint64_t execution_time_ms) {
  // Cells are not checked against the columns: a row may lack a column or name one that isn't
  // listed. export_rows depends on this when it passes an empty column list.
  query::ResultSet out;
  for (nb::handle c : columns) {
    nb::tuple t = nb::cast<nb::tuple>(c);
    query::ResultColumn column;
    column.name = nb::cast<std::string>(t[0]);
    column.data_type = value_kind_from(nb::cast<std::string>(t[1]));
    column.nullable = nb::cast<bool>(t[2]);
    column.position = nb::cast<std::uint64_t>(t[3]);
    if (!t[4].is_none()) column.table_name = nb::cast<std::string>(t[4]);
    out.columns.push_back(std::move(column));
  }
  for (nb::handle r : rows) {
    query::ResultRow row;
    for (nb::handle cell : r) {
      nb::tuple t = nb::cast<nb::tuple>(cell);
      // A name repeated within a row keeps its last value: ("a", ("Integer", 1)) followed by ("a",
      // ("Integer", 2)) leaves 2.
      row.values.insert_or_assign(query::ColumnName(nb::cast<std::string>(t[0])), value_from(t[1]));
    }
    out.rows.push_back(std::move(row));
  }
  out.rows_affected = rows_affected;
  out.execution_time_ms = execution_time_ms;
  return out;
}

// Columns as (name, kind name, nullable, CQL type text or None).
std::vector<query::ResultColumn> typed_columns_from(nb::handle columns) {
  std::vector<query::ResultColumn> out;
  for (nb::handle c : columns) {
    nb::tuple t = nb::cast<nb::tuple>(c);
    query::ResultColumn column;
    column.name = nb::cast<std::string>(t[0]);
    column.data_type = value_kind_from(nb::cast<std::string>(t[1]));
    column.nullable = nb::cast<bool>(t[2]);
    // Taken before the push below, so positions count from 0 in list order.
    column.position = out.size();
    if (!t[3].is_none()) {
      // The CQL type is parsed apart from the kind name, and nothing here compares the two, so a
      // test can pair a kind with a type that doesn't fit it. Text that doesn't parse raises a
      // ValueError.
      auto type = parse_cql_type(nb::cast<std::string>(t[3]));
      if (!type) throw nb::value_error(type.error().to_string().c_str());
      column.cql_type = std::move(*type);
    }
    out.push_back(std::move(column));
  }
  return out;
}

}  // namespace

void register_value_functions(nb::module_& m) {
  // The export of Database.export_parquet over rows built here, so that
  // values no stored table holds reach it; `fail_after` ends the rows with
  // a query error after that many rows.
  m.def(
      "export_rows",
      [](const std::string& path, nb::handle columns, nb::handle rows, std::uint64_t row_group_size,
         const std::string& compression, std::optional<std::uint64_t> fail_after) {
        ExportParquetArgs args;
        args.path = path;
        args.row_group_size = row_group_size;
        args.compression = compression;
        const exporting::ParquetExportOptions options = export_parquet_options(args);
        const std::vector<query::ResultColumn> cols = typed_columns_from(columns);
        // Only the rows of this result are used; the export takes its columns from cols.
        std::vector<query::ResultRow> built = result_from(nb::list(), rows, 0, 0).rows;
        std::size_t at = 0;
        // Hands out one row per call and an empty optional at the end. Rows are moved out, so
        // built can be read through only once. The captures are references, which hold because the
        // export runs within this scope.
        auto next = [&]() -> Result<std::optional<query::ResultRow>> {
          // Tested before the end of the rows, so fail_after equal to the row count still fails.
          // With 3 rows and fail_after 2, the calls give row 0, row 1, then the error; with 4, the
          // rows end normally.
          if (fail_after && at == *fail_after) return fail(Error::query_execution("the rows ended in an error"));
          if (at == built.size()) return std::nullopt;
          return std::move(built[at++]);
        };
        auto written = export_result_rows(path, cols, options, next);
        if (!written) throw written.error();
        return *written;
      },
      nb::arg("path"), nb::arg("columns"), nb::arg("rows"), nb::arg("row_group_size") = 10000,
      nb::arg("compression") = "snappy", nb::arg("fail_after") = nb::none());
  m.def("to_py", [](nb::handle spec) {
    const Value v = value_from(spec);
    return value_to_py(v);
  });
  m.def("to_hashable_py", [](nb::handle spec) {
    const Value v = value_from(spec);
    return value_to_hashable_py(v);
  });
  m.def(
      "query_result",
      [](nb::handle columns, nb::handle rows, std::uint64_t rows_affected, std::uint64_t execution_time_ms) {
        const query::ResultSet result = result_from(columns, rows, rows_affected, execution_time_ms);
        return query_result_from_core(result);
      },
      nb::arg("columns"), nb::arg("rows"), nb::arg("rows_affected") = 0, nb::arg("execution_time_ms") = 0);
  // The QueryResult of these rows as execute makes it once its core call has
  // returned, with a SIGINT raised right before the rows become Python
  // objects: a Ctrl-C during the conversion.
  m.def(
      "query_result_after_sigint",
      [](nb::handle columns, nb::handle rows) {
        // Built before the signal is raised, so the interrupt can't cut short the reading of the
        // descriptions.
        const query::ResultSet result = result_from(columns, rows, 0, 0);
        (void)std::raise(SIGINT);
        // Python's own SIGINT handler only sets a flag, so the interrupt is still pending when
        // this conversion starts.
        return query_result_from_core(result);
      },
      nb::arg("columns"), nb::arg("rows"));
}

}  // namespace hx::py::testing

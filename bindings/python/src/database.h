// The Database handle, open(), and the classes its methods return:
// StreamingIterator, PreparedStatement, RefreshReport and DatabaseStats.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "api/database_state.h"
#include "api/write_slot.h"
#include "query/core_database.h"
#include "write/write_engine.h"

namespace hx::py {

namespace nb = nanobind;

// The write engine of a writable handle behind the mutex every write
// operation holds (taken by the calling thread with the interpreter lock
// released): the public database's own.
using WriteSlot = api::WriteSlot;

// What a Database object holds: the opened database's state, whose rules
// (refusals, execute's routing, the close sequence) it runs.
struct DatabaseHandle {
  std::optional<std::string> trace_context;  // kept for the caller; nothing reads it
  std::shared_ptr<api::DatabaseState> state;
};
struct DatabaseObject {
  PyObject_HEAD
  DatabaseHandle native;
};

PyTypeObject* database_type();
// open(), as a one-entry function table.
extern PyMethodDef g_open_function[];

PyTypeObject* streaming_iterator_type();
PyTypeObject* prepared_statement_type();
PyTypeObject* refresh_report_type();
PyTypeObject* database_stats_type();
PyTypeObject* write_stats_type();
PyTypeObject* maintenance_report_type();

// The fields of a MaintenanceReport, as Python shows them.
struct MaintenanceReportData {
  double time_spent_ms = 0;
  std::uint64_t rows_merged = 0;
  std::uint64_t bytes_written = 0;
  std::vector<std::string> completed_merges;
  bool pending_compaction = false;
  std::vector<std::string> merged_inputs;
};

// Argument conversion shared by the methods: a str (or subclass) as UTF-8,
// else TypeError "argument '<name>': ...".
std::string text_argument(PyObject* value, const char* name);
// None reads as not given.
std::optional<std::string> optional_text_argument(PyObject* value, const char* name);

// The Python objects of the core's answers.
nb::object new_streaming_iterator(query::StreamingQueryResult stream);
nb::object new_prepared_statement(std::shared_ptr<const query::PreparedQuery> prepared);
nb::object new_refresh_report(const RefreshReport& report);
nb::object new_database_stats(const query::CoreStats& stats);
nb::object new_write_stats(const write::WriteStats& stats);
nb::object new_maintenance_report(const MaintenanceStepReport& step);

}  // namespace hx::py

// `_halvex_testing`: test support only. Raises core errors of any kind through
// the module's error mapping so the Python tests can check each kind's class
// and text without a fixture that produces it, and converts core values and
// results built from Python descriptions with the module's own code, into the
// module's own classes, closes a handle with a fault of the file layer, and
// exports with Ctrl-C at a chosen call of it.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "api/write_open.h"
#include "os/fault.h"
#include "database.h"
#include "duration.h"
#include "error.h"
#include "parquet_export.h"
#include "py_type.h"
#include "query/core_database.h"
#include "query/ingestion.h"
#include "result.h"
#include "runtime.h"
#include "telemetry.h"
#include "values.h"

namespace {

// Reads judged at a fixed moment, so expiring data reads as Cassandra's
// dumps saw it whatever the day the tests run.
class FixedClock final : public hx::query::Clock {
 public:
  explicit FixedClock(std::int64_t seconds) : seconds_(seconds) {}
  std::int64_t now_seconds() const override { return seconds_; }

 private:
  std::int64_t seconds_;
};

hx::Result<std::shared_ptr<hx::query::CoreDatabase>> open_core_at(const std::string& path, std::int64_t now,
                                                                   const std::optional<std::string>& schema) {
  auto clock = std::make_shared<const FixedClock>(now);
  hx::Config config = hx::Config::default_config();
  if (!schema) return hx::query::CoreDatabase::open(path, std::move(config), std::move(clock));
  auto ingested = hx::query::ingest(path, {*schema}, config);
  if (!ingested) return std::unexpected(std::move(ingested.error()));
  // The same storage and schemas as halvex.open(path, schema=...), read at `now`.
  return hx::query::CoreDatabase::from_parts(std::move(config), ingested->database->storage(), ingested->registry,
                                             std::move(clock));
}

// A writable handle whose statements, flushes and reads all take `now` as the
// current time: TTLs count from it and expire at it, as on the Cassandra
// node whose answers the comparison holds the written files to.
hx::Result<std::shared_ptr<hx::py::WriteSlot>> open_writer_at(const std::string& write_dir, std::int64_t now,
                                                             const std::string& schema) {
  constexpr std::int64_t kMicrosPerSecond = 1'000'000;
  HX_ASSIGN_OR_RETURN(hx::write::WriteEngineConfig config,
                      hx::api::write_engine_config(write_dir, schema, schema, hx::Config::default_config(),
                                                  hx::write::kDefaultFlushThreshold));
  config.clock = hx::write::WriteClock{[now] { return now * kMicrosPerSecond; }};
  HX_ASSIGN_OR_RETURN(auto engine, hx::write::WriteEngine::open(std::move(config)));
  auto slot = std::make_shared<hx::py::WriteSlot>();
  slot->engine = std::move(engine);
  return slot;
}

// A halvex.Database of the module's class over these parts.
PyObject* new_database(nanobind::handle halvex, std::shared_ptr<hx::query::CoreDatabase> core,
                       std::shared_ptr<hx::py::WriteSlot> writer = nullptr) {
  auto state = std::make_shared<hx::api::DatabaseState>();
  state->core = std::move(core);
  state->writer = std::move(writer);
  auto* type = reinterpret_cast<PyTypeObject*>(halvex.attr("Database").ptr());
  return hx::py::new_instance<hx::py::DatabaseObject>(type, std::nullopt, std::move(state));
}

}  // namespace

namespace nb = nanobind;

NB_MODULE(_halvex_testing, m) {
  nb::module_ halvex = nb::module_::import_("halvex._halvex");
  hx::py::adopt_exception_classes(halvex.attr("HalvexError").ptr(), halvex.attr("SchemaError").ptr(),
                                  halvex.attr("QueryError").ptr(), halvex.attr("ParseError").ptr());
  std::function<void(const char*, nb::handle)> ignore = [](const char*, nb::handle) {};
  hx::py::register_exceptions(m, ignore);
  hx::py::adopt_duration_type(halvex.attr("Duration").ptr());
  hx::py::adopt_result_types(halvex);
  hx::py::testing::register_value_functions(m);

  m.def("raise_core_error", [](int kind, const std::string& message) {
    if (kind < 0 || kind >= hx::kErrorKindCount) throw nb::value_error("no such error kind");
    const auto k = static_cast<hx::ErrorKind>(kind);
    switch (k) {
      case hx::ErrorKind::Io: hx::py::raise_core_error(hx::Error::io_other(message));
      case hx::ErrorKind::Serialization: hx::py::raise_core_error(hx::Error::serialization(message));
      case hx::ErrorKind::UnsupportedVersion: hx::py::raise_core_error(hx::Error::unsupported_version(message, "na"));
      case hx::ErrorKind::ResultTooLarge: hx::py::raise_core_error(hx::Error::result_too_large(100, 150, 3));
      case hx::ErrorKind::WriteDirLocked:
        hx::py::raise_core_error(hx::Error::write_dir_locked(message, hx::LockHolder::OtherProcess));
      default: hx::py::raise_core_error(hx::Error::make(k, message));
    }
  });
  // A halvex.Database over `path` (and `schema`) whose reads take `now`
  // (seconds since the epoch) as the current time.
  m.def(
      "open_at",
      [halvex](const std::string& path, std::int64_t now, std::optional<std::string> schema) {
        hx::Result<std::shared_ptr<hx::query::CoreDatabase>> core;
        {
          nb::gil_scoped_release release;
          core = open_core_at(path, now, schema);
        }
        if (!core) hx::py::raise_core_error(core.error());
        PyObject* db = new_database(halvex, std::move(*core));
        if (db == nullptr) nb::raise_python_error();
        return nb::steal(db);
      },
      nb::arg("path"), nb::arg("now"), nb::arg("schema") = nb::none());
  // halvex.open(write_dir + "/data", schema=schema, writable=True,
  // write_dir=write_dir) with `now` (seconds since the epoch) as the clock of
  // its statements, flushes and reads.
  m.def(
      "open_writable_at",
      [halvex](const std::string& write_dir, std::int64_t now, const std::string& schema) {
        hx::Result<std::shared_ptr<hx::py::WriteSlot>> writer;
        hx::Result<std::shared_ptr<hx::query::CoreDatabase>> core;
        {
          nb::gil_scoped_release release;
          writer = open_writer_at(write_dir, now, schema);
          if (writer) core = open_core_at((std::filesystem::path(write_dir) / "data").string(), now, schema);
        }
        if (!writer) hx::py::raise_core_error(writer.error());
        if (!core) hx::py::raise_core_error(core.error());
        PyObject* db = new_database(halvex, std::move(*core), std::move(*writer));
        if (db == nullptr) nb::raise_python_error();
        return nb::steal(db);
      },
      nb::arg("write_dir"), nb::arg("now"), nb::arg("schema"));
  // The telemetry settings open() would assemble from the environment and
  // `otel_config`, as a dict.
  m.def("otel_settings", [](nb::handle otel_config) {
    const hx::query::OtelConfig c = hx::py::assemble_otel_config(otel_config);
    nb::dict out;
    out["enabled"] = c.enabled;
    out["endpoint"] = c.endpoint;
    out["protocol"] = c.protocol == hx::query::OtelProtocol::Grpc ? "grpc" : "http";
    out["service_name"] = c.service_name;
    out["service_version"] = c.service_version;
    out["sampling_ratio"] = c.sampling_ratio;
    out["timeout_ms"] = static_cast<std::int64_t>(c.timeout.count());
    return out;
  }, nb::arg("otel_config") = nb::none());
  m.def("fault", [](const std::string& message) { throw std::logic_error(message); });
  // db.close() with the first `op` ("create", "write" or "sync") of this
  // module's file layer on a path ending with `path_suffix` failing with
  // EIO. The fault seam is each module's own, so the close runs here, on the
  // handle's state, with the same code db.close() runs; it raises as
  // db.close() raises.
  m.def(
      "close_with_fs_fault",
      [halvex](nb::handle db, const std::string& op, const std::string& path_suffix) {
        if (!nb::isinstance(db, halvex.attr("Database"))) throw nb::type_error("not a halvex.Database");
        const std::optional<hx::FsOp> fs_op = op == "create"  ? std::optional(hx::FsOp::Create)
                                              : op == "write" ? std::optional(hx::FsOp::Write)
                                              : op == "sync"  ? std::optional(hx::FsOp::Sync)
                                                              : std::nullopt;
        if (!fs_op) throw nb::value_error("op must be \"create\", \"write\" or \"sync\"");
        std::shared_ptr<hx::api::DatabaseState> state =
            reinterpret_cast<hx::py::DatabaseObject*>(db.ptr())->native.state;
        hx::Status closed;
        int fired = 0;
        {
          nb::gil_scoped_release release;
          hx::ScopedFsFault fault(hx::FsFault{*fs_op, path_suffix, EIO});
          closed = state->close();
          fired = fault.fired();
        }
        if (fired == 0) throw std::logic_error("the fault did not fire");
        if (!closed) hx::py::raise_core_error(closed.error());
      },
      nb::arg("db"), nb::arg("op"), nb::arg("path_suffix"));
  // db.export_parquet(query, path) with a SIGINT raised at the first sync
  // of this module's file layer on a path ending with `path_suffix` (the
  // export's file, once every row is written): Ctrl-C after the export's
  // last pull of rows, before its file takes the target's name. The export
  // runs here, stoppable, with the code db.export_parquet runs, and
  // returns or raises as it does.
  m.def(
      "export_parquet_with_sigint_at_sync",
      [halvex](nb::handle db, const std::string& query, const std::string& path, const std::string& path_suffix) {
        if (!nb::isinstance(db, halvex.attr("Database"))) throw nb::type_error("not a halvex.Database");
        std::shared_ptr<hx::api::DatabaseState> state =
            reinterpret_cast<hx::py::DatabaseObject*>(db.ptr())->native.state;
        int fired = 0;
        auto written = hx::py::call_stoppable([&] {
          return hx::py::call_blocking([&]() -> hx::Result<std::expected<std::uint64_t, hx::py::PendingPyError>> {
            hx::ScopedFsFault fault(hx::FsFault{.op = hx::FsOp::Sync,
                                                .path_suffix = path_suffix,
                                                .hook = [](std::string_view) { (void)std::raise(SIGINT); }});
            auto out = hx::py::export_query(*state->core, query, path, {});
            fired = fault.fired();
            return out;
          });
        });
        if (fired == 0) throw std::logic_error("the fault did not fire");
        if (!written) hx::py::raise_core_error(written.error());
        if (!*written) throw std::move(*written).error();
        return **written;
      },
      nb::arg("db"), nb::arg("query"), nb::arg("path"), nb::arg("path_suffix"));
}

// The engine behind the public handles, for the code of this folder and for
// the Python module, which keeps using the engine's own result types where
// it converts rows (a public view per value would cost a call per cell).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/write_slot.h"
#include "config/config.h"
#include "halvex/database.h"
#include "halvex/options.h"
#include "halvex/result.h"
#include "query/core_database.h"

namespace hx::api {

// What a Database handle holds.
struct DatabaseState {
  std::shared_ptr<query::CoreDatabase> core;
  std::shared_ptr<WriteSlot> writer;  // present exactly when opened writable
  // What the open found worth telling, each once (Database::open_warnings).
  std::vector<std::string> open_warnings;
  // Set by the first close(); every call but close() refuses from then on.
  std::atomic<bool> closed{false};
  // Set once a close has finished: one whose flush failed leaves it unset,
  // so the next close() runs again; the mutex makes a second close() wait
  // for one in progress.
  std::atomic<bool> close_done{false};
  std::mutex close_mutex;
};

struct Access {
  static const Config& config(const halvex::Options& options) { return *options.config_; }
  static halvex::Options options(Config config) {
    return halvex::Options(std::make_unique<Config>(std::move(config)));
  }
  static const std::shared_ptr<DatabaseState>& state(const halvex::Database& database) { return database.state_; }
  static halvex::Database database(std::shared_ptr<DatabaseState> state) { return halvex::Database(std::move(state)); }
  static halvex::Value value(const Value* value) { return halvex::Value(value); }
  static halvex::ResultSet result(query::ResultSet result);
  static halvex::RowStream stream(query::StreamingQueryResult stream);
  static halvex::PreparedStatement prepared(std::shared_ptr<const query::PreparedQuery> query) {
    return halvex::PreparedStatement(std::move(query));
  }
};

}  // namespace hx::api

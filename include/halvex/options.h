// How a database is opened: the engine configuration (`Options`) and the
// open request (`OpenOptions`).
//
// Ownership and thread safety: both are values. An `Options` owns its
// configuration; copies are independent. Const methods may run concurrently
// on one object; a non-const call needs the object to itself. A moved-from
// `Options` may only be assigned to or destroyed. A database
// copies what it needs at open, so an `OpenOptions` may be changed or
// destroyed as soon as `Database::open` returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "halvex/error.h"

namespace hx {
struct Config;
namespace api {
struct Access;
}
}  // namespace hx

namespace halvex {

// The engine configuration: caches, read sizes, query limits, compaction.
class Options {
 public:
  // The defaults, sized for this machine.
  Options();
  // A named preset: "memory_optimized" or "performance_optimized".
  // InvalidInput for another name.
  static Result<Options> preset(std::string_view name);
  // The JSON form of the configuration, read and validated. Configuration
  // error naming the first problem (with its line and column).
  static Result<Options> from_json(std::string_view json);
  // The JSON form, every field written.
  std::string to_json() const;

  Options(const Options& other);
  Options& operator=(const Options& other);
  Options(Options&& other) noexcept;
  Options& operator=(Options&& other) noexcept;
  ~Options();

 private:
  friend struct hx::api::Access;
  explicit Options(std::unique_ptr<hx::Config> config);

  std::unique_ptr<hx::Config> config_;  // null only when moved from
};

// What `Database::open` opens.
struct OpenOptions {
  // The data directory: <keyspace>/<table>/ folders of SSTable generations.
  std::filesystem::path data_dir;
  // A CQL (or JSON) schema file or a directory of them; without one, tables
  // are read with the schemas their generations declare. Required when
  // `writable`.
  std::optional<std::filesystem::path> schema;
  Options options;
  // Writable: INSERT, UPDATE, DELETE and BATCH go to a write-ahead log in
  // `write_dir`/wal and flush to generations in `write_dir`/data.
  bool writable = false;
  std::optional<std::filesystem::path> write_dir;
  // Memtable bytes that start a flush; the engine's default when not given.
  std::optional<std::uint64_t> flush_threshold;
};

}  // namespace halvex

// What a writable open needs to open its write engine.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "write/write_engine.h"

namespace hx::api {

// The engine configuration for `write_dir`: the first table the schema
// file (or directory) defines, by keyspace then table name, and its user
// types. Schema errors name `schema_text` as the caller gave it.
Result<write::WriteEngineConfig> write_engine_config(const std::filesystem::path& write_dir,
                                                     const std::filesystem::path& schema_path,
                                                     const std::string& schema_text, const Config& config,
                                                     std::uint64_t flush_threshold);

}  // namespace hx::api

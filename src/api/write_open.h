// What a writable open needs to open its write engine.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "schema/files/schema_loading.h"
#include "write/write_engine.h"

namespace hx::api {

// The engine configuration for `write_dir`: the first table the schema
// file (or directory) defines, by keyspace then table name, and its user
// types. Schema errors name `schema_text` as the caller gave it. A schema
// that is a pipe is read once: its text is kept in `pipe_texts` when given,
// for the read side's load.
Result<write::WriteEngineConfig> write_engine_config(const std::filesystem::path& write_dir,
                                                     const std::filesystem::path& schema_path,
                                                     const std::string& schema_text, const Config& config,
                                                     std::uint64_t flush_threshold,
                                                     SchemaPipeTexts* pipe_texts = nullptr);

}  // namespace hx::api

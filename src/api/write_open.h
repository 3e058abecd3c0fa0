// What a writable open needs to open its write engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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

// What a writable open says when its reads never show its writes: the
// generations its flushes write lie in <write_dir>/data/<keyspace>/<table>,
// which a walk of `data_dir` (the path it reads) does not reach (a node's
// table copy given as the path, the write directory elsewhere). None when
// the path holds that directory, or links to the writer's keyspace or table
// directory under their names.
std::optional<std::string> unread_writes_warning(const std::filesystem::path& data_dir,
                                                 const write::WriteEngineConfig& config);

// Refuses a writable open whose path reads the writer's table directory,
// <write_dir>/data/<keyspace>/<table>, as that table beside a directory of
// the table's names in another keyspace directory (the write directory
// itself given as the path, holding a node's <keyspace>/<table>-<id>/):
// every read of the table refuses the files of two such directories, so the
// first flush would make the table, the node's rows included, unreadable.
// The message names both and the write directory to give. Nothing is
// written or made; `read_config` opens the walk of the path.
Status check_writes_read_as_one_table(const std::filesystem::path& data_dir, const write::WriteEngineConfig& config,
                                      const Config& read_config);

// What an open given a write directory but not writable says: the
// database is read-only, and the write directory is not used.
std::string unused_write_dir_warning(const std::filesystem::path& write_dir);
// The same of a flush_threshold given to an open that is not writable.
std::string unused_flush_threshold_warning(std::uint64_t flush_threshold);

}  // namespace hx::api

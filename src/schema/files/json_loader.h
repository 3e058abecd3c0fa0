// Loading one JSON schema file into validated tables and user-defined types.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "schema/files/loaded_schemas.h"

namespace hx {

// Reads, decodes and converts the whole file; the first problem ends the
// load and nothing of the file is returned. Reading and shape failures are
// Schema errors "Invalid JSON in {path}: {reader text}"; an unreadable file
// is its Io error; conversion and validation failures carry their own
// messages.
Result<LoadedSchemas> load_json_schema_file(const std::filesystem::path& path);

}  // namespace hx

// Loading one JSON schema file into validated tables and user-defined types.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "schema/files/loaded_schemas.h"

namespace hx {

// Reads, decodes and converts the whole file; the first problem ends the
// load and nothing of the file is returned. Reading and shape failures are
// Schema errors "Invalid JSON in {path}: {reader text}", a document that
// matches no shape, or defines no table and no type, saying after the
// shape-mismatch text what keeps it from the shape it comes closest to; an
// unreadable file is its Io error; conversion and validation failures
// carry their own messages, among them a key column among
// "dropped_columns" and one table or type declared twice, differently.
Result<LoadedSchemas> load_json_schema_file(const std::filesystem::path& path);

// The same for the file's text, read already (a pipe's, which cannot be
// read twice). A text that begins with a byte-order mark is refused, the
// mark named.
Result<LoadedSchemas> load_json_schema_text(const std::filesystem::path& path, std::string_view text);

// Whether the file is a snapshot's manifest.json (see is_snapshot_manifest);
// false for one that cannot be read or parsed.
bool is_snapshot_manifest_file(const std::filesystem::path& path);

}  // namespace hx

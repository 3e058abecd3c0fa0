// Finding the schema files below a directory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace hx {

// An entry of a schema directory the walk does not read although it may
// look like a schema, and why ("... (a FIFO) is neither a file nor a
// directory").
struct PassedOverEntry {
  std::filesystem::path path;
  std::string why;
};

// Appends every file below `dir` whose extension is "json" or "cql" (any
// letter case), in path order, descending into each directory before the
// entries that follow it. A link to a file is read wherever the file is; a
// link to a directory is walked when the directory lies inside `dir` (each
// real directory once, so links cannot loop), and passed over when it lies
// outside. An entry that is neither a file nor a directory (a FIFO, a
// device, a socket, a link to nothing) is passed over too; each passed over
// entry is appended to `passed_over`. A directory that cannot be listed is
// its Io error, naming it; paths appended before it stay in `out`.
Status collect_schema_files(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out,
                            std::vector<PassedOverEntry>& passed_over);

}  // namespace hx

// Finding the schema files below a directory.
#pragma once

#include <filesystem>
#include <vector>

#include "base/error.h"

namespace hx {

// Appends every file below `dir` whose extension is "json" or "cql" (any
// letter case), in path order, descending into each directory before the
// entries that follow it. Links are followed, but each real directory is
// walked once, so links cannot loop. A directory that cannot be listed is
// its Io error; paths appended before it stay in `out`.
Status collect_schema_files(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out);

}  // namespace hx

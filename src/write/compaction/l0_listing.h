// The generations a write engine has published under its data directory:
// Data.db files of the names its writer gives ("nb-<n>-big-Data.db", n in
// plain decimal; parse_written_file_name) whose TOC.txt exists beside them.
// TOC.txt is the last component a generation gets and the first it loses,
// so a generation caught half-written or half-removed is not listed.
#pragma once

#include <filesystem>
#include <vector>

#include "base/error.h"

namespace hx {

// How deep the maintenance step lists: <keyspace>/<table>/<file> lies three
// levels down, and an unfinished compaction's output one level further.
inline constexpr unsigned kL0ListingDepth = 3;

// Appends to `out`, in listing order (depth first), every published Data.db
// in `directory` and, while `depth` allows, in its subdirectories (a link to
// a directory is not followed). Storage "Failed to read data directory: <error>" when a
// directory cannot be opened, "Failed to read directory entry: <error>"
// when listing it fails; `out` may then hold what was found before.
Status list_l0_data_files(const std::filesystem::path& directory, unsigned depth,
                          std::vector<std::filesystem::path>& out);

}  // namespace hx

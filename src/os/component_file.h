// Whole-file reads: the metadata components of a generation and the schema
// files, each read once and parsed from the buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace hx {

class DirHandle;

// Largest metadata component read whole (Index.db of a very large
// generation stays well below this).
inline constexpr std::uint64_t kMaxComponentFileSize = std::uint64_t{1} << 32;

// The whole content of `path`; none when the file does not exist. A file
// larger than `max_size` is Corruption naming the file, its size and the
// limit; other failures are Io.
Result<std::optional<std::vector<std::uint8_t>>> read_component_file(const std::string& path,
                                                                     std::uint64_t max_size = kMaxComponentFileSize);

// The whole content of `path` as bytes in a string; a missing file is an Io
// error like any other failure to open or read it.
Result<std::string> read_whole_file(const std::string& path, std::uint64_t max_size = kMaxComponentFileSize);
// The same for the file `name` of the held directory `dir`, never through a
// link there (`path` names it for the seam and in messages).
Result<std::string> read_whole_file_in(const DirHandle& dir, std::string_view name, const std::string& path,
                                       std::uint64_t max_size = kMaxComponentFileSize);

}  // namespace hx

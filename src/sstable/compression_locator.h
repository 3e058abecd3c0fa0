// The compression of a generation, from its own CompressionInfo.db only:
// the file named by the generation's base name beside Data.db
// (nb-1-big-Data.db -> nb-1-big-CompressionInfo.db). A generation is
// compressed exactly when that file exists; no other generation's
// CompressionInfo.db is ever consulted, since borrowing one would read the
// chunks of this Data.db with offsets and a compressor that are not theirs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "format/compression/compression_info.h"

namespace hx {

// Upper bound of a meaningful CompressionInfo.db: the longest class name, 256
// option pairs of the longest strings, the fixed fields and 1000000 offsets.
// Anything after it would be ignored, so no more is ever read.
inline constexpr std::uint64_t kMaxCompressionInfoRead =
    (2 + 65535) + 4 + 256ULL * 2 * (2 + 65535) + 4 + 4 + 8 + 4 + 8ULL * kMaxCompressionChunkCount;

// The path of the generation's own CompressionInfo.db, or none when the
// Data.db path has no base name.
std::optional<std::string> own_compression_info_path(std::string_view data_path);

// None for an uncompressed generation (no CompressionInfo.db of its own).
// An unreadable file is an Io error; one the strict reader refuses is
// UnsupportedFormat "Failed to parse CompressionInfo.db at {path}: {error}".
Result<std::optional<std::shared_ptr<const CompressionInfo>>> load_own_compression_info(std::string_view data_path);

}  // namespace hx

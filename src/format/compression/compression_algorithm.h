// The compression algorithms of SSTable chunks.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "config/config.h"

namespace hx {

// CompressionAlgorithm (None 0, Lz4 1, Snappy 2, Deflate 3, Zstd 4) and its
// names come with the configuration, which uses it for written SSTables.

// The algorithm of a compressor name: a short name ("LZ4"), a simple class
// name ("LZ4Compressor") or a fully qualified one, case-insensitively;
// none when the name is not recognised.
std::optional<CompressionAlgorithm> compression_algorithm_from_class_name(std::string_view name);

}  // namespace hx

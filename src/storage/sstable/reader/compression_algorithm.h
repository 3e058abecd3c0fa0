// The compression algorithms of SSTable chunks.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "config/config.h"

namespace hx {

// `CompressionAlgorithm` and `compression_algorithm_name` are the
// configuration's (config/config.h): one enumeration for chunks and settings.

// The algorithm of a compressor name: a short name ("LZ4"), a simple class
// name ("LZ4Compressor") or a fully qualified one, case-insensitively;
// none when the name is not recognised.
std::optional<CompressionAlgorithm> compression_algorithm_from_class_name(std::string_view name);

}  // namespace hx

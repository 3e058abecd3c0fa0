/*
 * Turns a compressor name into its algorithm: cuts any package prefix, upper-cases the rest and
 * looks for an exact match in a fixed table.
 */
#include "format/compression/compression_algorithm.h"

#include <array>
#include <string>
#include <utility>

namespace hx {
namespace {

// Keys must be upper case, because the lookup compares them with an upper-cased name.
constexpr std::array<std::pair<std::string_view, CompressionAlgorithm>, 12> kNames = {{
    {"NONE", CompressionAlgorithm::None},
    {"NOCOMPRESSOR", CompressionAlgorithm::None},
    {"NOOPCOMPRESSOR", CompressionAlgorithm::None},
    {"NULLCOMPRESSOR", CompressionAlgorithm::None},
    {"LZ4", CompressionAlgorithm::Lz4},
    {"LZ4COMPRESSOR", CompressionAlgorithm::Lz4},
    {"SNAPPY", CompressionAlgorithm::Snappy},
    {"SNAPPYCOMPRESSOR", CompressionAlgorithm::Snappy},
    {"DEFLATE", CompressionAlgorithm::Deflate},
    {"DEFLATECOMPRESSOR", CompressionAlgorithm::Deflate},
    {"ZSTD", CompressionAlgorithm::Zstd},
    {"ZSTDCOMPRESSOR", CompressionAlgorithm::Zstd},
}};

}  // namespace

std::optional<CompressionAlgorithm> compression_algorithm_from_class_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  // "a.b.LZ4Compressor" becomes "LZ4Compressor" here and "LZ4COMPRESSOR" below.
  if (dot != std::string_view::npos) name = name.substr(dot + 1);
  std::string upper(name);
  for (char& c : upper) {
    // Converts ASCII letters only, so the result does not depend on the locale.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const auto& [n, a] : kNames) {
    if (n == upper) return a;
  }
  return std::nullopt;
}

}  // namespace hx

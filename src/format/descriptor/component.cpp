#include "format/descriptor/component.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/debug_quote.h"
#include "base/utf8_validation.h"

namespace hx {
namespace {

constexpr std::array<std::string_view, kSSTableComponentCount> kFileNames = {
    "Data.db",      "Index.db",     "Statistics.db", "Filter.db", "Summary.db", "CompressionInfo.db",
    "Digest.crc32", "CRC.db",       "TOC.txt",       "Partitions.db", "Rows.db",
};

// Whether a TOC.txt line can name a component of a generation: a file is
// "<version>-<generation>-<format>-<component>", and Cassandra takes any
// last part for a component (one it does not know is a custom one, such as
// a storage-attached index's "SAI+aa+GroupComplete.db"), so a name is one
// unless it cannot be that last part: holding a dash or a slash, or a
// control character (no file name Cassandra writes does).
bool names_a_component(std::string_view line) {
  return std::none_of(line.begin(), line.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '-' || c == '/' || byte < 0x20 || byte == 0x7f;
  });
}

}  // namespace

std::string_view component_file_name(SSTableComponent component) {
  return kFileNames[static_cast<size_t>(component)];
}

std::optional<SSTableComponent> component_from_file_name(std::string_view name) {
  for (size_t i = 0; i < kFileNames.size(); ++i) {
    if (kFileNames[i] == name) return static_cast<SSTableComponent>(i);
  }
  return std::nullopt;
}

std::string component_file_name(std::string_view version, std::uint64_t generation, std::string_view format,
                                SSTableComponent component) {
  return fmt::format("{}-{}-{}-{}", version, generation, format, component_file_name(component));
}

std::string encode_toc(std::span<const SSTableComponent> components) {
  std::array<bool, kSSTableComponentCount> present{};
  for (SSTableComponent c : components) present[static_cast<size_t>(c)] = true;
  present[static_cast<size_t>(SSTableComponent::Toc)] = true;
  std::string out;
  for (size_t i = 0; i < present.size(); ++i) {
    if (!present[i]) continue;
    out += kFileNames[i];
    out += '\n';
  }
  return out;
}

Result<std::vector<SSTableComponent>> parse_toc(std::string_view text) {
  std::array<bool, kSSTableComponentCount> present{};
  size_t line_start = 0;
  int line_number = 1;
  while (line_start < text.size()) {
    size_t end = text.find('\n', line_start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(line_start, end - line_start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) {
      if (!is_valid_utf8(line)) {
        return fail(Error::corruption(fmt::format("TOC.txt line {} is not UTF-8 text", line_number)));
      }
      if (!names_a_component(line)) {
        return fail(Error::corruption(fmt::format("TOC.txt line {} names no component: {}", line_number, debug_quote(line))));
      }
      // A component this system does not read is listed and left alone.
      if (const auto c = component_from_file_name(line)) {
        if (present[static_cast<size_t>(*c)]) {
          return fail(Error::corruption(fmt::format("TOC.txt line {} lists {} twice", line_number, line)));
        }
        present[static_cast<size_t>(*c)] = true;
      }
    }
    line_start = end + 1;
    ++line_number;
  }
  std::vector<SSTableComponent> out;
  for (size_t i = 0; i < present.size(); ++i) {
    if (present[i]) out.push_back(static_cast<SSTableComponent>(i));
  }
  return out;
}

}  // namespace hx

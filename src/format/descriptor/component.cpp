/*
 * Translates component codes to file names and back, and writes and reads the TOC text. A name's
 * position in one table is its enum code, so the lookups are plain casts. Writing and parsing both
 * mark a presence array indexed by code and then walk it, which drops duplicates and yields code
 * order. TOC lines are matched as patterns, while component_from_file_name compares exactly.
 */
#include "format/descriptor/component.h"

#include <array>

#include <fmt/format.h>

#include "base/debug_quote.h"
#include "base/text_lines.h"
#include "base/utf8_validation.h"

namespace hx {
namespace {

// Entries must stand in the order of the SSTableComponent codes: "TOC.txt" is at index 8 because
// Toc is 8. An entry left out at the end would be an empty name, which an empty TOC line would
// match.
constexpr std::array<std::string_view, kSSTableComponentCount> kFileNames = {
    "Data.db",      "Index.db",     "Statistics.db", "Filter.db", "Summary.db", "CompressionInfo.db",
    "Digest.crc32", "CRC.db",       "TOC.txt",       "Partitions.db", "Rows.db",
};

// Cassandra takes each component's name as a regular expression a TOC.txt
// line must match whole, so its "." stands for any one character (not a
// line end, which a line does not hold): "Data_db" lists Data.db.
bool matches_component_pattern(std::string_view line, std::string_view name) {
  // Counts bytes of the line, which can run ahead of the position in the name when a "." takes a
  // multi-byte character.
  size_t at = 0;
  for (const char c : name) {
    if (at >= line.size()) return false;
    if (c != '.') {
      if (line[at] != c) return false;
      ++at;
      continue;
    }
    // A "." takes one whole UTF-8 character, so for "Dataédb" the position moves from 4 to 6 and
    // the line still lists Data.db.
    const int length = utf8_sequence_length(static_cast<std::uint8_t>(line[at]));
    if (length == 0) return false;
    at += static_cast<size_t>(length);
  }
  // The whole line must be used up: "Data.db2" stops at 7 of 8 bytes and does not match.
  return at == line.size();
}

// The component a TOC.txt line lists, as Cassandra matches the line.
std::optional<SSTableComponent> listed_component(std::string_view line) {
  for (size_t i = 0; i < kFileNames.size(); ++i) {
    if (matches_component_pattern(line, kFileNames[i])) return static_cast<SSTableComponent>(i);
  }
  return std::nullopt;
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
  int line_number = 0;
  for (const std::string_view line : text_lines(text)) {
    ++line_number;
    // Must precede the matching, which steps by the length each lead byte announces and would
    // misread broken sequences.
    if (!is_valid_utf8(line)) {
      return fail(Error::corruption(fmt::format("TOC.txt line {} is not UTF-8 text", line_number)));
    }
    if (line.find('\0') != std::string_view::npos) {
      return fail(Error::corruption(fmt::format("TOC.txt line {} holds a NUL character, which no file name can: {}",
                                                line_number, debug_quote(line))));
    }
    // Lines that match nothing are dropped here but still count towards the line number in
    // messages.
    if (const auto c = listed_component(line)) present[static_cast<size_t>(*c)] = true;
  }
  std::vector<SSTableComponent> out;
  for (size_t i = 0; i < present.size(); ++i) {
    if (present[i]) out.push_back(static_cast<SSTableComponent>(i));
  }
  return out;
}

}  // namespace hx

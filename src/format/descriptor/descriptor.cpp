/*
 * Takes component file names apart at their dashes and reads numbers out of generation
 * identifiers. The parser isolates the file name, strips the extension, checks the version, finds
 * the format segment and joins everything between the two into the generation. That text can then
 * go to descriptor_generation_number, which hands its first piece to generation_number.
 * sstable_base_name tries the parser first and works on the raw pieces when it refuses.
 */
#include "format/descriptor/descriptor.h"

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "format/descriptor/path_parts.h"
#include "base/debug_quote.h"

namespace hx {
namespace {

constexpr std::string_view kDbExtension = ".db";
constexpr std::string_view kTxtExtension = ".txt";
// version, generation, format, component
constexpr size_t kMinSegments = 4;
constexpr size_t kVersionLength = 2;

// The pieces are views into `text`, which must outlive them. Empty pieces are kept, so "a--b"
// gives three, and even an empty text gives one; the result is never empty.
std::vector<std::string_view> split_dashes(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (true) {
    const size_t next = text.find('-', pos);
    if (next == std::string_view::npos) {
      out.push_back(text.substr(pos));
      return out;
    }
    out.push_back(text.substr(pos, next - pos));
    pos = next + 1;
  }
}

// Rebuilds the text of the pieces in the half-open range [from, to), putting back the dashes the
// split removed. `to` must not exceed parts.size().
std::string join(const std::vector<std::string_view>& parts, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '-';
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string_view sstable_format_name(SSTableFormat format) {
  return format == SSTableFormat::Bti ? "bti" : "big";
}

Result<SSTableDescriptor> parse_sstable_descriptor(std::string_view path) {
  const PathParts parts = PathParts::split(path);
  const auto name_opt = parts.file_name();
  if (!name_opt || !is_valid_utf8(*name_opt)) {
    return fail(Error::invalid_path(fmt::format("Invalid SSTable path: {}", debug_quote(path))));
  }
  const std::string_view name = *name_opt;
  const bool ends_db = name.ends_with(kDbExtension);
  std::string_view stem = name;
  if (name.size() > kDbExtension.size() - 1 && ends_db) {
    stem = name.substr(0, name.size() - kDbExtension.size());
  } else if (name.size() > kTxtExtension.size() - 1 && name.ends_with(kTxtExtension)) {
    stem = name.substr(0, name.size() - kTxtExtension.size());
  }
  const auto segments = split_dashes(stem);
  if (segments.size() < kMinSegments) {
    return fail(Error::invalid_format(
        fmt::format("SSTable filename has fewer than 4 dash-separated segments: {}", name)));
  }
  const std::string_view version = segments[0];
  bool version_ok = version.size() == kVersionLength;
  for (char c : version) version_ok = version_ok && c >= 'a' && c <= 'z';
  if (!version_ok) {
    return fail(Error::invalid_format(
        fmt::format("SSTable version segment must be 2 lowercase letters, got {} in {}", version, name)));
  }
  // The generation may itself hold dashes, so the format segment is searched
  // from the end; the second segment is always part of the generation.
  size_t format_index = 0;
  // For nb-3gqw-0abc-big-Data.db the pieces are nb, 3gqw, 0abc, big, Data. The search passes Data
  // at 4 and stops at big at 3, so the generation is pieces 1 and 2, "3gqw-0abc". It never goes
  // below 2, which leaves index 0 free to mean not found.
  for (size_t i = segments.size() - 1; i >= 2; --i) {
    if (segments[i] == "big" || segments[i] == "bti") {
      format_index = i;
      break;
    }
  }
  if (format_index == 0) {
    return fail(Error::invalid_format(fmt::format("No 'big' or 'bti' format segment found in {}", name)));
  }
  SSTableDescriptor d;
  d.version = std::string(version);
  d.format = segments[format_index] == "bti" ? SSTableFormat::Bti : SSTableFormat::Big;
  d.generation = join(segments, 1, format_index);
  d.component = join(segments, format_index + 1, segments.size());
  d.component += ends_db ? kDbExtension : kTxtExtension;
  return d;
}

std::optional<std::uint64_t> generation_number(std::string_view generation) {
  // from_chars does not accept a leading '+', so one is removed here. A second one, as in "++7",
  // fails the digit check below.
  if (generation.starts_with('+')) generation.remove_prefix(1);
  if (generation.empty()) return std::nullopt;
  for (char c : generation) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(generation.data(), generation.data() + generation.size(), n);
  // The text is all digits by now, so what fails here is a value past 64 bits, such as
  // 18446744073709551616.
  if (ec != std::errc() || end != generation.data() + generation.size()) return std::nullopt;
  return n;
}

std::optional<std::uint64_t> descriptor_generation_number(const SSTableDescriptor& descriptor) {
  const std::string_view generation = descriptor.generation;
  // Without a dash, find returns npos and substr keeps the whole identifier.
  return generation_number(generation.substr(0, generation.find('-')));
}

std::optional<std::string> sstable_base_name(std::string_view path) {
  const PathParts parts = PathParts::split(path);
  const auto name = parts.file_name();
  if (!name || !is_valid_utf8(*name) || !name->ends_with(kDbExtension)) return std::nullopt;
  if (auto d = parse_sstable_descriptor(path)) {
    return fmt::format("{}-{}-{}", d->version, d->generation, sstable_format_name(d->format));
  }
  // Reached for names such as NB-1-big-Data.db, whose upper-case version the parser refuses; the
  // result is "NB-1-big".
  const auto pieces = split_dashes(name->substr(0, name->size() - kDbExtension.size()));
  if (pieces.size() < kMinSegments) return std::nullopt;
  return join(pieces, 0, 3);
}

}  // namespace hx

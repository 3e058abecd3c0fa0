/*
 * Turns an SSTable path into the set of STATS fields its version carries, and a Data.db magic
 * number into a version code. The path goes through the descriptor parser, then a range check
 * against the floor and newest version of its format, then a check against the released versions,
 * and only then are the flags set. The magic lookup is separate and shares nothing with the path
 * route but the style of constant tables.
 */
#include "format/descriptor/version_gate.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace hx {
namespace {

// Oldest accepted versions, reported as the floor of a refused version.
constexpr std::string_view kBigFloor = "na";
constexpr std::string_view kBtiFloor = "da";
// Newest versions this build reads; anything later is refused as newer.
constexpr std::string_view kNewestBigVersion = "oa";
constexpr std::string_view kNewestBtiVersion = "da";
// Versions at or above this one carry the 5.0 STATS fields.
constexpr std::string_view kImprovedStatsVersion = "oa";

// Magics recognised by their high 16 bits alone.
constexpr std::array<std::pair<std::uint16_t, SSTableVersion>, 5> kHighMagics = {{
    {0x6F61, SSTableVersion::Legacy},  // "oa"
    {0xAD01, SSTableVersion::V5_0Alpha},
    {0xA007, SSTableVersion::V5_0Beta},
    {0x4316, SSTableVersion::V5_0Release},
    {0x6461, SSTableVersion::V5_0Bti},  // "da"
}};

// Magics recognised only as a whole value.
constexpr std::array<std::pair<std::uint32_t, SSTableVersion>, 12> kWholeMagics = {{
    {0x8080015C, SSTableVersion::V5_0DataFormat},
    {0x8C330000, SSTableVersion::V5_0FormatC},
    {0x43250000, SSTableVersion::V5_0FormatD},
    {0x42250000, SSTableVersion::V5_0FormatE},
    {0xEA220000, SSTableVersion::V5_0FormatF},
    {0xAF030000, SSTableVersion::V5_0FormatG},
    {0xC0515C00, SSTableVersion::V5_0StaticColumns},
    {0x0010045E, SSTableVersion::V5_0Uncompressed},
    {0x82365C00, SSTableVersion::V5_0ComplexTypes},
    {0x0F3C0000, SSTableVersion::V5_0TypedCollections},
    {0xF07C5C00, SSTableVersion::V5_0WideRows},
    {0xD4645400, SSTableVersion::V5_0NewBigFormat},
}};

}  // namespace

Result<VersionGates> VersionGates::from_path(std::string_view path) {
  HX_ASSIGN_OR_RETURN(SSTableDescriptor d, parse_sstable_descriptor(path));
  const bool bti = d.format == SSTableFormat::Bti;
  const std::string_view floor = bti ? kBtiFloor : kBigFloor;
  const std::string_view newest = bti ? kNewestBtiVersion : kNewestBigVersion;
  // Versions are compared as text, letter by letter, which orders the two-letter names by age
  // within one format: "ob" is above "oa" and is refused here, "mc" is below "na" and is refused
  // by the floor check below.
  if (d.version > newest) {
    return fail(Error::unsupported_format(fmt::format(
        "SSTable version {} of '{}' is newer than the newest supported {} version {}; it cannot be read by this build",
        d.version, path, sstable_format_name(d.format), newest)));
  }
  if (d.version < floor) return fail(Error::unsupported_version(d.version, std::string(floor)));
  // The range alone is not enough: "nc" sorts between "na" and "oa" yet names no released version,
  // so accepted names are listed one by one. A new version has to be added here as well as to the
  // newest constants.
  const bool known = bti ? d.version == "da" : (d.version == "na" || d.version == "nb" || d.version == "oa");
  if (!known) {
    return fail(Error::unsupported_format(fmt::format("SSTable version {} of '{}' is not a released {} version", d.version,
                                                      path, sstable_format_name(d.format))));
  }
  // has_pending_repair and has_is_transient are not touched below, so they keep their default of
  // true for each accepted version.
  VersionGates g;
  g.format = d.format;
  g.version = d.version;
  if (d.format == SSTableFormat::Bti) {
    g.has_legacy_min_max = false;
    g.has_improved_min_max = true;
    g.has_uint_deletion_time = true;
  } else {
    const bool modern = d.version >= kImprovedStatsVersion;
    // True for "na" and "nb", false for "oa", which carries the covered-clustering slice in place
    // of the two legacy lists.
    g.has_legacy_min_max = d.version.front() == 'n';
    g.has_improved_min_max = modern;
    g.has_uint_deletion_time = modern;
  }
  return g;
}

std::optional<SSTableVersion> sstable_version_from_magic(std::uint32_t magic) {
  // 0x6F610003 has the high half 0x6F61 and matches whatever its low half is. No whole magic below
  // shares a high half with this first table; an entry that did would be hidden by it.
  const auto high = static_cast<std::uint16_t>(magic >> 16);
  for (const auto& [value, code] : kHighMagics) {
    if (value == high) return code;
  }
  for (const auto& [value, code] : kWholeMagics) {
    if (value == magic) return code;
  }
  return std::nullopt;
}

}  // namespace hx

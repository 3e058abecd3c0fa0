// SSTable component file names: version, generation, format and component
// joined by dashes, as in nb-1-big-Data.db or da-3-bti-Partitions.db.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace hx {

// The format family named by the file's format segment.
enum class SSTableFormat : std::uint8_t {
  Big = 0,  // "big": the row-index format (versions na, nb, oa)
  Bti = 1,  // "bti": the trie-indexed format (version da)
};

// The file-name segment of a format ("big" or "bti").
std::string_view sstable_format_name(SSTableFormat format);

// One parsed component file name.
struct SSTableDescriptor {
  std::string version;     // two lower-case ASCII letters
  std::string generation;  // everything between version and format, dashes kept
  std::string component;   // "Data.db", "TOC.txt", ...
  SSTableFormat format = SSTableFormat::Big;

  bool operator==(const SSTableDescriptor&) const = default;
};

// Parses the last component of `path`. Fails with InvalidPath when there is
// no usable file name and InvalidFormat when the name is not an SSTable
// component name.
Result<SSTableDescriptor> parse_sstable_descriptor(std::string_view path);

// The number a sequence-based generation identifier reads as: decimal
// digits, a leading '+' allowed ("7", "07" and "+7" all read 7); none for a
// time-UUID identifier ("3gqw_0abc_2x9"), any other text, or a number past
// 64 bits.
std::optional<std::uint64_t> generation_number(std::string_view generation);

// The number of the generation a parsed name names, as a writer numbering
// its own must read it: the generation_number of its identifier up to any
// further dash ("7", "07", "+7" and "7-x" all read 7); none for a time-UUID
// identifier.
std::optional<std::uint64_t> descriptor_generation_number(const SSTableDescriptor& descriptor);

// The name shared by the components of one generation (nb-1-big for
// nb-1-big-Data.db), or none when `path` does not name a ".db" file. Names
// that the descriptor parser refuses fall back to their first three pieces.
std::optional<std::string> sstable_base_name(std::string_view path);

}  // namespace hx

// The component kinds of a generation, their file names, the full name of a
// component file (version, generation, format and component joined by
// dashes, as in nb-7-big-Data.db) and TOC.txt, the list of a generation's
// components whose presence publishes it.
//
// TOC.txt: one component file name per line, each ended by a line feed.
// Cassandra writes the lines in the iteration order of a Java HashSet, which
// depends on identity hashes and differs from run to run; readers take the
// lines as a set. Ours are in component-code order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace hx {

// The code orders TOC.txt.
enum class SSTableComponent : std::uint8_t {
  Data = 0,
  Index = 1,
  Statistics = 2,
  Filter = 3,
  Summary = 4,
  CompressionInfo = 5,
  Digest = 6,
  Crc = 7,
  Toc = 8,
  Partitions = 9,
  Rows = 10,
};

inline constexpr int kSSTableComponentCount = 11;

// "Data.db", "Index.db", ..., "Rows.db".
std::string_view component_file_name(SSTableComponent component);
// The component of a file name; none for a name that is not one of them.
std::optional<SSTableComponent> component_from_file_name(std::string_view name);

// "<version>-<generation>-<format>-<component file name>".
std::string component_file_name(std::string_view version, std::uint64_t generation, std::string_view format,
                                SSTableComponent component);

// TOC.txt text of `components` plus TOC.txt itself, each listed once, in
// code order.
std::string encode_toc(std::span<const SSTableComponent> components);
// The components a TOC.txt lists that this system reads, in code order, read
// as Cassandra reads the file: UTF-8 text whose lines (ended by "\n", "\r"
// or "\r\n") are a set of names, so a name listed twice is listed once. A
// line lists a component when it matches the component's name taken as
// Cassandra takes it, a regular expression whose "." is any one character
// ("Data_db" lists Data.db). A line that is none of these components' names (another format's, a
// storage-attached index's "SAI+aa+GroupComplete.db", an empty line, or any
// other text) is a custom component to Cassandra, which reads on without
// it; so is it here, and it is never made into a path. Corruption for text
// that is not UTF-8, and for a line holding a NUL character, which Cassandra
// cannot make into a file name and refuses the generation for.
Result<std::vector<SSTableComponent>> parse_toc(std::string_view text);

}  // namespace hx

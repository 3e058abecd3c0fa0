// The fixed header layout of this system's own Data.db header, the
// conversion of a parsed Data header specification into the header record,
// and the judgement of Data.db magic numbers. No Cassandra component has
// this layout; sstable/header_loading.h decides when it is looked for at all.
//
// Fixed layout (big-endian; "string" = signed-vint length 0..2^30 + UTF-8):
//   magic u32 | version u16 | table_id 16 bytes | keyspace string |
//   table_name string | generation u64 | algorithm string | chunk_length u32 |
//   parameter count svint + (key string, value string)* | stats count u64 |
//   3 x svint | ratio f64 | value count svint + u64* |
//   column count + (name string, type string, flags u8 [, key_position u16])* |
//   property count + (key string, value string)*
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "format/header/header_spec.h"
#include "schema/sstable_header.h"
#include "base/parse_result.h"

namespace hx {

// Column flag bits of the fixed layout.
inline constexpr std::uint8_t kColumnFlagKey = 0x01;
inline constexpr std::uint8_t kColumnFlagStatic = 0x02;
inline constexpr std::uint8_t kColumnFlagClustering = 0x04;

// Whether the fixed layout of a version code carries its body (codes 0 to 3
// and 5); the others read only the prefix and take the whole input.
inline bool fixed_layout_has_body(std::uint8_t version_code) { return version_code <= 3 || version_code == 5; }

// Reads the fixed layout; the header's size is input size minus rest size.
ParseResult<SSTableHeader> parse_sstable_header(ByteSpan input);
// Never fails: fields of the wrong kind fall back to defaults.
SSTableHeader header_from_component_header(const ComponentHeader& header);
// Corruption "Failed to map magic number 0x{:08x} to Cassandra version.
// File: {}" when `code` is none.
Result<std::uint8_t> require_known_version(std::optional<std::uint8_t> code, std::uint32_t magic,
                                           std::string_view path);
// The twenty accepted magic numbers as "0x%08x" texts, in table order.
std::vector<std::string> supported_magic_list();
bool is_supported_magic(std::uint32_t magic);

}  // namespace hx

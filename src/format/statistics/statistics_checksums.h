// The CRC-32 checksums Cassandra writes into Statistics.db (versions "na"
// and later): after the component count, after the table of contents, and
// after every component (layout in statistics_toc.h). A component runs from
// its offset to 4 bytes before the next one (the last to 4 bytes before the
// end of the file).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"

namespace hx {

// Corruption naming `what`, the offset and the limit when a checksum does
// not match or the layout does not fit the file.
Status verify_statistics_checksums(std::span<const std::uint8_t> file, std::string_view what);

}  // namespace hx

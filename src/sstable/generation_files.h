// The files of one generation as TOC.txt lists them: checked for presence
// at open, and stamped (inode, size, modification time) so that a later
// look can tell whether any of them changed since.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace hx {

struct ComponentStamp {
  std::string path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;

  bool operator==(const ComponentStamp&) const = default;
};

// Data.db and, when TOC.txt lies beside it, TOC.txt and every component it
// lists that the reader reads, each stamped; a listed component that is not
// there is stamped as absent (all fields zero), so that its arrival later
// changes the stamps. TOC.txt is read as Cassandra reads it (parse_toc), and
// what Cassandra refuses is refused, naming the file: a TOC.txt that cannot
// be read or parsed, that does not list Data.db, that lists
// CompressionInfo.db while it is missing, or that leaves out a
// CompressionInfo.db lying beside (Cassandra would read the compressed
// Data.db as plain bytes). Any other listed component that is missing is
// Cassandra's to read on without, and the reader's to miss or refuse (an
// Index.db a "big" generation needs). A component that is there but cannot
// be looked at is an error naming it.
Result<std::vector<ComponentStamp>> stamp_generation_files(const std::string& data_path);

// Whether a component is among the stamped files (so TOC.txt lists it).
bool stamps_list(const std::vector<ComponentStamp>& stamps, std::string_view component_path);

}  // namespace hx

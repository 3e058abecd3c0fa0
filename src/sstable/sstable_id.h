// The numeric id of an opened generation, under which its blocks are
// cached. It covers the Data.db path and the file's device, inode, size and
// modification time, so a generation replaced under the same name gets a new
// id and never sees the blocks of the file it replaced.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "os/file.h"

namespace hx {

std::uint64_t sstable_id_of(std::string_view data_path, const FileStat& stat);

}  // namespace hx

// Removal of one generation's component files, TOC.txt first: a generation
// counts as published while its TOC.txt exists, so taking that away first
// unpublishes it before any of its data goes, and a removal stopped half-way
// leaves an unpublished generation that the next open of the write
// directory sweeps away, never a published one with files missing.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace hx {

class DirHandle;

// Removes TOC.txt, syncs the directory, then removes Data.db, Index.db,
// Summary.db, Statistics.db, CompressionInfo.db, CRC.db, Filter.db and
// Digest.crc32 of the generation whose Data.db is `data_path`; missing files
// are skipped, other files of the directory are left alone. A failed
// removal does not stop the others; the one Storage error names them all.
// Refused before anything is removed: a file name that is not text
// ("Invalid SSTable path"), one that is not "<base>-Data.db" ("Invalid
// Data.db filename"), a path without parent directory.
Status delete_components_deferred(const std::filesystem::path& data_path);
// The same through the held directory `dir` (the directory of `data_path`,
// which names the files for the seam and in messages): every removal and
// sync goes through its descriptor, never through a link put in its place.
Status delete_components_deferred(const DirHandle& dir, const std::filesystem::path& data_path);

}  // namespace hx

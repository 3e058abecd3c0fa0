// Buffers of rows a thread has finished with, kept for the next partition it
// decodes. A partition that goes away hands its rows here; a decoder that
// needs a row with room for its cells takes one back, and writes the new
// row's values over the old ones. Reading partition after partition then
// allocates and frees almost nothing, even when each read returns a new
// Partition to its caller.
//
// The pool is per thread and small: it keeps at most 256 KiB of rows,
// and a row only when its vectors are modest; a value holding more than a
// few dozen bytes of its own is dropped before its row is kept.
#pragma once

#include <utility>
#include <vector>

#include "format/rows/partition.h"

namespace hx {

// Exchanges two rows member by member: std::swap's three whole-row moves
// cost more than the row's decoding of a narrow table.
// A member added to Row has to be swapped here too.
static_assert(sizeof(void*) != 8 || sizeof(Row) == 200, "swap_rows must exchange every member of Row");
inline void swap_rows(Row& a, Row& b) noexcept {
  std::swap(a.is_static, b.is_static);
  a.clustering.swap(b.clustering);
  std::swap(a.liveness, b.liveness);
  std::swap(a.deletion, b.deletion);
  std::swap(a.shadowable_deletion, b.shadowable_deletion);
  a.columns.swap(b.columns);
  a.cells.swap(b.cells);
  std::swap(a.offset, b.offset);
  std::swap(a.stamp, b.stamp);
  std::swap(a.cells_deferred, b.cells_deferred);
  a.deferred_cells.swap(b.deferred_cells);
}

// Keeps what it can of `partition`'s rows, its row list and its key in the
// thread's pool; `partition` may be left with rows emptied of their buffers.
void keep_partition_buffers(Partition& partition) noexcept;

// Swaps a kept row into `row`, which should hold no buffers of its own
// (whatever it holds is freed); false when the pool has none.
bool take_kept_row(Row& row) noexcept;

// An empty row list with room for rows, and an empty key with room for a
// key, when the pool has them; otherwise empty ones.
std::vector<Unfiltered> take_kept_row_list() noexcept;
Bytes take_kept_key() noexcept;

}  // namespace hx

// Decoding into a Partition that already holds an earlier one, so that its
// rows, values and vectors are written over instead of allocated again: a
// reader of many partitions in a row then allocates almost nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>

#include "format/rows/column_layout.h"
#include "format/rows/partition.h"
#include "format/rows/partition_reader.h"

namespace hx {

// Exchanges two rows member by member: std::swap's three whole-row moves
// cost more than the row's decoding of a narrow table.
// A member added to Row has to be swapped here too.
static_assert(sizeof(void*) != 8 || sizeof(Row) == 168, "swap_rows must exchange every member of Row");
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
}

// Gathers a partition into `out` as the decoder hands its parts on. Each row
// is swapped with the row the slot held, so the decoder writes the next row
// into the old row's buffers. `out` holds exactly the new partition once
// `end` has been called (and nothing of use when the decoding failed).
//
// A row moved into a new slot leaves the decoder's row without buffers;
// with a `layout`, they are given room for a row of every column again, so
// the next row does not grow its vectors value by value.
class ReusingSink final : public PartitionSink {
 public:
  explicit ReusingSink(Partition& out, const ColumnLayout* layout = nullptr) : out_(out), layout_(layout) {}

  Status begin(const PartitionHeader& header, std::uint64_t offset) override {
    out_.key.assign(header.key.begin(), header.key.end());
    out_.deletion = header.deletion;
    out_.offset = offset;
    has_static_ = false;
    used_ = 0;
    return {};
  }

  Status row(Row& row) override {
    if (row.is_static) {
      has_static_ = true;
      if (!out_.static_row) out_.static_row.emplace();
      swap_rows(*out_.static_row, row);
      return {};
    }
    if (used_ < out_.unfiltereds.size()) {
      if (Row* slot = std::get_if<Row>(&out_.unfiltereds[used_])) {
        swap_rows(*slot, row);
      } else {
        out_.unfiltereds[used_] = std::move(row);
      }
    } else {
      out_.unfiltereds.emplace_back(std::move(row));
      if (layout_ != nullptr) {
        row.clustering.reserve(layout_->clustering.size());
        row.columns.reserve(layout_->regular.size());
        row.cells.reserve(layout_->regular.size());
      }
    }
    ++used_;
    return {};
  }

  Status marker(RangeTombstoneMarker& marker) override {
    if (used_ < out_.unfiltereds.size()) {
      out_.unfiltereds[used_] = std::move(marker);
    } else {
      out_.unfiltereds.emplace_back(std::move(marker));
    }
    ++used_;
    return {};
  }

  Status end(std::uint64_t end_offset) override {
    out_.end_offset = end_offset;
    if (!has_static_) out_.static_row.reset();
    out_.unfiltereds.erase(out_.unfiltereds.begin() + static_cast<std::ptrdiff_t>(used_), out_.unfiltereds.end());
    return {};
  }

 private:
  Partition& out_;
  const ColumnLayout* layout_;
  size_t used_ = 0;
  bool has_static_ = false;
};

}  // namespace hx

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
#include "format/rows/row_pool.h"

namespace hx {

// Gathers a partition into `out` as the decoder hands its parts on. Each row
// is swapped with the row the slot held, so the decoder writes the next row
// into the old row's buffers. `out` holds exactly the new partition once
// `end` has been called (and nothing of use when the decoding failed).
//
// A row moved into a new slot, or swapped with a slot whose row was moved
// out, leaves the decoder's row without buffers: it takes a kept row's
// (row_pool.h) or, with a `layout`, room for a row of every column, so the
// next row does not grow its vectors value by value.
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
    }
    if (row.cells.capacity() == 0) refill(row);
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
  // Gives the decoder's row, left without buffers, those of a row the
  // thread has finished with, or else room for a row of every column.
  void refill(Row& row) {
    if (take_kept_row(row) || layout_ == nullptr) return;
    row.clustering.reserve(layout_->clustering.size());
    row.columns.reserve(layout_->regular.size());
    row.cells.reserve(layout_->regular.size());
  }

  Partition& out_;
  const ColumnLayout* layout_;
  size_t used_ = 0;
  bool has_static_ = false;
};

}  // namespace hx

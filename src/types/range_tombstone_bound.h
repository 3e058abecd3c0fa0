// One bound (start or end) of a range tombstone of the mutation model. The
// variant order is the variant index of the write-ahead-log record encoding:
// 0 Inclusive (a clustering), 1 Exclusive (a clustering), 2 Bottom (before
// every clustering), 3 Top (after every clustering).
#pragma once

#include <cstdint>

#include "types/clustering.h"

namespace hx {

struct RangeTombstoneBound {
  enum class Kind : std::uint8_t { Inclusive, Exclusive, Bottom, Top };

  Kind kind = Kind::Bottom;
  Clustering clustering;  // Inclusive and Exclusive only; empty otherwise

  static RangeTombstoneBound inclusive(Clustering c) { return {Kind::Inclusive, std::move(c)}; }
  static RangeTombstoneBound exclusive(Clustering c) { return {Kind::Exclusive, std::move(c)}; }
  static RangeTombstoneBound bottom() { return {Kind::Bottom, {}}; }
  static RangeTombstoneBound top() { return {Kind::Top, {}}; }
};

}  // namespace hx

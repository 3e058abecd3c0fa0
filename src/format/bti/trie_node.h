// One node of a BTI trie (Partitions.db, Rows.db), decoded in place.
//
// First byte: high nibble = node type, low nibble = payload flags (types 1
// and 3 use it for pointer bits and never carry a payload). Child pointers
// are backward distances (child = node - distance), big-endian:
//   0 PayloadOnly        -                                   size 1
//   1 Single, 4-bit ptr  transition                          size 2
//   2 Single, 8-bit      transition, distance                size 3
//   3 Single, 12-bit     low 8 bits of distance, transition  size 3
//   4 Single, 16-bit     transition, distance                size 4
//   5,7,8,9 Sparse       n, n transitions, n distances       size 2 + n + n*w (w = 1, 2, 3, 5)
//   6 Sparse, 12-bit     n, n transitions, packed distances  size 2 + n + ceil(3n/2)
//   10 Dense, 12-bit     first, n-1, packed distances        size 3 + ceil(3n/2)
//   11..15 Dense         first, n-1, n distances             size 3 + n*w (w = 2, 3, 4, 5, 8)
// Packed 12-bit distance i sits in the 16-bit word at floor(3i/2): shifted
// right by 4 for even i, low 12 bits for odd i. A Dense slot with distance 0
// has no child. The payload starts right after the node.
//
// Cassandra writes every child before its parent, so a child distance is
// never 0 (outside empty Dense slots) and never reaches below position 0; a
// node that says otherwise is damaged, and since every step moves strictly
// backwards no walk over a checked node can cycle.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"

namespace hx::bti {

// The bytes of one trie and the name its errors carry ("Partitions.db").
struct TrieImage {
  std::span<const std::uint8_t> bytes;
  std::string_view what;
};

enum class NodeShape : std::uint8_t { PayloadOnly, Single, Sparse, Dense };

// Bytes per child distance of each node type; 0 marks the packed 12-bit
// forms (6 and 10) and the types without a distance area.
inline constexpr std::uint8_t kDistanceWidth[16] = {0, 0, 1, 0, 2, 1, 0, 2, 3, 5, 0, 2, 3, 4, 5, 8};

// A node checked to lie whole inside its image. Children are read on demand,
// each one checked as it is read.
class TrieNode {
 public:
  std::uint64_t position() const { return position_; }
  std::uint8_t type() const { return type_; }
  NodeShape shape() const { return shape_; }
  // 0 when the node has no payload.
  std::uint8_t payload_flags() const { return flags_; }
  std::uint64_t payload_position() const { return position_ + size_; }
  // Transition slots: children of Single and Sparse, slots of Dense.
  int slot_count() const { return count_; }
  // The transition byte of slot i (ascending in i).
  std::uint8_t transition(int slot) const;
  // The child of slot i; nothing for an empty Dense slot.
  Result<std::optional<std::uint64_t>> child(int slot) const;
  // The child reached by `byte`, if any.
  Result<std::optional<std::uint64_t>> find_child(std::uint8_t byte) const;
  // The slot whose transition is `byte`, -1 when there is none.
  int find_slot(std::uint8_t byte) const;

 private:
  friend Result<TrieNode> read_node(const TrieImage& image, std::uint64_t position);
  Result<std::uint64_t> distance_to_position(std::uint64_t distance) const;

  TrieImage image_;
  std::uint64_t position_ = 0;
  std::uint64_t size_ = 1;
  std::uint8_t type_ = 0;
  std::uint8_t flags_ = 0;
  NodeShape shape_ = NodeShape::PayloadOnly;
  int count_ = 0;
  std::uint8_t first_ = 0;        // Dense: transition of slot 0
  std::uint8_t width_ = 0;        // bytes per distance; 0 for packed 12-bit
  std::uint64_t distances_ = 0;   // position of the distance area
};

// Reads and checks the node at `position`: inside the image, whole, Sparse
// transitions strictly ascending, Dense slots within 0x00..0xFF, a
// PayloadOnly node with a payload. Faults are Corruption errors naming the
// image and the position.
Result<TrieNode> read_node(const TrieImage& image, std::uint64_t position);

}  // namespace hx::bti

/*
 * Decodes one trie node where it lies in the image and follows its child pointers. read_node does
 * the bounds and order checks once and records where the distances start; the accessors then index
 * the image without checking again, so they rely on the image bytes staying in place and on slots
 * from 0 to slot_count() - 1. Child distances are checked only when child() reads them. A position
 * it returns has not been decoded yet and goes through read_node for the next step of a walk.
 */
#include "format/bti/trie_node.h"

#include <fmt/format.h>

namespace hx::bti {
namespace {

Error node_error(const TrieImage& image, std::uint64_t position, std::string_view message) {
  return Error::corruption(fmt::format("{}: trie node at offset {}: {}", image.what, position, message));
}

// Does no bounds check: callers stay within the size read_node verified. Widths go up to 8, which
// just fills the result.
std::uint64_t read_be(std::span<const std::uint8_t> bytes, std::uint64_t at, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | bytes[at + i];
  return v;
}

// Rounds 3n/2 up, so an odd last distance keeps its half-used byte: 3 distances take 5 bytes, 4
// take 6. The two-byte read of the last slot therefore still ends inside the node.
std::uint64_t packed_size(std::uint64_t n) { return (3 * n + 1) / 2; }

}  // namespace

Result<TrieNode> read_node(const TrieImage& image, std::uint64_t position) {
  const auto size = image.bytes.size();
  if (position >= size) {
    return fail(Error::corruption(
        fmt::format("{}: trie node offset {} is outside the trie ({} bytes)", image.what, position, size)));
  }
  // Cannot wrap, as position is below size. Comparing lengths with this remainder avoids adding to
  // an untrusted position.
  const std::uint64_t available = size - position;
  const std::uint8_t first = image.bytes[position];
  TrieNode node;
  node.image_ = image;
  node.position_ = position;
  node.type_ = first >> 4;
  // Byte 0x35 is type 3 with 5 as the top distance bits; reporting those as flags would make the
  // payload readers see a payload that is not there.
  node.flags_ = (node.type_ == 1 || node.type_ == 3) ? 0 : (first & 0x0F);
  node.width_ = kDistanceWidth[node.type_];

  auto need = [&](std::uint64_t bytes) -> Status {
    if (bytes <= available) return {};
    return fail(node_error(image, position,
                           fmt::format("truncated type {} node: needs {} bytes, {} remain", node.type_, bytes, available)));
  };

  switch (node.type_) {
    case 0:
      if (node.flags_ == 0) return fail(node_error(image, position, "payload-only node without a payload"));
      node.shape_ = NodeShape::PayloadOnly;
      node.size_ = 1;
      return node;
    case 1:
    case 2:
    case 3:
    case 4: {
      node.shape_ = NodeShape::Single;
      node.count_ = 1;
      node.size_ = node.type_ == 1 ? 2 : node.type_ == 4 ? 4 : 3;
      HX_TRY(need(node.size_));
      return node;
    }
    case 5:
    case 6:
    case 7:
    case 8:
    case 9: {
      node.shape_ = NodeShape::Sparse;
      // The count byte must be known to exist before it is read; the full size can only be checked
      // once the count is known.
      HX_TRY(need(2));
      const std::uint64_t n = image.bytes[position + 1];
      if (n == 0) return fail(node_error(image, position, "sparse node without children"));
      node.count_ = static_cast<int>(n);
      node.distances_ = position + 2 + n;
      // With three children, type 6 takes 2 + 3 + 5 = 10 bytes and type 7 takes 2 + 3 + 6 = 11.
      node.size_ = 2 + n + (node.type_ == 6 ? packed_size(n) : n * node.width_);
      HX_TRY(need(node.size_));
      // The binary search in find_slot depends on this order. Equal neighbours fail too, so a byte
      // leads to at most one child.
      for (std::uint64_t i = 1; i < n; ++i) {
        if (image.bytes[position + 2 + i] <= image.bytes[position + 1 + i]) {
          return fail(node_error(image, position, "sparse node transitions out of order"));
        }
      }
      return node;
    }
    default: {
      node.shape_ = NodeShape::Dense;
      HX_TRY(need(3));
      // The stored byte is one less than the slot count, so 0xFF means 256 slots and a Dense node
      // has at least one.
      const std::uint64_t n = std::uint64_t{image.bytes[position + 2]} + 1;
      node.first_ = image.bytes[position + 1];
      // First byte 0xF0 with 16 slots ends exactly at 0xFF and passes; 17 slots fail. This keeps
      // the narrowing cast in transition() from wrapping.
      if (node.first_ + n - 1 > 0xFF) {
        return fail(node_error(image, position, fmt::format("dense node range {}+{} passes byte 0xFF", node.first_, n)));
      }
      node.count_ = static_cast<int>(n);
      node.distances_ = position + 3;
      node.size_ = 3 + (node.type_ == 10 ? packed_size(n) : n * node.width_);
      HX_TRY(need(node.size_));
      return node;
    }
  }
}

std::uint8_t TrieNode::transition(int slot) const {
  switch (shape_) {
    case NodeShape::Single:
      return image_.bytes[position_ + (type_ == 3 ? 2 : 1)];
    case NodeShape::Sparse:
      return image_.bytes[position_ + 2 + slot];
    case NodeShape::Dense:
      return static_cast<std::uint8_t>(first_ + slot);
    case NodeShape::PayloadOnly:
      break;
  }
  // A PayloadOnly node has no slots, and 0 is also a real transition byte, so callers must go by
  // slot_count().
  return 0;
}

Result<std::uint64_t> TrieNode::distance_to_position(std::uint64_t distance) const {
  if (distance == 0) return fail(node_error(image_, position_, "child distance 0 points at the node itself"));
  // Checked before the unsigned subtraction, which would otherwise wrap to a huge position. A
  // distance equal to the position is valid and gives 0.
  if (distance > position_) {
    return fail(node_error(image_, position_, fmt::format("child distance {} reaches before the file start", distance)));
  }
  return position_ - distance;
}

Result<std::optional<std::uint64_t>> TrieNode::child(int slot) const {
  const auto& bytes = image_.bytes;
  std::uint64_t distance = 0;
  switch (shape_) {
    case NodeShape::PayloadOnly:
      return std::optional<std::uint64_t>{};
    case NodeShape::Single:
      switch (type_) {
        case 1: distance = bytes[position_] & 0x0F; break;
        case 2: distance = bytes[position_ + 2]; break;
        // Bytes 0x31 0x20 give distance 0x120, or 288.
        case 3: distance = (std::uint64_t{bytes[position_] & 0x0Fu} << 8) | bytes[position_ + 1]; break;
        default: distance = read_be(bytes, position_ + 2, 2); break;
      }
      break;
    case NodeShape::Sparse:
    case NodeShape::Dense:
      // Among Sparse and Dense nodes, width 0 occurs only for the packed types 6 and 10. Bytes AB
      // CD EF hold two distances: slot 0 reads word 0xABCD and keeps 0xABC, slot 1 reads 0xCDEF
      // one byte further on and keeps 0xDEF.
      if (width_ == 0) {
        const std::uint64_t word = read_be(bytes, distances_ + (3 * static_cast<std::uint64_t>(slot)) / 2, 2);
        distance = (slot % 2 == 0) ? (word >> 4) : (word & 0x0FFF);
      } else {
        distance = read_be(bytes, distances_ + static_cast<std::uint64_t>(slot) * width_, width_);
      }
      // Must come before distance_to_position, which rejects 0. A zero in a Sparse node goes on to
      // that check and is reported as corruption.
      if (shape_ == NodeShape::Dense && distance == 0) return std::optional<std::uint64_t>{};
      break;
  }
  HX_ASSIGN_OR_RETURN(const std::uint64_t child_position, distance_to_position(distance));
  return std::optional<std::uint64_t>{child_position};
}

int TrieNode::find_slot(std::uint8_t byte) const {
  switch (shape_) {
    case NodeShape::PayloadOnly:
      return -1;
    case NodeShape::Single:
      return transition(0) == byte ? 0 : -1;
    case NodeShape::Sparse: {
      // read_node checked that the transitions lie whole and ascend, so the
      // search reads them straight from the image.
      const std::uint8_t* transitions = image_.bytes.data() + position_ + 2;
      int lo = 0, hi = count_ - 1;
      while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const std::uint8_t t = transitions[mid];
        if (t == byte) return mid;
        if (t < byte) lo = mid + 1; else hi = mid - 1;
      }
      return -1;
    }
    case NodeShape::Dense:
      // A slot inside the range is returned even when it is empty; child() is what tells an empty
      // slot from a filled one.
      if (byte < first_ || byte - first_ >= count_) return -1;
      return byte - first_;
  }
  return -1;
}

// An empty result means no such child, whether the byte has no slot or its Dense slot is empty; an
// error means the stored distance is damaged.
Result<std::optional<std::uint64_t>> TrieNode::find_child(std::uint8_t byte) const {
  const int slot = find_slot(byte);
  if (slot < 0) return std::optional<std::uint64_t>{};
  return child(slot);
}

}  // namespace hx::bti

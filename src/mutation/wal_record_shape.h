// What the encoder and the decoder of log records share: the tag, what each
// shape holds, and the rules a tagged record keeps (layout in wal_payload.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "mutation/mutation.h"
#include "mutation/wal_payload.h"

namespace hx::wal {

inline constexpr std::array<std::uint8_t, 4> kTagMagic = {'H', 'X', 'W', 'L'};
// The layout a tagged record's version names; a decoder knows only these.
inline constexpr std::uint32_t kTaggedVersion = 1;
inline constexpr std::size_t kTagBytes = kTagMagic.size() + sizeof(std::uint32_t);

struct ShapeLayout {
  int last_element = 10;             // elements 0..last_element, then the end
  bool legacy_delete_column = false;  // DeleteColumn holds the column only
  bool carries_expiry = false;        // element 5 and WriteWithTtl hold the expiry
  bool tagged = false;                // the tagged record's rules apply
};

constexpr ShapeLayout layout_of(WalShape shape) {
  switch (shape) {
    case WalShape::Tagged: return {10, false, true, true};
    case WalShape::UntaggedMutation: return {10, false, false, false};
    case WalShape::PreCellWriteTimestamps: return {9, false, false, false};
    case WalShape::PreRowTombstone: return {8, false, false, false};
    case WalShape::LegacyWithLdt: return {8, true, false, false};
    case WalShape::Legacy: return {7, true, false, false};
  }
  return {};
}

// The untagged shapes in the order a record without a tag is tried: newest
// first, and PreRowTombstone before LegacyWithLdt (same nine elements, they
// differ only in DeleteColumn).
inline constexpr std::array<WalShape, 5> kUntaggedShapes = {
    WalShape::UntaggedMutation, WalShape::PreCellWriteTimestamps, WalShape::PreRowTombstone,
    WalShape::LegacyWithLdt, WalShape::Legacy};

// Smallest encodings, for checking a count against the bytes that remain.
inline constexpr std::uint64_t kMinValueBytes = 4;                 // kind of a Null
inline constexpr std::uint64_t kMinKeyEntryBytes = 8 + kMinValueBytes;  // empty name, Null
inline constexpr std::uint64_t kMinCellOperationBytes = 4;         // DeleteRow
inline constexpr std::uint64_t kMinRangeTombstoneBytes = 4 + 4 + 8 + 4;  // Bottom, Top, times
inline constexpr std::uint64_t kMinMapEntryBytes = 2 * kMinValueBytes;
inline constexpr std::uint64_t kMinUdtFieldBytes = 8 + 1;          // empty name, absent value
inline constexpr std::uint64_t kMinColumnTimestampBytes = 8 + 8;   // empty name, i64

// The first rule of a tagged record (about TTLs and expiry) that `mutation`
// breaks, in words; absent when it keeps them all. Json values and nesting
// are checked where values are written and read.
std::optional<std::string> tagged_rule_broken(const Mutation& mutation);

}  // namespace hx::wal

#include "format/bti/trie_walk.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

namespace hx::bti {
namespace {

constexpr std::string_view kPartitionsDb = "Partitions.db";
constexpr std::uint64_t kFooterBytes = 3 * 8;

std::uint64_t u64_be_at(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | bytes[at + i];
  return v;
}

bool less_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// Iterative pre-order walk; `read_payload` turns a node into an optional
// payload. A tree reaches each node once, so a second visit means damage;
// with every child strictly before its parent the walk cannot loop.
template <typename Payload, typename ReadPayload>
Result<std::vector<TrieEntry<Payload>>> enumerate(const TrieImage& image, std::uint64_t root, ReadPayload read_payload) {
  std::vector<TrieEntry<Payload>> out;
  // Kept per node walked rather than per byte of the image: a row-index
  // trie is a small part of a large Rows.db.
  std::unordered_set<std::uint64_t> visited;
  struct Frame {
    std::uint64_t position;
    int depth;  // key length at this node
    std::uint8_t transition;
  };
  std::vector<Frame> stack{{root, 0, 0}};
  std::vector<std::uint8_t> key;
  while (!stack.empty()) {
    const Frame frame = stack.back();
    stack.pop_back();
    key.resize(frame.depth);
    if (frame.depth > 0) key.back() = frame.transition;
    if (frame.position >= image.bytes.size()) {
      return fail(Error::corruption(
          fmt::format("{}: trie node offset {} is outside the trie ({} bytes)", image.what, frame.position, image.bytes.size())));
    }
    if (!visited.insert(frame.position).second) {
      return fail(Error::corruption(
          fmt::format("{}: trie node at offset {} is reached twice (damaged or cyclic trie)", image.what, frame.position)));
    }
    HX_ASSIGN_OR_RETURN(const TrieNode node, read_node(image, frame.position));
    HX_ASSIGN_OR_RETURN(std::optional<Payload> payload, read_payload(image, node));
    if (payload) out.push_back({key, std::move(*payload)});
    for (int slot = node.slot_count() - 1; slot >= 0; --slot) {
      HX_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> child, node.child(slot));
      if (child) stack.push_back({*child, frame.depth + 1, node.transition(slot)});
    }
  }
  return out;
}

// The node of the least (greatest: false) or greatest key below `node`. A
// node's own key comes before its children's, so the least is the first
// node with a payload on the way down its first children, the greatest the
// last child's greatest. Each step moves strictly backwards in the image.
Result<TrieNode> edge_node(const TrieImage& image, TrieNode node, bool greatest) {
  for (;;) {
    if (!greatest && node.payload_flags() != 0) return node;
    std::optional<std::uint64_t> child;
    const int slots = node.slot_count();
    for (int i = 0; i < slots && !child; ++i) {
      HX_ASSIGN_OR_RETURN(child, node.child(greatest ? slots - 1 - i : i));
    }
    if (!child) {
      if (node.payload_flags() != 0) return node;
      return fail(Error::corruption(fmt::format("{}: trie node at offset {} has neither a payload nor a child",
                                                image.what, node.position())));
    }
    HX_ASSIGN_OR_RETURN(node, read_node(image, *child));
  }
}

Result<RowIndexEntry> entry_at(const TrieImage& image, const TrieNode& node) {
  HX_ASSIGN_OR_RETURN(const std::optional<RowIndexPayload> payload, read_row_index_payload(image, node));
  if (!payload) {
    return fail(Error::corruption(
        fmt::format("{}: trie node at offset {} ends a search without a payload", image.what, node.position())));
  }
  return RowIndexEntry{node.position(), *payload};
}

// A candidate of a search: a node whose own key it is, or a subtree whose
// least or greatest key it is.
struct Candidate {
  std::uint64_t position = 0;
  bool subtree = false;
};

Result<std::optional<RowIndexEntry>> resolve(const TrieImage& image, const std::optional<Candidate>& candidate,
                                             bool greatest) {
  if (!candidate) return std::optional<RowIndexEntry>{};
  HX_ASSIGN_OR_RETURN(TrieNode node, read_node(image, candidate->position));
  if (candidate->subtree) {
    HX_ASSIGN_OR_RETURN(node, edge_node(image, node, greatest));
  }
  HX_ASSIGN_OR_RETURN(const RowIndexEntry entry, entry_at(image, node));
  return std::optional<RowIndexEntry>{entry};
}

}  // namespace

Result<RowIndexEntry> row_index_first(const TrieImage& rows_db, std::uint64_t root) {
  HX_ASSIGN_OR_RETURN(const TrieNode top, read_node(rows_db, root));
  HX_ASSIGN_OR_RETURN(const TrieNode node, edge_node(rows_db, top, false));
  return entry_at(rows_db, node);
}

Result<RowIndexEntry> row_index_last(const TrieImage& rows_db, std::uint64_t root) {
  HX_ASSIGN_OR_RETURN(const TrieNode top, read_node(rows_db, root));
  HX_ASSIGN_OR_RETURN(const TrieNode node, edge_node(rows_db, top, true));
  return entry_at(rows_db, node);
}

Result<std::optional<RowIndexEntry>> row_index_floor(const TrieImage& rows_db, std::uint64_t root,
                                                     std::span<const std::uint8_t> key) {
  HX_ASSIGN_OR_RETURN(TrieNode node, read_node(rows_db, root));
  // Candidates found deeper on the key's path are greater, so each one
  // replaces the last.
  std::optional<Candidate> best;
  for (size_t depth = 0;; ++depth) {
    if (depth == key.size()) {
      // The node's own key is `key`; its children's keys are greater.
      if (node.payload_flags() != 0) best = Candidate{node.position(), false};
      break;
    }
    // The node's own key is a proper prefix of `key`, so less than it; its
    // children before key[depth] hold greater keys that are still less.
    if (node.payload_flags() != 0) best = Candidate{node.position(), false};
    for (int slot = node.slot_count() - 1; slot >= 0; --slot) {
      if (node.transition(slot) >= key[depth]) continue;
      HX_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> child, node.child(slot));
      if (child) {
        best = Candidate{*child, true};
        break;
      }
    }
    HX_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> next, node.find_child(key[depth]));
    if (!next) break;
    HX_ASSIGN_OR_RETURN(node, read_node(rows_db, *next));
  }
  return resolve(rows_db, best, true);
}

Result<std::optional<RowIndexEntry>> row_index_after(const TrieImage& rows_db, std::uint64_t root,
                                                     std::span<const std::uint8_t> key) {
  HX_ASSIGN_OR_RETURN(TrieNode node, read_node(rows_db, root));
  // Candidates found deeper on the key's path are less, so each one
  // replaces the last.
  std::optional<Candidate> best;
  for (size_t depth = 0;; ++depth) {
    // Past the key, every child's key extends it and is greater; before
    // it, the children after key[depth] are.
    for (int slot = 0; slot < node.slot_count(); ++slot) {
      if (depth < key.size() && node.transition(slot) <= key[depth]) continue;
      HX_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> child, node.child(slot));
      if (child) {
        best = Candidate{*child, true};
        break;
      }
    }
    if (depth == key.size()) break;
    HX_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> next, node.find_child(key[depth]));
    if (!next) break;
    HX_ASSIGN_OR_RETURN(node, read_node(rows_db, *next));
  }
  return resolve(rows_db, best, false);
}

Result<PartitionsFooter> read_partitions_footer(std::span<const std::uint8_t> partitions_db) {
  const std::uint64_t size = partitions_db.size();
  if (size < kFooterBytes) {
    return fail(Error::corruption(
        fmt::format("{}: {} bytes cannot hold the {}-byte footer", kPartitionsDb, size, kFooterBytes)));
  }
  PartitionsFooter footer;
  footer.trie_end = u64_be_at(partitions_db, size - kFooterBytes);
  footer.key_count = u64_be_at(partitions_db, size - 16);
  footer.root = u64_be_at(partitions_db, size - 8);
  if (footer.trie_end > size - kFooterBytes || footer.root >= footer.trie_end) {
    return fail(Error::corruption(fmt::format("{}: footer at offset {}: root {} or trie end {} outside the trie",
                                              kPartitionsDb, size - kFooterBytes, footer.root, footer.trie_end)));
  }
  return footer;
}

Result<std::optional<PartitionPayload>> partitions_lookup(std::span<const std::uint8_t> partitions_db,
                                                          std::span<const std::uint8_t> key,
                                                          std::optional<std::uint8_t> hash_byte) {
  HX_ASSIGN_OR_RETURN(const PartitionsFooter footer, read_partitions_footer(partitions_db));
  const TrieImage image{partitions_db.first(footer.trie_end), kPartitionsDb};
  HX_ASSIGN_OR_RETURN(TrieNode node, read_node(image, footer.root));
  size_t consumed = 0;
  // Each step moves strictly backwards, so the walk ends after at most
  // key.size() steps.
  while (consumed < key.size()) {
    HX_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> child, node.find_child(key[consumed]));
    if (!child) break;
    HX_ASSIGN_OR_RETURN(node, read_node(image, *child));
    ++consumed;
  }
  // Stopping early is a hit only at a leaf: a node with children there means
  // the trie holds other keys on this path but not this one.
  if (consumed < key.size() && node.slot_count() > 0) return std::optional<PartitionPayload>{};
  HX_ASSIGN_OR_RETURN(std::optional<PartitionPayload> payload, read_partition_payload(image, node));
  if (payload && hash_byte && payload->hash_byte && *payload->hash_byte != *hash_byte) {
    return std::optional<PartitionPayload>{};
  }
  return payload;
}

Result<std::vector<TrieEntry<PartitionPayload>>> enumerate_partitions(std::span<const std::uint8_t> partitions_db) {
  HX_ASSIGN_OR_RETURN(const PartitionsFooter footer, read_partitions_footer(partitions_db));
  const TrieImage image{partitions_db.first(footer.trie_end), kPartitionsDb};
  return enumerate<PartitionPayload>(image, footer.root, read_partition_payload);
}

Result<std::vector<TrieEntry<RowIndexPayload>>> enumerate_row_index(const TrieImage& rows_db, std::uint64_t root) {
  return enumerate<RowIndexPayload>(rows_db, root, read_row_index_payload);
}

std::vector<size_t> select_row_index_blocks(const std::vector<TrieEntry<RowIndexPayload>>& entries,
                                            std::span<const std::uint8_t> lower, std::span<const std::uint8_t> upper) {
  std::vector<size_t> out;
  if (less_bytes(upper, lower) || entries.size() < 2) return out;
  for (size_t j = 0; j + 1 < entries.size(); ++j) {
    const bool starts_by_upper = !less_bytes(upper, entries[j].key);
    const bool ends_after_lower = less_bytes(lower, entries[j + 1].key);
    if (starts_by_upper && ends_after_lower) out.push_back(j);
  }
  return out;
}

}  // namespace hx::bti

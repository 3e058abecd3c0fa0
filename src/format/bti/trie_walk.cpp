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

namespace {

// The descent of a point lookup, over raw bytes: a lookup reads a handful of
// nodes and a payload or two, and building a checked TrieNode and its
// Result for each cost more than the reads. It checks what read_node and
// TrieNode::child check and gives up at the first thing they would report;
// the checked walk then runs and names the damage.
struct LeanNode {
  const std::uint8_t* at = nullptr;
  std::uint64_t position = 0;
  std::uint64_t size = 1;
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  int count = 0;
  std::uint8_t first = 0;  // Dense: transition of slot 0
  std::uint8_t width = 0;  // bytes per distance; 0 for packed 12-bit
};

inline std::uint64_t lean_be(const std::uint8_t* p, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

// False where read_node would fail.
inline bool lean_read(std::span<const std::uint8_t> image, std::uint64_t position, LeanNode& n) {
  if (position >= image.size()) return false;
  const std::uint64_t available = image.size() - position;
  n.at = image.data() + position;
  n.position = position;
  n.type = n.at[0] >> 4;
  n.flags = (n.type == 1 || n.type == 3) ? 0 : (n.at[0] & 0x0F);
  n.width = kDistanceWidth[n.type];
  switch (n.type) {
    case 0:
      n.count = 0;
      n.size = 1;
      return n.flags != 0;
    case 1:
    case 2:
    case 3:
    case 4:
      n.count = 1;
      n.size = n.type == 1 ? 2 : n.type == 4 ? 4 : 3;
      return n.size <= available;
    case 5:
    case 6:
    case 7:
    case 8:
    case 9: {
      if (available < 2) return false;
      const std::uint64_t count = n.at[1];
      if (count == 0) return false;
      n.count = static_cast<int>(count);
      n.size = 2 + count + (n.type == 6 ? (3 * count + 1) / 2 : count * n.width);
      if (n.size > available) return false;
      for (std::uint64_t i = 1; i < count; ++i) {
        if (n.at[2 + i] <= n.at[1 + i]) return false;
      }
      return true;
    }
    default: {
      if (available < 3) return false;
      const std::uint64_t count = std::uint64_t{n.at[2]} + 1;
      n.first = n.at[1];
      if (n.first + count - 1 > 0xFF) return false;
      n.count = static_cast<int>(count);
      n.size = 3 + (n.type == 10 ? (3 * count + 1) / 2 : count * n.width);
      return n.size <= available;
    }
  }
}

inline int lean_find(const LeanNode& n, std::uint8_t byte) {
  switch (n.type) {
    case 0:
      return -1;
    case 1:
    case 2:
    case 4:
      return n.at[1] == byte ? 0 : -1;
    case 3:
      return n.at[2] == byte ? 0 : -1;
    case 5:
    case 6:
    case 7:
    case 8:
    case 9: {
      const std::uint8_t* transitions = n.at + 2;
      int lo = 0, hi = n.count - 1;
      while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        if (transitions[mid] == byte) return mid;
        if (transitions[mid] < byte) lo = mid + 1; else hi = mid - 1;
      }
      return -1;
    }
    default:
      if (byte < n.first || byte - n.first >= n.count) return -1;
      return byte - n.first;
  }
}

// Marks an empty Dense slot: no child lies there, a child lying strictly
// before its parent.
constexpr std::uint64_t kNoChild = ~std::uint64_t{0};

// The child of `slot` into `child` (kNoChild for an empty Dense slot).
// False where TrieNode::child would fail.
inline bool lean_child(const LeanNode& n, int slot, std::uint64_t& child) {
  std::uint64_t distance = 0;
  switch (n.type) {
    case 1: distance = n.at[0] & 0x0F; break;
    case 2: distance = n.at[2]; break;
    case 3: distance = (std::uint64_t{n.at[0] & 0x0Fu} << 8) | n.at[1]; break;
    case 4: distance = lean_be(n.at + 2, 2); break;
    default: {
      const std::uint8_t* distances = n.at + (n.type <= 9 ? 2 + n.count : 3);
      if (n.width == 0) {
        const std::uint64_t word = lean_be(distances + (3 * static_cast<std::uint64_t>(slot)) / 2, 2);
        distance = (slot % 2 == 0) ? (word >> 4) : (word & 0x0FFF);
      } else {
        distance = lean_be(distances + static_cast<std::uint64_t>(slot) * n.width, n.width);
      }
      if (n.type >= 10 && distance == 0) {
        child = kNoChild;
        return true;
      }
    }
  }
  if (distance == 0 || distance > n.position) return false;
  child = n.position - distance;
  return true;
}

// False where read_partition_payload would fail; `payload` is set only for
// a node with one.
inline bool lean_payload(std::span<const std::uint8_t> image, const LeanNode& n,
                         std::optional<PartitionPayload>& payload) {
  payload.reset();
  if (n.flags == 0) return true;
  const std::uint64_t at = n.position + n.size;
  const bool hashed = n.flags >= kHasHashByte;
  const size_t width = hashed ? n.flags - (kHasHashByte - 1) : n.flags;
  const std::uint64_t need = width + (hashed ? 1 : 0);
  if (at > image.size() || need > image.size() - at) return false;
  const std::uint8_t* p = image.data() + at;
  PartitionPayload out;
  if (hashed) out.hash_byte = *p++;
  set_partition_position(read_sized_int({p, width}), out);
  payload = out;
  return true;
}

enum class LeanOutcome { Hit, Miss, Unsure };

// The lookup over lean nodes, into `hit`; Unsure when it met anything the
// checked walk would report (or might: it then decides). The hit is filled
// in place: a lookup is short enough that copying it out showed.
LeanOutcome lean_lookup_with_next(std::span<const std::uint8_t> image, std::uint64_t root,
                                  std::span<const std::uint8_t> key, std::optional<std::uint8_t> hash_byte,
                                  PartitionsHit& hit) {
  LeanNode node;
  if (!lean_read(image, root, node)) return LeanOutcome::Unsure;
  // The deepest node passed with slots after the one taken, and that slot
  // (kept as a position: copying the node at every level cost more than
  // reading it again once).
  std::uint64_t fork_position = 0;
  int fork_slot = -1;
  size_t consumed = 0;
  while (consumed < key.size()) {
    const int slot = lean_find(node, key[consumed]);
    if (slot < 0) break;
    std::uint64_t child = kNoChild;
    if (!lean_child(node, slot, child)) return LeanOutcome::Unsure;
    if (child == kNoChild) break;
    if (slot + 1 < node.count) {
      fork_position = node.position;
      fork_slot = slot + 1;
    }
    if (!lean_read(image, child, node)) return LeanOutcome::Unsure;
    ++consumed;
  }
  if (consumed < key.size() && node.count > 0) return LeanOutcome::Miss;
  std::optional<PartitionPayload> payload;
  if (!lean_payload(image, node, payload)) return LeanOutcome::Unsure;
  if (!payload || (hash_byte && payload->hash_byte && *payload->hash_byte != *hash_byte)) return LeanOutcome::Miss;
  hit.payload = *payload;
  hit.next.reset();
  // A node's own entry comes before its children's.
  if (node.count > 0) {
    fork_position = node.position;
    fork_slot = 0;
  }
  // Without a fork the candidate is the trie's last entry.
  if (fork_slot < 0) return LeanOutcome::Hit;
  LeanNode fork;
  if (!lean_read(image, fork_position, fork)) return LeanOutcome::Unsure;
  std::uint64_t next = kNoChild;
  for (int slot = fork_slot; slot < fork.count && next == kNoChild; ++slot) {
    if (!lean_child(fork, slot, next)) return LeanOutcome::Unsure;
  }
  // A fork whose later slots are all empty Dense slots is left to the
  // checked walk, which looks further up.
  if (next == kNoChild) return LeanOutcome::Unsure;
  // The least entry below: the first node with a payload down the first
  // children. Each step moves strictly backwards.
  LeanNode least;
  if (!lean_read(image, next, least)) return LeanOutcome::Unsure;
  while (least.flags == 0) {
    std::uint64_t child = kNoChild;
    for (int slot = 0; slot < least.count && child == kNoChild; ++slot) {
      if (!lean_child(least, slot, child)) return LeanOutcome::Unsure;
    }
    if (child == kNoChild || !lean_read(image, child, least)) return LeanOutcome::Unsure;
  }
  if (!lean_payload(image, least, hit.next) || !hit.next) return LeanOutcome::Unsure;
  return LeanOutcome::Hit;
}

}  // namespace

Result<bool> partitions_lookup_with_next(std::span<const std::uint8_t> partitions_db,
                                         std::span<const std::uint8_t> key, std::optional<std::uint8_t> hash_byte,
                                         PartitionsHit& hit) {
  HX_ASSIGN_OR_RETURN(const PartitionsFooter footer, read_partitions_footer(partitions_db));
  switch (lean_lookup_with_next(partitions_db.first(footer.trie_end), footer.root, key, hash_byte, hit)) {
    case LeanOutcome::Hit:
      return true;
    case LeanOutcome::Miss:
      return false;
    case LeanOutcome::Unsure:
      break;
  }
  const TrieImage image{partitions_db.first(footer.trie_end), kPartitionsDb};
  HX_ASSIGN_OR_RETURN(TrieNode node, read_node(image, footer.root));
  // The nodes passed and the slot taken at each: the successor hangs off
  // the deepest of them with a child after that slot. Kept by the thread,
  // as a lookup is made key after key.
  struct Step {
    TrieNode node;
    int slot;
  };
  thread_local std::vector<Step> path;
  path.clear();
  size_t consumed = 0;
  // Each step moves strictly backwards, so the walk ends after at most
  // key.size() steps.
  while (consumed < key.size()) {
    const int slot = node.find_slot(key[consumed]);
    if (slot < 0) break;
    HX_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> child, node.child(slot));
    if (!child) break;
    path.push_back({node, slot});
    HX_ASSIGN_OR_RETURN(node, read_node(image, *child));
    ++consumed;
  }
  if (consumed < key.size() && node.slot_count() > 0) return false;
  HX_ASSIGN_OR_RETURN(const std::optional<PartitionPayload> payload, read_partition_payload(image, node));
  if (!payload || (hash_byte && payload->hash_byte && *payload->hash_byte != *hash_byte)) {
    return false;
  }
  hit.payload = *payload;
  hit.next.reset();
  // A node's own entry comes before its children's, so a candidate with
  // children is followed by the least of them.
  path.push_back({node, -1});
  for (auto step = path.rbegin(); step != path.rend(); ++step) {
    std::optional<std::uint64_t> after;
    for (int slot = step->slot + 1; slot < step->node.slot_count() && !after; ++slot) {
      HX_ASSIGN_OR_RETURN(after, step->node.child(slot));
    }
    if (!after) continue;
    HX_ASSIGN_OR_RETURN(const TrieNode top, read_node(image, *after));
    HX_ASSIGN_OR_RETURN(const TrieNode least, edge_node(image, top, false));
    HX_ASSIGN_OR_RETURN(hit.next, read_partition_payload(image, least));
    if (!hit.next) {
      return fail(Error::corruption(fmt::format("{}: trie node at offset {} ends a search without a payload",
                                                image.what, least.position())));
    }
    break;
  }
  return true;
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

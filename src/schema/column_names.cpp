/*
 * Answers lookups of columns by name from a hash map that holds, for each name, its first position
 * in each of three schema lists. The three public lookups share one template, which asks the
 * schema's cache for the index and searches the list itself when the index cannot be used. The
 * index is built under a mutex on first use and published through an atomic pointer; once it is
 * there, lookups take no lock.
 */
#include "schema/column_names.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "schema/table_schema.h"

namespace hx {
namespace {

// Marks a name as absent from a list, so a real position must stay below it; index() builds
// nothing for lists long enough to reach it.
constexpr std::uint32_t kNowhere = std::numeric_limits<std::uint32_t>::max();

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// A list as the index saw it: where its elements lay and how many there were.
struct ListShape {
  // Compared but never dereferenced, since the list may have moved its storage after the index was
  // made.
  const void* data = nullptr;
  std::size_t size = 0;

  template <typename Column>
  static ListShape of(const std::vector<Column>& list) {
    return {list.data(), list.size()};
  }
  bool operator==(const ListShape&) const = default;
};

template <typename Column>
const Column* search(const std::vector<Column>& list, std::string_view name) {
  const auto found = std::find_if(list.begin(), list.end(), [&](const Column& c) { return c.name == name; });
  return found == list.end() ? nullptr : &*found;
}

}  // namespace

struct ColumnNameCache::Index {
  // The first place of a name in each list; kNowhere where it has none.
  struct Places {
    std::uint32_t column = kNowhere;
    std::uint32_t partition_key = kNowhere;
    std::uint32_t clustering_key = kNowhere;
  };

  explicit Index(const TableSchema& schema)
      : columns(ListShape::of(schema.columns)),
        partition_keys(ListShape::of(schema.partition_keys)),
        clustering_keys(ListShape::of(schema.clustering_keys)) {
    places.reserve(schema.columns.size() + schema.partition_keys.size() + schema.clustering_keys.size());
    auto note = [&](const auto& list, std::uint32_t Places::*place) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        // A name in several lists shares one entry, and its first position wins: columns {k, v}
        // with partition key {k} give k column 0 and partition_key 0, and v column 1 with kNowhere
        // elsewhere.
        std::uint32_t& at = places.try_emplace(list[i].name).first->second.*place;
        if (at == kNowhere) at = static_cast<std::uint32_t>(i);
      }
    };
    note(schema.columns, &Places::column);
    note(schema.partition_keys, &Places::partition_key);
    note(schema.clustering_keys, &Places::clustering_key);
  }

  bool describes(const TableSchema& schema) const {
    return columns == ListShape::of(schema.columns) && partition_keys == ListShape::of(schema.partition_keys) &&
           clustering_keys == ListShape::of(schema.clustering_keys);
  }

  const Places* find(std::string_view name) const {
    const auto found = places.find(name);
    return found == places.end() ? nullptr : &found->second;
  }

  ListShape columns;
  ListShape partition_keys;
  ListShape clustering_keys;
  std::unordered_map<std::string, Places, NameHash, std::equal_to<>> places;
};

// An index that no longer fits the lists stays in place and yields null; it is not rebuilt here.
// The acquire load pairs with the release store below, so a thread that sees the pointer also sees
// the finished map.
const ColumnNameCache::Index* ColumnNameCache::index(const TableSchema& schema) const {
  const Index* index = index_.load(std::memory_order_acquire);
  if (index == nullptr) {
    const std::lock_guard lock(making_);
    index = index_.load(std::memory_order_relaxed);
    if (index == nullptr) {
      // More places than a 32-bit index holds: searched along the lists.
      const std::size_t most = std::max({schema.columns.size(), schema.partition_keys.size(),
                                         schema.clustering_keys.size()});
      if (most >= kNowhere) return nullptr;
      index = new Index(schema);
      index_.store(index, std::memory_order_release);
    }
  }
  return index->describes(schema) ? index : nullptr;
}

// Frees the index that earlier index() calls handed out, so no other thread may still be searching
// through it.
void ColumnNameCache::clear() noexcept {
  delete index_.exchange(nullptr, std::memory_order_acq_rel);
}

namespace {

template <typename Column>
const Column* named(const TableSchema& schema, const std::vector<Column>& list, std::string_view name,
                    std::uint32_t ColumnNameCache::Index::Places::*place) {
  const ColumnNameCache::Index* index = schema.column_names.index(schema);
  if (index == nullptr) return search(list, name);
  const auto* places = index->find(name);
  // An absent name gets null without a search, which relies on the cache being replaced when names
  // change in place.
  if (places == nullptr || places->*place == kNowhere) return nullptr;
  const Column& found = list[places->*place];
  // Equal address and size do not prove the names unchanged, so the name at the position is
  // compared again.
  return found.name == name ? &found : search(list, name);
}

}  // namespace

const ColumnSchema* column_named(const TableSchema& schema, std::string_view name) {
  return named(schema, schema.columns, name, &ColumnNameCache::Index::Places::column);
}

const KeyColumn* partition_key_named(const TableSchema& schema, std::string_view name) {
  return named(schema, schema.partition_keys, name, &ColumnNameCache::Index::Places::partition_key);
}

const ClusteringColumn* clustering_column_named(const TableSchema& schema, std::string_view name) {
  return named(schema, schema.clustering_keys, name, &ColumnNameCache::Index::Places::clustering_key);
}

}  // namespace hx

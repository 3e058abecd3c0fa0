/*
 * Maps each table's partition keys to their places in the data file and turns table references
 * into catalogue names. Three maps are kept in step by qualified table name: locations by key, the
 * distinct keys in bytewise order, and the qualified names under each bare name. from_entries
 * fills them for one table in bulk, register_location adds to them one key at a time, and both
 * finish through note_table. Since find takes the exact stored name, a bare reference has to go
 * through resolve_table first.
 */
#include "sstable/index.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstring>

namespace hx {

size_t KeyBytesHash::operator()(const KeyBytes& k) const noexcept {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
}

bool bytes_less(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const size_t n = std::min(a.size(), b.size());
  // An empty vector may have a null data pointer, which memcmp must not be given even for zero
  // bytes, so n == 0 counts as equal here.
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  // For {1, 2} against {1, 2, 0} the two shared bytes are equal, and 2 < 3 puts the shorter one
  // first.
  return c < 0 || (c == 0 && a.size() < b.size());
}

std::string_view bare_table_name(std::string_view qualified) {
  const size_t dot = qualified.rfind('.');
  return dot == std::string_view::npos ? qualified : qualified.substr(dot + 1);
}

void SSTableIndex::note_table(const std::string& table) {
  auto& names = by_bare_name_[std::string(bare_table_name(table))];
  if (std::find(names.begin(), names.end(), table) == names.end()) names.push_back(table);
}

SSTableIndex SSTableIndex::from_entries(const std::string& qualified_table, const IndexEntries& entries) {
  SSTableIndex index;
  // The table's map is created even when there are no entries, so a table without partitions still
  // resolves.
  auto& locations = index.by_table_[qualified_table];
  locations.reserve(entries.size());
  // One sort over views of the entries' keys; the keys are copied once into
  // the list, in order.
  using KeyView = std::span<const std::uint8_t>;
  std::vector<KeyView> order;
  order.reserve(entries.size());
  for (const IndexEntry& e : entries) {
    order.push_back(e.key);
    KeyBytes key(e.key.begin(), e.key.end());
    PartitionLocation location{qualified_table, key, e.position, 0};
    // Overwriting on a repeated key lets the last entry win; the repeated key is still in the
    // order list and is dropped there by std::unique.
    locations.insert_or_assign(std::move(key), std::move(location));
  }
  const auto less = [](KeyView a, KeyView b) { return bytes_less(a, b); };
  const auto same = [](KeyView a, KeyView b) { return std::ranges::equal(a, b); };
  std::sort(order.begin(), order.end(), less);
  // std::unique drops only neighbouring duplicates, so it has to follow the sort.
  order.erase(std::unique(order.begin(), order.end(), same), order.end());
  std::vector<KeyBytes> keys;
  keys.reserve(order.size());
  for (const KeyView key : order) keys.emplace_back(key.begin(), key.end());
  index.sorted_keys_[qualified_table] = std::move(keys);
  index.note_table(qualified_table);
  return index;
}

void SSTableIndex::register_location(PartitionLocation location) {
  // A copy, because location is moved from before note_table needs the name.
  const std::string table = location.table;
  auto& keys = sorted_keys_[table];
  const auto it = std::lower_bound(keys.begin(), keys.end(), location.key,
                                   [](const KeyBytes& a, const KeyBytes& b) { return bytes_less(a, b); });
  // Inserting at the lower bound keeps the list sorted and free of duplicates, at the cost of
  // shifting the keys behind it.
  if (it == keys.end() || *it != location.key) keys.insert(it, location.key);
  KeyBytes key = location.key;
  by_table_[table].insert_or_assign(std::move(key), std::move(location));
  note_table(table);
}

const PartitionLocation* SSTableIndex::find(std::string_view table, const KeyBytes& key) const {
  const auto t = by_table_.find(std::string(table));
  if (t == by_table_.end()) return nullptr;
  const auto k = t->second.find(key);
  return k == t->second.end() ? nullptr : &k->second;
}

Result<std::string_view> SSTableIndex::resolve_table(std::string_view reference) const {
  if (const auto it = by_table_.find(std::string(reference)); it != by_table_.end()) {
    // The view is of the map's own key, so it does not depend on the caller's reference staying
    // alive.
    return std::string_view(it->first);
  }
  const auto not_found = [&] { return fail(Error::not_found(fmt::format("Table not found: {}", reference))); };
  if (reference.find('.') != std::string_view::npos) return not_found();
  const auto bare = by_bare_name_.find(std::string(reference));
  if (bare == by_bare_name_.end() || bare->second.empty()) return not_found();
  if (bare->second.size() > 1) {
    return fail(Error::table(fmt::format(
        "Ambiguous table reference: Table '{}' is ambiguous. Found in: {}. Use qualified name (keyspace.table).",
        reference, fmt::join(bare->second, ", "))));
  }
  return std::string_view(bare->second.front());
}

bool table_name_matches(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const bool a_qualified = a.find('.') != std::string_view::npos;
  const bool b_qualified = b.find('.') != std::string_view::npos;
  // Two bare or two qualified names that differ cannot match; only a mixed pair goes on to the
  // comparison of bare parts.
  if (a_qualified == b_qualified) return false;
  return bare_table_name(a) == bare_table_name(b);
}

}  // namespace hx

/*
 * Stores the rows of a query result and measures them against the byte and row limits. A shape
 * maps column names to slot numbers, and rows keep their values in the slots of a
 * reference-counted block that also holds the shape. A batch allocates one block for many rows and
 * hands out a run of slots per row, while a row built alone or copied gets a block to itself.
 * Lookups by name go through the shape first, then to the slot, and an empty slot reads as an
 * absent column. Size estimates are summed from values to rows to whole results, and ResultLimits
 * compares the totals with its bounds.
 */
#include "query/result.h"

#include "base/interrupt.h"
#include "types/json_value.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <new>
#include <variant>

namespace hx::query {

namespace {

// Doubles as the ceiling of the saturating sums and as the byte limit that means unbounded.
constexpr std::uint64_t kMaxEstimate = std::numeric_limits<std::uint64_t>::max();

// Compares against the room left above a, so the test itself cannot wrap: with a at the maximum
// less 2 and b at 5, 5 > 2 gives the maximum instead of 2.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMaxEstimate - a ? kMaxEstimate : a + b; }

std::uint64_t sum_estimates(const std::vector<Value>& values) {
  std::uint64_t total = 0;
  for (const Value& v : values) total = saturating_add(total, estimate_result_value_size(v));
  return total;
}

}  // namespace

// Goes through add, so a repeated name keeps its first slot and the shape may end up with fewer
// slots than names given.
RowShape::RowShape(const std::vector<ColumnName>& names) {
  names_.reserve(names.size());
  for (const ColumnName& name : names) add(name);
}

// Short shapes are scanned and longer ones use the index. Both give the first slot of a repeated
// name, since the scan stops at the first match and emplace into the index keeps the earlier
// entry.
std::size_t RowShape::slot(std::string_view name) const {
  if (names_.size() < kIndexedFrom) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i].view() == name) return i;
    }
    return npos;
  }
  auto it = index_.find(name);
  return it == index_.end() ? npos : it->second;
}

// Occurrences count from 0, and asking for more repeats than exist falls back to the first slot.
// With names a, b, a, slot("a", 1) is 2, while slot("a", 2) is 0.
std::size_t RowShape::slot(std::string_view name, std::size_t occurrence) const {
  const std::size_t first = slot(name);
  if (occurrence == 0 || first == npos) return first;
  std::size_t seen = 0;
  for (std::size_t i = first + 1; i < names_.size(); ++i) {
    if (names_[i].view() == name && ++seen == occurrence) return i;
  }
  return first;
}

std::size_t RowShape::add(const ColumnName& name) {
  if (const std::size_t existing = slot(name.view()); existing != npos) return existing;
  return append(name);
}

// Unlike add, appends without looking for the name, which is how a shape comes to hold duplicates.
std::size_t RowShape::append(const ColumnName& name) {
  names_.push_back(name);
  // On reaching the threshold the names gathered so far are indexed in one go; past it just the
  // new name is entered. This must switch at the same size as slot(), which trusts the index from
  // there on.
  if (names_.size() == kIndexedFrom) {
    index_.reserve(names_.size() * 2);
    for (std::size_t i = 0; i < names_.size(); ++i) index_.emplace(names_[i].view(), i);
  } else if (names_.size() > kIndexedFrom) {
    index_.emplace(names_.back().view(), names_.size() - 1);
  }
  return names_.size() - 1;
}

// The slots of the rows of one batch, or of one row built alone, follow
// the block in its allocation. Each row empties its own run of slots when
// it goes; the block goes with the last row.
struct RowValues::Block {
  // Starts at 1 for the reference make_block returns, which takes over that count instead of
  // adding to it.
  std::atomic<std::size_t> refs{1};
  RowShapePtr shape;
  std::size_t count = 0;

  Slot* slots() { return std::launder(reinterpret_cast<Slot*>(this + 1)); }
};

RowValues::BlockRef::BlockRef(const BlockRef& other) noexcept : block_(other.block_) {
  // Relaxed order is enough here, because the reference being copied already keeps the block
  // alive.
  if (block_ != nullptr) block_->refs.fetch_add(1, std::memory_order_relaxed);
}

// Needs a non-null block_. The acquire-release decrement makes writes done through other
// references visible to whichever thread destroys the block.
void RowValues::BlockRef::drop() noexcept {
  if (block_->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Slots go first, since their address and count are read from the block. The memory came from a
  // raw operator new, so the destructor and the deallocation are separate steps.
  std::destroy_n(block_->slots(), block_->count);
  block_->~Block();
  ::operator delete(block_);
}

RowValues::BlockRef RowValues::make_block(RowShapePtr shape, std::size_t slots) {
  // Slots start directly behind the block, so they are aligned only if the block's size is a
  // multiple of their alignment and plain operator new aligns strictly enough.
  static_assert(sizeof(Block) % alignof(Slot) == 0 && alignof(Slot) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  auto* block = new (::operator new(sizeof(Block) + slots * sizeof(Slot))) Block;
  block->shape = std::move(shape);
  block->count = slots;
  // Constructs the slots empty, so that later tests, resets and the final destroy_n all work on
  // live objects.
  std::uninitialized_default_construct_n(block->slots(), slots);
  return BlockRef(block);
}

RowValues::RowValues(RowShapePtr shape) {
  if (!shape) return;
  // The size is read before the shape is moved into the block on the next line.
  count_ = static_cast<std::uint32_t>(shape->size());
  block_ = make_block(std::move(shape), count_);
  slots_ = block_->slots();
}

// The copy shares the shape but gets a block of just count_ slots, so copying one row of a batch
// does not keep the batch's block alive.
RowValues::RowValues(const RowValues& other) : count_(other.count_), held_(other.held_) {
  if (!other.block_) return;
  block_ = make_block(other.block_->shape, count_);
  slots_ = block_->slots();
  for (std::size_t i = 0; i < count_; ++i) {
    if (other.slots_[i]) slots_[i].emplace(*other.slots_[i]);
  }
}

// The values stay where they are in the block, so the slot pointer remains valid in the new owner.
// The source is left as an empty row with no slots.
RowValues::RowValues(RowValues&& other) noexcept
    : block_(std::move(other.block_)), slots_(other.slots_), count_(other.count_), held_(other.held_) {
  other.slots_ = nullptr;
  other.count_ = 0;
  other.held_ = 0;
}

RowValues& RowValues::operator=(const RowValues& other) {
  // Copies into a temporary first and then moves it in, so a copy that throws leaves this row as
  // it was.
  if (this != &other) *this = RowValues(other);
  return *this;
}

RowValues& RowValues::operator=(RowValues&& other) noexcept {
  if (this == &other) return *this;
  // Empties this row's slots before its block reference is replaced; otherwise, in a shared block,
  // the old values would linger until the last row went.
  release();
  block_ = std::move(other.block_);
  slots_ = other.slots_;
  count_ = other.count_;
  held_ = other.held_;
  other.slots_ = nullptr;
  other.count_ = 0;
  other.held_ = 0;
  return *this;
}

// The loop ends as soon as held_ reaches 0, so held_ must match the number of filled slots
// exactly: a count too low would leave values behind in a shared block.
void RowValues::release() {
  if (!block_) return;
  // The block may outlive this row in the batch's other rows: the values
  // go now, not with the last of them.
  for (std::size_t i = 0; i < count_ && held_ > 0; ++i) {
    if (slots_[i]) {
      slots_[i].reset();
      --held_;
    }
  }
  block_.reset();
  slots_ = nullptr;
  count_ = 0;
  held_ = 0;
}

const RowShapePtr& RowValues::shape() const {
  // A null pointer with static lifetime, so a row without a block can still return a reference.
  static const RowShapePtr kNone;
  return block_ ? block_->shape : kNone;
}

// The slot must be below count_; nothing here checks it. Overwriting a filled slot leaves held_
// alone, and filling an empty one raises it.
void RowValues::set(std::size_t slot, const Value& value) {
  if (slots_[slot]) {
    *slots_[slot] = value;
    return;
  }
  slots_[slot].emplace(value);
  ++held_;
}

std::optional<Value> RowValues::take(std::size_t slot) {
  if (!slots_[slot]) return std::nullopt;
  std::optional<Value> out(std::move(*slots_[slot]));
  // Moving the value out leaves the slot still engaged, so it has to be reset for the column to
  // read as absent.
  slots_[slot].reset();
  --held_;
  return out;
}

// One allocation serves the whole batch: 3 columns and 100 rows make 300 slots, and the row at
// index 2 starts at slot 6. Without a shape, next() gives empty rows.
RowBatch::RowBatch(RowShapePtr shape, std::size_t rows) : rows_(rows) {
  if (!shape) return;
  width_ = shape->size();
  block_ = RowValues::make_block(std::move(shape), width_ * rows);
}

RowValues RowBatch::next() {
  // Once the rows asked for are handed out, further calls return a row without a block, which has
  // no slots to set.
  if (!block_ || used_ == rows_) return RowValues();
  // The row takes its own reference to the block, so it may outlive the batch.
  RowValues row(block_, block_->slots() + used_ * width_, width_);
  ++used_;
  return row;
}

RowValues::iterator RowValues::find(std::string_view name) const {
  if (!block_) return end();
  const std::size_t slot = block_->shape->slot(name);
  return slot == RowShape::npos || !slots_[slot] ? end() : iterator(this, slot);
}

const Value* RowValues::find_value(std::string_view name) const {
  if (!block_) return nullptr;
  const std::size_t slot = block_->shape->slot(name);
  return slot == RowShape::npos || !slots_[slot] ? nullptr : &*slots_[slot];
}

// A name the shape lacks moves the row to a new block with a widened shape, so adding columns one
// at a time costs a reallocation per column. A name already in the shape is written in place.
void RowValues::insert_or_assign(const ColumnName& name, Value value) {
  std::size_t slot = block_ ? block_->shape->slot(name.view()) : RowShape::npos;
  if (slot == RowShape::npos) {
    // The shape is copied rather than extended, because other rows may share it and their blocks
    // have no slot for a new column.
    auto own = block_ ? std::make_shared<RowShape>(*block_->shape) : std::make_shared<RowShape>();
    slot = own->add(name);
    RowValues grown(std::move(own));
    // The new name is appended at the end, so the old values keep their slot numbers.
    for (std::size_t i = 0; i < count_; ++i) {
      if (slots_[i]) grown.set(i, std::move(*slots_[i]));
    }
    *this = std::move(grown);
  }
  set(slot, std::move(value));
}

// Keeps a value already present and returns false. A column in the shape whose slot is empty
// counts as missing and is filled.
bool RowValues::emplace(std::string_view name, Value value) {
  if (find_value(name) != nullptr) return false;
  insert_or_assign(name, std::move(value));
  return true;
}

void RowValues::erase(iterator it) {
  // An iterator past the last slot or at an empty one is ignored, so held_ is not lowered twice
  // for the same value.
  if (it.slot() < count_ && slots_[it.slot()]) {
    slots_[it.slot()].reset();
    --held_;
  }
}

std::size_t RowValues::erase(std::string_view name) {
  const iterator it = find(name);
  if (it == end()) return 0;
  erase(it);
  return 1;
}

const Bytes& PartitionKeyRef::bytes() const {
  static const Bytes kNone;
  return key_ ? *key_ : kNone;
}

const Value* ResultRow::find(std::string_view name) const { return values.find_value(name); }

// When the name repeats fewer times than asked, the shape falls back to its first slot, so this
// finds the first column of that name rather than nothing.
const Value* ResultRow::find(std::string_view name, std::size_t occurrence) const {
  if (occurrence == 0) return find(name);
  const RowShapePtr& shape = values.shape();
  const std::size_t slot = shape ? shape->slot(name, occurrence) : RowShape::npos;
  return slot == RowShape::npos ? nullptr : values.at_slot(slot);
}

const ResultColumns::List& ResultColumns::empty_list() {
  // Allocated once and never deleted, so references to it stay good even while static objects are
  // being destroyed.
  static const List* none = new List;
  return *none;
}

ResultColumns::List& ResultColumns::edit() {
  // Copy on write: the list is edited in place only if this object made it and no one else shares
  // it. Otherwise a private copy is made first, so other results keep their columns unchanged.
  if (!own_ || list_.use_count() != 1) {
    list_ = std::make_shared<List>(list());
    own_ = true;
  }
  // Made as a changeable list, and held by this result alone.
  return const_cast<List&>(*list_);
}

std::optional<std::string_view> access_path_name(AccessPath path) {
  switch (path) {
    case AccessPath::FullScan: return "full_scan";
    case AccessPath::PartitionLookup: return "partition_lookup";
    case AccessPath::MultiPartitionLookup: return "multi_partition_lookup";
    case AccessPath::ClusteringSlice: return "clustering_slice";
    case AccessPath::MetadataPartitionLookup: return "metadata_partition_lookup";
    case AccessPath::StreamingPartitionLookup: return "streaming_partition_lookup";
    case AccessPath::Unknown: return std::nullopt;
    // Any path not named above is reported as a fallback scan, so a new enumerator needs its own
    // case to show up under its own name.
    default: return "fallback_full_scan";
  }
}

namespace {

// The estimate of one value, expanded where a row's values are summed: a
// call per value costs as much as most values' estimate.
[[gnu::always_inline]] inline std::uint64_t value_estimate(const Value& value) {
  using K = Value::Kind;
  // Fixed sizes must agree with kKindEstimates, which answers for a row's own values, while
  // elements nested in collections come through here. Containers add nothing for themselves: a map
  // of the text "ab" to an integer is 2 + 4 = 6.
  switch (value.kind()) {
    case K::Null:
    case K::Boolean:
    case K::TinyInt: return 1;
    case K::SmallInt: return 2;
    case K::Integer:
    case K::Date:
    case K::Float32: return 4;
    case K::BigInt:
    case K::Counter:
    case K::Float:
    case K::Timestamp:
    case K::Time: return 8;
    case K::Duration: return 12;
    case K::Uuid:
    case K::Tombstone: return 16;
    case K::Text: return value.get<K::Text>().size();
    case K::Blob: return value.get<K::Blob>().size();
    case K::Varint: return value.get<K::Varint>().size();
    case K::Inet: return value.get<K::Inet>().size();
    case K::Decimal: return saturating_add(value.get<K::Decimal>().unscaled.size(), 4);
    // The document is serialized in full just to take its length, so this is the costly case for
    // large values.
    case K::Json: return value.get<K::Json>()->dump().size();
    case K::List: return sum_estimates(value.get<K::List>());
    case K::Set: return sum_estimates(value.get<K::Set>());
    case K::Tuple: return sum_estimates(value.get<K::Tuple>());
    case K::Map: {
      std::uint64_t total = 0;
      for (const MapEntry& e : value.get<K::Map>()) {
        total = saturating_add(total, estimate_result_value_size(e.key));
        total = saturating_add(total, estimate_result_value_size(e.value));
      }
      return total;
    }
    case K::Udt: {
      std::uint64_t total = 0;
      for (const UdtField& f : value.get<K::Udt>().fields) {
        // A field without a value adds nothing, whereas a Null value counts 1.
        if (f.value) total = saturating_add(total, estimate_result_value_size(*f.value));
      }
      return total;
    }
    case K::Frozen: return estimate_result_value_size(*value.get<K::Frozen>());
    default: break;  // a kind without payload bytes
  }
  return 0;
}

// The estimate of every value of a kind that has one, by kind; kVaries for
// the kinds whose estimate is the value's own. Most of a row's values are
// of the first sort: their estimate is a load, not a branch on the kind.
constexpr std::uint8_t kVaries = 0xFF;
// Built at compile time and indexed by the payload's variant index, so it relies on the kinds
// being numbered in the order of the variant's alternatives. Kinds not listed get kVaries and go
// to value_estimate.
constexpr auto kKindEstimates = [] {
  std::array<std::uint8_t, std::variant_size_v<Value::Payload>> estimates{};
  for (std::size_t kind = 0; kind < estimates.size(); ++kind) {
    switch (static_cast<Value::Kind>(kind)) {
      case Value::Kind::Null:
      case Value::Kind::Boolean:
      case Value::Kind::TinyInt: estimates[kind] = 1; break;
      case Value::Kind::SmallInt: estimates[kind] = 2; break;
      case Value::Kind::Integer:
      case Value::Kind::Date:
      case Value::Kind::Float32: estimates[kind] = 4; break;
      case Value::Kind::BigInt:
      case Value::Kind::Counter:
      case Value::Kind::Float:
      case Value::Kind::Timestamp:
      case Value::Kind::Time: estimates[kind] = 8; break;
      case Value::Kind::Duration: estimates[kind] = 12; break;
      case Value::Kind::Uuid:
      case Value::Kind::Tombstone: estimates[kind] = 16; break;
      default: estimates[kind] = kVaries; break;
    }
  }
  return estimates;
}();

}  // namespace

// The out-of-line form that nested values recurse through, since a force-inlined function cannot
// expand itself without end.
std::uint64_t estimate_result_value_size(const Value& value) { return value_estimate(value); }

// The partition key counts along with the values, and empty slots add nothing: an 8-byte key, an
// integer and the text "abc" make 8 + 4 + 3 = 15.
std::uint64_t estimate_result_row_size(const ResultRow& row) {
  std::uint64_t estimate = row.partition_key.size();
  for (std::size_t slot = 0; slot < row.values.slot_count(); ++slot) {
    if (const Value* value = row.values.at_slot(slot)) {
      const std::size_t kind = value->payload.index();  // variant_npos when valueless
      // The bound check keeps a valueless payload, whose index is the largest size_t, from reading
      // beyond the table.
      const std::uint8_t fixed = kind < kKindEstimates.size() ? kKindEstimates[kind] : kVaries;
      estimate = saturating_add(estimate, fixed != kVaries ? fixed : value_estimate(*value));
    }
  }
  return estimate;
}

std::uint64_t estimate_result_rows_size(const std::vector<ResultRow>& rows) {
  std::uint64_t total = 0;
  for (const ResultRow& row : rows) total = saturating_add(total, estimate_result_row_size(row));
  return total;
}

Status check_result_limits(const std::vector<ResultRow>& rows, std::uint64_t max_bytes, std::uint64_t max_rows) {
  // Passing false marks the rows as not streamable, so a row-count error does not advise
  // execute_streaming as a way out.
  ResultLimits limits(max_bytes, max_rows, false);
  limits.add(rows);
  return limits.check();
}

void ResultLimits::add(const std::vector<ResultRow>& rows) {
  rows_ += rows.size();
  // Walking all the values is skipped when the byte limit is unbounded; bytes_ then stays as it
  // was.
  if (counts_bytes()) bytes_ = saturating_add(bytes_, estimate_result_rows_size(rows));
}

// For callers that already know the size; the bytes are added without asking counts_bytes().
void ResultLimits::add(std::uint64_t rows, std::uint64_t bytes) {
  rows_ += rows;
  bytes_ = saturating_add(bytes_, bytes);
}

// The estimate saturates at the largest count, which no limit lies beyond:
// an unbounded size needs no estimate.
bool ResultLimits::counts_bytes() const { return max_bytes_ != kMaxEstimate; }

Error too_many_result_rows(std::uint64_t max_rows, bool streamable) {
  // Streaming would hold these rows whole too, so the message says so instead of suggesting it.
  if (!streamable) {
    return Error::query_execution(fmt::format(
        "Result set too large: more than {} rows, the bound query.max_result_rows sets; add a LIMIT or raise "
        "query.max_result_rows (execute_streaming and export_parquet hold the rows of this statement whole as "
        "well)",
        max_rows));
  }
  return Error::query_execution(fmt::format(
      "Result set too large: more than {} rows, the bound query.max_result_rows sets; add a LIMIT, raise "
      "query.max_result_rows, or read the rows as they come with execute_streaming",
      max_rows));
}

Status ResultLimits::check() const {
  // Bytes are judged before rows, so a result over both limits reports its size. Both bounds are
  // inclusive: with a limit of 100, a total of 100 passes and 101 fails. A result without rows is
  // not refused for its bytes.
  if (rows_ > 0 && bytes_ > max_bytes_) return fail(unless_interrupted(Error::result_too_large(max_bytes_, bytes_, rows_)));
  if (rows_ > max_rows_) return fail(unless_interrupted(too_many_result_rows(max_rows_, streamable_)));
  return {};
}

}  // namespace hx::query

// The records every query answer travels in: the result set, its rows and
// its column descriptions, with the guard that bounds a result's size.
//
// A row is a run of values in the slots of a shape (its column names) that
// every row one step builds shares; the rows of one batch share the block
// their slots lie in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "types/cql_type.h"
#include "types/value.h"

namespace hx::query {

// An output column name shared by every row that holds it.
class ColumnName {
 public:
  explicit ColumnName(std::string_view text) : text_(std::make_shared<const std::string>(text)) {}
  std::string_view view() const { return *text_; }
  const std::string& str() const { return *text_; }

 private:
  std::shared_ptr<const std::string> text_;  // never null
};

// The column names that a set of rows holds, each at a fixed slot. One
// step builds one shape and every row it builds shares it, so a row costs
// one vector of values: no node per cell, no copy of a name.
class RowShape {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  RowShape() = default;
  // Names after the first of equal text are not added.
  explicit RowShape(const std::vector<ColumnName>& names);

  std::size_t size() const { return names_.size(); }
  const ColumnName& name(std::size_t slot) const { return names_[slot]; }
  const std::vector<ColumnName>& names() const { return names_; }
  // The slot of `name`, or npos.
  std::size_t slot(std::string_view name) const;
  // The slot of the `occurrence`-th (from 0) name equal to `name`: a
  // result's k-th column of a name is its rows' k-th slot of that name. A
  // shape with fewer of them (SELECT a, a reads one column a) gives the
  // first; npos when it has none.
  std::size_t slot(std::string_view name, std::size_t occurrence) const;
  // The slot of `name`, added at the end when it is not there yet.
  std::size_t add(const ColumnName& name);
  // A new slot for `name` at the end, even when the name is there already:
  // two select items of one name are two columns. slot() finds the first.
  std::size_t append(const ColumnName& name);

 private:
  // Below this many names a scan beats hashing.
  static constexpr std::size_t kIndexedFrom = 12;

  std::vector<ColumnName> names_;
  // Keys view the names' own shared text, which never moves.
  std::unordered_map<std::string_view, std::size_t> index_;
};

using RowShapePtr = std::shared_ptr<const RowShape>;

// The values of one row by column name: a shared shape and one optional
// value per slot. A column the row does not hold has no value in its slot.
// Iteration yields (name, value) for the columns held, in slot order.
//
// A row's slots lie in a block it may share with the other rows of a batch
// (see RowBatch): each row owns its own run of slots, the block is freed
// with the last of them. A copy gets a block of its own.
class RowValues {
 public:
  struct Entry {
    const ColumnName& first;
    const Value& second;
  };
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using reference = Entry;
    struct pointer {
      Entry entry;
      Entry* operator->() { return &entry; }
    };

    iterator() = default;
    Entry operator*() const { return Entry{owner_->shape()->name(slot_), *owner_->slots_[slot_]}; }
    pointer operator->() const { return pointer{**this}; }
    iterator& operator++() {
      slot_ = owner_->next_held(slot_ + 1);
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return slot_ == other.slot_; }
    std::size_t slot() const { return slot_; }

   private:
    friend class RowValues;
    iterator(const RowValues* owner, std::size_t slot) : owner_(owner), slot_(slot) {}
    const RowValues* owner_ = nullptr;
    std::size_t slot_ = 0;
  };
  using const_iterator = iterator;

  RowValues() = default;
  // Every slot of `shape` empty.
  explicit RowValues(RowShapePtr shape);
  RowValues(const RowValues& other);
  RowValues(RowValues&& other) noexcept;
  RowValues& operator=(const RowValues& other);
  RowValues& operator=(RowValues&& other) noexcept;
  ~RowValues() { release(); }

  const RowShapePtr& shape() const;
  std::size_t slot_count() const { return count_; }
  // The value in `slot`, or null when the row holds none there.
  const Value* at_slot(std::size_t slot) const { return slots_[slot] ? &*slots_[slot] : nullptr; }
  Value* at_slot(std::size_t slot) { return slots_[slot] ? &*slots_[slot] : nullptr; }
  // Sets a slot of the row's own shape. A value is moved or copied once,
  // straight into its slot: rows are built a cell at a time.
  void set(std::size_t slot, Value&& value) {
    if (slots_[slot]) {
      *slots_[slot] = std::move(value);
      return;
    }
    slots_[slot].emplace(std::move(value));
    ++held_;
  }
  void set(std::size_t slot, const Value& value);
  // Takes the value out of `slot`, leaving it empty.
  std::optional<Value> take(std::size_t slot);

  // The number of columns the row holds.
  std::size_t size() const { return held_; }
  bool empty() const { return held_ == 0; }
  iterator begin() const { return iterator(this, next_held(0)); }
  iterator end() const { return iterator(this, count_); }
  iterator find(std::string_view name) const;
  const Value* find_value(std::string_view name) const;

  // Sets `name`'s value; a name outside the row's shape extends a copy of
  // the shape for this row alone (rows built one at a time, not a step's).
  void insert_or_assign(const ColumnName& name, Value value);
  void insert_or_assign(std::string_view name, Value value) { insert_or_assign(ColumnName(name), std::move(value)); }
  // Sets `name`'s value only when the row holds none; whether it did.
  bool emplace(std::string_view name, Value value);
  void erase(iterator it);
  std::size_t erase(std::string_view name);
  template <typename Pred>
  std::size_t erase_if(Pred pred) {
    std::size_t removed = 0;
    for (iterator it = begin(); it != end(); ++it) {
      if (pred(*it)) {
        erase(it);
        ++removed;
      }
    }
    return removed;
  }
  void reserve(std::size_t) {}

 private:
  friend class RowBatch;
  // A value or none. A value whose payload has no destructor to run (a
  // number, a date, a UUID) is let go without a call: a row's slots are
  // emptied one by one when it goes, most of them such values.
  class Slot {
   public:
    Slot() noexcept {}  // NOLINT(modernize-use-equals-default): leaves the storage as it is
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { reset(); }

    explicit operator bool() const { return held_; }
    Value& operator*() { return *std::launder(reinterpret_cast<Value*>(storage_)); }
    const Value& operator*() const { return *std::launder(reinterpret_cast<const Value*>(storage_)); }
    template <typename V>
    void emplace(V&& value) {
      new (storage_) Value(std::forward<V>(value));
      held_ = true;
    }
    void reset() {
      if (!held_) return;
      held_ = false;
      Value& value = **this;
      const std::size_t kind = value.payload.index();  // variant_npos when valueless
      if (kind >= 64 || (kTrivialPayloads >> kind & 1u) == 0) value.~Value();
    }

   private:
    // Skipping ~Value is only sound while the payload is all a Value holds.
    static_assert(sizeof(Value) == sizeof(Value::Payload), "a Value member besides its payload needs destroying");
    // Bit i set when the payload's i-th alternative is trivially destroyed.
    static constexpr std::uint64_t kTrivialPayloads = [] {
      static_assert(std::variant_size_v<Value::Payload> <= 64);
      return []<std::size_t... I>(std::index_sequence<I...>) {
        return ((std::uint64_t{std::is_trivially_destructible_v<std::variant_alternative_t<I, Value::Payload>>} << I) |
                ...);
      }(std::make_index_sequence<std::variant_size_v<Value::Payload>>());
    }();

    alignas(Value) unsigned char storage_[sizeof(Value)];
    bool held_ = false;
  };
  // The shape and the slots of a batch's rows (or a row's alone), in one
  // allocation that each row holds a counted reference to.
  struct Block;
  class BlockRef {
   public:
    BlockRef() = default;
    // Takes the block's first reference.
    explicit BlockRef(Block* block) : block_(block) {}
    BlockRef(const BlockRef& other) noexcept;
    BlockRef(BlockRef&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    BlockRef& operator=(BlockRef other) noexcept {
      std::swap(block_, other.block_);
      return *this;
    }
    ~BlockRef() { reset(); }

    void reset() noexcept {
      if (block_ != nullptr) drop();
      block_ = nullptr;
    }
    Block* operator->() const { return block_; }
    explicit operator bool() const { return block_ != nullptr; }

   private:
    void drop() noexcept;
    Block* block_ = nullptr;
  };

  RowValues(BlockRef block, Slot* slots, std::size_t count)
      : block_(std::move(block)), slots_(slots), count_(static_cast<std::uint32_t>(count)) {}
  static BlockRef make_block(RowShapePtr shape, std::size_t slots);
  // Empties the row's slots and lets go of its block.
  void release();

  std::size_t next_held(std::size_t from) const {
    while (from < count_ && !slots_[from]) ++from;
    return from;
  }

  BlockRef block_;
  Slot* slots_ = nullptr;
  // Counts of a row's columns: 32 bits keep a row, and the vector a point
  // read's rows are made in, small.
  std::uint32_t count_ = 0;
  std::uint32_t held_ = 0;
};

// Rows of one shape whose slots share one allocation: a step that builds
// many rows at once (a partition's) pays for one block, not one per row.
class RowBatch {
 public:
  // Room for `rows` rows of `shape`.
  RowBatch(RowShapePtr shape, std::size_t rows);

  // The next row, every slot empty; at most `rows` of them.
  RowValues next();
  // Whether every row has been handed out.
  bool full() const { return used_ == rows_; }

 private:
  RowValues::BlockRef block_;
  std::size_t width_ = 0;
  std::size_t used_ = 0;
  std::size_t rows_ = 0;
};

// The serialised key of a row's partition, held once for all the rows read
// from that partition.
class PartitionKeyRef {
 public:
  PartitionKeyRef() = default;
  PartitionKeyRef(Bytes key)  // NOLINT(google-explicit-constructor): rows are given keys as bytes
      : key_(key.empty() ? nullptr : std::make_shared<const Bytes>(std::move(key))) {}

  const Bytes& bytes() const;
  std::span<const std::uint8_t> span() const { return bytes(); }
  bool empty() const { return key_ == nullptr || key_->empty(); }
  std::size_t size() const { return key_ ? key_->size() : 0; }
  const std::uint8_t* data() const { return key_ ? key_->data() : nullptr; }
  bool operator==(const PartitionKeyRef& other) const { return key_ == other.key_ || bytes() == other.bytes(); }

 private:
  std::shared_ptr<const Bytes> key_;
};

// Write data of one cell, for WRITETIME and TTL.
struct CellMetadata {
  std::int64_t write_timestamp = 0;           // microseconds since the epoch
  std::optional<std::int64_t> expires_at;     // seconds since the epoch; absent without TTL
  // A collection or user type stored cell by cell: each live cell's write
  // time and expiry, in cell order (write_timestamp is then the first's).
  std::optional<std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>> cells;
};

// An optional value kept behind a pointer: rows that never hold one pay a
// pointer for it, not the value's size. Copies are deep.
template <typename T>
class OptionalBox {
 public:
  OptionalBox() = default;
  OptionalBox(const OptionalBox& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  OptionalBox(OptionalBox&&) noexcept = default;
  OptionalBox& operator=(const OptionalBox& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  OptionalBox& operator=(OptionalBox&&) noexcept = default;

  explicit operator bool() const { return ptr_ != nullptr; }
  bool has_value() const { return ptr_ != nullptr; }
  T& emplace() {
    ptr_ = std::make_unique<T>();
    return *ptr_;
  }
  void reset() { ptr_.reset(); }
  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }

 private:
  std::unique_ptr<T> ptr_;
};

// One result row. A column the row does not hold is absent from `values`,
// never a stored Null.
struct ResultRow {
  RowValues values;
  // The serialised partition key of the row's partition; empty for rows the
  // query computes (aggregated and projected rows).
  PartitionKeyRef partition_key;
  // Present only in rows read for a select list holding WRITETIME or TTL.
  OptionalBox<std::unordered_map<std::string, CellMetadata>> cell_metadata;

  // The value under `name`, or null when the row does not hold it.
  const Value* find(std::string_view name) const;
  // The value of the `occurrence`-th (from 0) of its result's columns named
  // `name` (see RowShape::slot), or null.
  const Value* find(std::string_view name, std::size_t occurrence) const;
};

struct ResultColumn {
  std::string name;
  std::optional<std::string> table_name;  // "keyspace.table" when known
  std::optional<CqlType> cql_type;
  std::uint64_t position = 0;
  bool nullable = true;
  ValueKind data_type = ValueKind::Text;
};

// The columns of a result. The results of one plan on one schema share one
// immutable list: a copy shares it, and a change (a JSON answer, columns
// described from the rows) is made to a list of the result's own.
class ResultColumns {
 public:
  using List = std::vector<ResultColumn>;
  using value_type = ResultColumn;
  using const_iterator = List::const_iterator;
  using iterator = const_iterator;

  ResultColumns() = default;
  ResultColumns(List list)  // NOLINT(google-explicit-constructor): results are given lists
      : list_(list.empty() ? nullptr : std::make_shared<List>(std::move(list))), own_(list_ != nullptr) {}
  ResultColumns(std::initializer_list<ResultColumn> list) : ResultColumns(List(list)) {}
  // Shares `list`, which no one changes.
  explicit ResultColumns(std::shared_ptr<const List> list) : list_(std::move(list)) {}

  const List& list() const { return list_ ? *list_ : empty_list(); }
  operator const List&() const { return list(); }  // NOLINT(google-explicit-constructor)
  std::size_t size() const { return list_ ? list_->size() : 0; }
  bool empty() const { return size() == 0; }
  const ResultColumn& operator[](std::size_t i) const { return (*list_)[i]; }
  const ResultColumn& front() const { return list_->front(); }
  const ResultColumn& back() const { return list_->back(); }
  const_iterator begin() const { return list().begin(); }
  const_iterator end() const { return list().end(); }
  // Whether two results hold the very same list.
  bool shares(const ResultColumns& other) const { return list_ != nullptr && list_ == other.list_; }

  // The list to change: copied first unless this result made it and holds it alone.
  List& edit();
  void push_back(ResultColumn column) { edit().push_back(std::move(column)); }
  void clear() { list_.reset(); }

 private:
  static const List& empty_list();

  std::shared_ptr<const List> list_;
  bool own_ = false;  // list_ was made by a result, as a list that may change
};

// How a SELECT reached its data; the codes are stable.
enum class AccessPath : std::uint8_t {
  FallbackNoSchema = 0,
  FallbackKeyNotRestricted = 1,
  FallbackKeyNotEncodable = 2,
  FallbackMetadataScan = 3,
  FallbackReserved4 = 4,
  FallbackReserved5 = 5,
  FullScan = 6,
  PartitionLookup = 7,
  MultiPartitionLookup = 8,
  ClusteringSlice = 9,
  MetadataPartitionLookup = 10,
  StreamingPartitionLookup = 11,
  Unknown = 12,
};

// The name telemetry and results show; none for Unknown.
std::optional<std::string_view> access_path_name(AccessPath path);

struct ResultSet {
  ResultColumns columns;
  std::vector<ResultRow> rows;
  std::uint64_t rows_affected = 0;
  std::uint64_t execution_time_ms = 0;
  std::optional<std::uint64_t> total_rows;
  std::optional<std::string> plan_type;
  std::vector<std::string> access_path_names;
  AccessPath access_path = AccessPath::Unknown;
};

// Takes a SELECT's result rows as the run makes them, a batch at a time, in
// result order, with the result's columns (the batch may be moved from). The
// rows handed over are the first of the result and no part of the returned
// set, which holds those after them; when the run fails, none is part of
// any answer.
using ResultRowSink =
    std::function<void(const std::vector<ResultColumn>& columns, std::vector<ResultRow>& rows)>;

// Byte estimate of one value as a result holds it.
std::uint64_t estimate_result_value_size(const Value& value);
// Byte estimate of a row: its values and its partition key (saturating).
std::uint64_t estimate_result_row_size(const ResultRow& row);
std::uint64_t estimate_result_rows_size(const std::vector<ResultRow>& rows);

// The refusal of a result of more than `max_rows` rows (the setting
// query.max_result_rows): a QueryExecution error naming the setting and the
// ways around it, a LIMIT and, where `streamable` (execute_streaming reads
// the statement's rows as they come), execute_streaming; else it says that a
// stream and an export hold the statement's rows whole as well.
Error too_many_result_rows(std::uint64_t max_rows, bool streamable);

// Fails with ResultTooLarge when the estimated size of the rows exceeds
// `max_bytes`, then with too_many_result_rows when there are more than
// `max_rows` rows. Both limits are inclusive. For the rows of a statement
// no stream reads as they come (a SELECT without a table, a statement of
// the generic path).
Status check_result_limits(const std::vector<ResultRow>& rows, std::uint64_t max_bytes, std::uint64_t max_rows);

// check_result_limits over rows that arrive in batches and are not kept:
// the same answer for all the batches added as for their rows together.
class ResultLimits {
 public:
  // `streamable`: as too_many_result_rows takes it.
  ResultLimits(std::uint64_t max_bytes, std::uint64_t max_rows, bool streamable)
      : max_bytes_(max_bytes), max_rows_(max_rows), streamable_(streamable) {}
  void add(const std::vector<ResultRow>& rows);
  // Rows whose estimate is known already.
  void add(std::uint64_t rows, std::uint64_t bytes);
  // Whether the rows' bytes are counted (a byte limit is set).
  bool counts_bytes() const;
  Status check() const;
  std::uint64_t rows() const { return rows_; }

 private:
  std::uint64_t max_bytes_;
  std::uint64_t max_rows_;
  bool streamable_;
  std::uint64_t rows_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace hx::query

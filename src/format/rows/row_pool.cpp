#include "format/rows/row_pool.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace hx {

namespace {

// Bounds of what one thread keeps. A row wider than these, or a value
// holding more than kMaxKeptValueBytes of its own, is not worth keeping:
// its allocations are few beside its decoding.
constexpr size_t kMaxKeptBytes = 256 * 1024;
constexpr size_t kMaxKeptCells = 64;
constexpr size_t kMaxKeptClustering = 16;
constexpr size_t kMaxKeptValueBytes = 64;
constexpr size_t kMaxKeptLists = 2;
constexpr size_t kMaxKeptListRows = 256;
constexpr size_t kMaxKeptKeys = 4;
constexpr size_t kMaxKeptKeyBytes = 64;

struct KeptRow {
  Row row;
  size_t bytes = 0;
};

struct Pool {
  std::vector<KeptRow> rows;
  size_t bytes = 0;
  std::vector<std::vector<Unfiltered>> lists;
  std::vector<Bytes> keys;
};

// The pool lives until its thread ends. A partition destroyed after that
// (by another thread-local's destructor) is freed as usual: the flag is a
// plain thread-local, readable to the thread's very end.
thread_local Pool* t_pool = nullptr;
thread_local bool t_pool_gone = false;

struct PoolOwner {
  ~PoolOwner() {
    t_pool_gone = true;
    delete t_pool;
    t_pool = nullptr;
  }
};
thread_local PoolOwner t_pool_owner;

Pool* pool() noexcept {
  if (t_pool != nullptr) return t_pool;
  if (t_pool_gone) return nullptr;
  (void)&t_pool_owner;  // registers the owner's destructor for this thread
  t_pool = new Pool;
  return t_pool;
}

template <Value::Kind K>
size_t capacity_of(const Value& v) noexcept {
  return v.get<K>().capacity();
}

// Leaves `v` holding at most kMaxKeptValueBytes of its own (dropping it to
// null otherwise) and returns the bytes it still holds.
size_t trim_value(Value& v) noexcept {
  size_t held = 0;
  switch (v.kind()) {
    case Value::Kind::Text: {
      const size_t capacity = capacity_of<Value::Kind::Text>(v);
      // A short string lives inside the value.
      held = capacity < sizeof(std::string) ? 0 : capacity;
      break;
    }
    case Value::Kind::Blob:
      held = capacity_of<Value::Kind::Blob>(v);
      break;
    case Value::Kind::Varint:
      held = capacity_of<Value::Kind::Varint>(v);
      break;
    case Value::Kind::Inet:
      held = capacity_of<Value::Kind::Inet>(v);
      break;
    case Value::Kind::Decimal:
      held = v.get<Value::Kind::Decimal>().unscaled.capacity();
      break;
    case Value::Kind::Json:
    case Value::Kind::List:
    case Value::Kind::Set:
    case Value::Kind::Map:
    case Value::Kind::Tuple:
    case Value::Kind::Udt:
    case Value::Kind::Frozen:
    case Value::Kind::Tombstone:
      held = SIZE_MAX;
      break;
    default:
      return 0;
  }
  if (held <= kMaxKeptValueBytes) return held;
  v = Value{};
  return 0;
}

size_t trim_bytes(Bytes& b) noexcept {
  if (b.capacity() <= kMaxKeptValueBytes) return b.capacity();
  Bytes().swap(b);
  return 0;
}

// What keeping `row` costs, its values trimmed first; 0 when the row is
// not to be kept.
size_t trim_row(Row& row) noexcept {
  if (row.cells.capacity() > kMaxKeptCells || row.columns.capacity() > kMaxKeptCells ||
      row.clustering.capacity() > kMaxKeptClustering || row.cells.capacity() == 0) {
    return 0;
  }
  size_t bytes = sizeof(KeptRow) + row.cells.capacity() * sizeof(Cell) +
                 row.columns.capacity() * sizeof(ColumnCells) + row.clustering.capacity() * sizeof(Value);
  for (Value& v : row.clustering) bytes += trim_value(v);
  for (Cell& cell : row.cells) {
    bytes += trim_value(cell.value) + trim_value(cell.path) + trim_bytes(cell.raw_value) + trim_bytes(cell.raw_path);
  }
  return bytes;
}

}  // namespace

void keep_partition_buffers(Partition& partition) noexcept {
  if (partition.unfiltereds.empty() && partition.key.capacity() == 0) return;
  Pool* p = pool();
  if (p == nullptr) return;
  for (Unfiltered& u : partition.unfiltereds) {
    if (p->bytes >= kMaxKeptBytes) break;
    Row* row = std::get_if<Row>(&u);
    if (row == nullptr) continue;
    const size_t bytes = trim_row(*row);
    if (bytes == 0 || p->bytes + bytes > kMaxKeptBytes) continue;
    KeptRow& kept = p->rows.emplace_back();
    swap_rows(kept.row, *row);
    kept.bytes = bytes;
    p->bytes += bytes;
  }
  const size_t list_bytes = partition.unfiltereds.capacity() * sizeof(Unfiltered);
  if (p->lists.size() < kMaxKeptLists && list_bytes != 0 &&
      partition.unfiltereds.capacity() <= kMaxKeptListRows && p->bytes + list_bytes <= kMaxKeptBytes) {
    partition.unfiltereds.clear();
    p->lists.push_back(std::move(partition.unfiltereds));
    p->bytes += list_bytes;
  }
  if (p->keys.size() < kMaxKeptKeys && partition.key.capacity() != 0 &&
      partition.key.capacity() <= kMaxKeptKeyBytes) {
    partition.key.clear();
    p->keys.push_back(std::move(partition.key));
  }
}

bool take_kept_row(Row& row) noexcept {
  Pool* p = t_pool;
  if (p == nullptr || p->rows.empty()) return false;
  KeptRow& kept = p->rows.back();
  swap_rows(row, kept.row);
  p->bytes -= kept.bytes;
  p->rows.pop_back();
  return true;
}

std::vector<Unfiltered> take_kept_row_list() noexcept {
  Pool* p = t_pool;
  if (p == nullptr || p->lists.empty()) return {};
  std::vector<Unfiltered> out = std::move(p->lists.back());
  p->lists.pop_back();
  p->bytes -= out.capacity() * sizeof(Unfiltered);
  return out;
}

Bytes take_kept_key() noexcept {
  Pool* p = t_pool;
  if (p == nullptr || p->keys.empty()) return {};
  Bytes out = std::move(p->keys.back());
  p->keys.pop_back();
  return out;
}

Partition::~Partition() { keep_partition_buffers(*this); }

}  // namespace hx

/*
 * Adds up a byte estimate from a base cost, names, values and a fixed charge per operation,
 * saturating instead of wrapping. A nested value is measured in a loop: each value popped from the
 * pending stack adds its own size, then its children are pushed for later turns. The three
 * switches on the kind have to agree on what is a child. Once one part comes out as
 * kUnboundedSize, the sum stays there whatever is added after it.
 */
#include "write/mutation_size.h"

#include <type_traits>
#include <variant>
#include <vector>

#include "types/json_value.h"

namespace hx::write {
namespace {

// Pending values held without allocating; a deeper walk grows the stack.
constexpr std::size_t kInlineStack = 32;

// Holds borrowed pointers, so the measured value must outlive the walk unchanged. Entries with an
// index of 32 or more are in spill_, the others in the array.
class PendingStack {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  void push(const Value* v) {
    if (size_ < kInlineStack) {
      inline_[size_] = v;
    } else {
      spill_.push_back(v);
    }
    ++size_;
  }
  // Needs a non-empty stack, or the unsigned size_ wraps. Lowering size_ first makes it the top
  // entry's index: 33 becomes 32 and reads spill_, 32 becomes 31 and reads the array.
  const Value* pop() {
    --size_;
    if (size_ < kInlineStack) return inline_[size_];
    const Value* v = spill_.back();
    spill_.pop_back();
    return v;
  }

 private:
  const Value* inline_[kInlineStack] = {};
  std::vector<const Value*> spill_;
  std::size_t size_ = 0;
};

std::uint64_t own_size(const Value& v) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::Null:
    case K::Empty: return 0;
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
    case K::Uuid:
    case K::Duration: return 16;
    case K::Text: return v.get<K::Text>().size();
    case K::Blob: return v.get<K::Blob>().size();
    case K::Varint: return v.get<K::Varint>().size();
    case K::Inet: return v.get<K::Inet>().size();
    case K::Decimal: return 4 + v.get<K::Decimal>().unscaled.size();
    // Builds the document's whole text just to take its length.
    case K::Json: return v.get<K::Json>()->dump().size();
    case K::Tombstone: return 24;
    case K::List:
    case K::Set:
    case K::Tuple:
    case K::Map: return 16;
    // Names count even for unset fields: fields ab and cde give 16 + 2 + 3 = 21. Field values are
    // children and are added by the walk.
    case K::Udt: {
      std::uint64_t n = 16;
      for (const UdtField& f : v.get<K::Udt>().fields) n = saturating_add(n, f.name.size());
      return n;
    }
    case K::Frozen: return 8;
  }
  return 0;
}

// Must match the number of pointers push_children pushes, since the walk checks its budget with
// this count first. A new container kind needs a case in both, or default treats it as a leaf.
std::uint64_t child_count(const Value& v) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::List: return v.get<K::List>().size();
    case K::Set: return v.get<K::Set>().size();
    case K::Tuple: return v.get<K::Tuple>().size();
    case K::Map: return 2 * static_cast<std::uint64_t>(v.get<K::Map>().size());
    case K::Udt: {
      std::uint64_t n = 0;
      for (const UdtField& f : v.get<K::Udt>().fields) n += f.value.has_value() ? 1 : 0;
      return n;
    }
    case K::Frozen: return 1;
    default: return 0;
  }
}

void push_children(const Value& v, PendingStack& stack) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::List:
      for (const Value& c : v.get<K::List>()) stack.push(&c);
      break;
    case K::Set:
      for (const Value& c : v.get<K::Set>()) stack.push(&c);
      break;
    case K::Tuple:
      for (const Value& c : v.get<K::Tuple>()) stack.push(&c);
      break;
    case K::Map:
      for (const MapEntry& e : v.get<K::Map>()) {
        stack.push(&e.key);
        stack.push(&e.value);
      }
      break;
    case K::Udt:
      for (const UdtField& f : v.get<K::Udt>().fields) {
        if (f.value) stack.push(&*f.value);
      }
      break;
    // The enumerator's number is the variant index, so Kind and the payload's alternatives must
    // keep the same position for this kind.
    case K::Frozen: stack.push(&*std::get<static_cast<std::size_t>(K::Frozen)>(v.payload)); break;
    default: break;
  }
}

}  // namespace

// A List of three Integer values gives 16 + 3 * 4 = 28, and a Frozen around it 36.
std::uint64_t estimate_value_size(const Value& value) {
  // A value without elements, as most are, needs no walk.
  if (child_count(value) == 0) return own_size(value);
  PendingStack stack;
  stack.push(&value);
  std::uint64_t total = 0;
  std::uint64_t steps = 0;
  while (!stack.empty()) {
    if (steps >= kMaxEstimateSteps) return kUnboundedSize;
    ++steps;
    const Value* v = stack.pop();
    total = saturating_add(total, own_size(*v));
    const std::uint64_t children = child_count(*v);
    if (children == 0) continue;
    // Visited, waiting and new values together must fit the budget. Testing before the push
    // refuses a huge container without storing its pointers: a top-level List of 999,999 elements
    // gives 0 + 1 + 999,999 and passes, one more is refused.
    if (stack.size() + steps + children > kMaxEstimateSteps) return kUnboundedSize;
    push_children(*v, stack);
  }
  return total;
}

// A key column id holding an Integer and a Write of a Boolean to column v give 48 + (2 + 4) + (1 +
// 1 + 8) = 64.
std::uint64_t estimate_mutation_size(const Mutation& m) {
  std::uint64_t total = kMutationBaseSize;
  auto add = [&](std::uint64_t n) { total = saturating_add(total, n); };
  for (const auto& [name, value] : m.partition_key.values) {
    add(name.size());
    add(estimate_value_size(value));
  }
  if (m.clustering_key) {
    for (const auto& [name, value] : m.clustering_key->values) {
      add(name.size());
      add(estimate_value_size(value));
    }
  }
  for (const CellOperation& op : m.operations) {
    std::visit(
        [&](const auto& o) {
          using T = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<T, CellOperation::Write>) {
            add(o.column.size());
            add(estimate_value_size(o.value));
            add(8);
          } else if constexpr (std::is_same_v<T, CellOperation::WriteWithTtl>) {
            add(o.column.size());
            add(estimate_value_size(o.value));
            add(16);
          } else if constexpr (std::is_same_v<T, CellOperation::DeleteColumn>) {
            add(o.column.size());
            add(8);
          } else if constexpr (std::is_same_v<T, CellOperation::DeleteRow>) {
            add(8);
          } else if constexpr (std::is_same_v<T, CellOperation::WriteComplexElement>) {
            add(o.column.size());
            add(o.cell_path.size());
            if (o.value) add(estimate_value_size(*o.value));
            add(16);
          } else {
            // Takes the alternatives not named above; each needs a column member for this to
            // compile.
            add(o.column.size());
            add(16);
          }
        },
        op.op);
  }
  return total;
}

}  // namespace hx::write

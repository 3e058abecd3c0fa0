// Pieces shared by the element and column array builders: the slot rule of
// scalar arrays, validity bitmaps and the null cells. Private to export/.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/type_fwd.h>

#include "base/error.h"
#include "types/cql_type.h"
#include "types/value.h"

namespace hx::exporting::detail {

using ArrayPtr = std::shared_ptr<arrow::Array>;
// One entry per slot of the array being built; null: the slot has no cell.
using Entries = std::span<const Value* const>;

// The memory pool of every buffer an export allocates, the writer's
// included: the C library's allocator. The pool Arrow uses by default
// returns freed pages to the system and faults them back in, zeroed, for the
// next batch; an export allocates and frees the same few megabytes per
// batch, and that churn alone cost a tenth of its time.
arrow::MemoryPool* export_memory_pool();

// The one Null that stands for a missing tuple element or UDT field.
const Value& shared_null();

// Removes one Frozen wrapper (a frozen value inside it keeps its own).
// Inline: it runs once per cell.
inline const Value& unwrap_frozen(const Value& value) {
  if (const auto* inner = value.get_if<Value::Kind::Frozen>()) return **inner;
  return value;
}

// True for a value that exports as a null slot: Null, and the zero-length
// value of a fixed-width type, which the value model may carry as a kind of
// its own after the kinds this code knows (Inet is the last it knows).
inline bool holds_no_value(const Value& value) {
  return value.is_null() || static_cast<int>(value.kind()) > static_cast<int>(Value::Kind::Inet);
}

const CqlType& strip_frozen(const CqlType& type);

// How a scalar array stores its values and which kinds it accepts.
enum class ScalarRule : std::uint8_t {
  Boolean,
  Int8,
  Int16,
  Int32,          // Integer only
  Int32OrDate,    // Integer, or a Date as its day number
  Int64,          // BigInt only
  Int64Counter,   // BigInt or Counter
  Int64Any,       // BigInt, Counter, or a Time as its nanoseconds
  Float32,        // Float32, or Float rounded to nearest
  Float64,        // Float, or Float32 widened
  Text,           // Text only
  Blob,
  Timestamp,
  Date,
  Time,
  Uuid,
  InetText,       // Inet, rendered as text
  DurationText,   // Duration, rendered as text
  Decimal,
  Varint,
};

// Who the array is for, which decides how its messages read: an element of a
// collection (no column named), or a top-level column.
struct MessageContext {
  const std::string* column = nullptr;  // null: an element array
  bool capital = false;                 // "Column '" rather than "column '"
  // For an element array, the top-level column it is part of (null when
  // unknown): named by the message of a value the array cannot hold.
  const std::string* element_of = nullptr;
};

// Builds one scalar array by the slot rule: an absent entry, a Null (after one
// Frozen layer is removed) give null slots; an accepted kind is stored; any
// other kind ends the build with the mismatch message naming `word`.
Result<ArrayPtr> build_scalar_array(ScalarRule rule, std::string_view word, Entries entries, const MessageContext& context);

// A validity bitmap from one flag per slot; null when every slot is valid.
Result<std::shared_ptr<arrow::Buffer>> make_validity(const std::vector<bool>& valid, std::int64_t& null_count);

// An offsets buffer of 32-bit list offsets.
std::shared_ptr<arrow::Buffer> make_offsets(std::vector<std::int32_t> offsets);

// Checks that a list or map array's children still fit 32-bit offsets.
Status check_offset(std::size_t count);

}  // namespace hx::exporting::detail

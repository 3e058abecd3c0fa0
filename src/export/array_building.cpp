/*
 * Turns the cells of one batch into Arrow arrays, either a whole column or the elements of a
 * collection. The rule a caller picks chooses the Arrow type, the builder and a small store
 * lambda; one shared loop then reserves a slot per entry, writes nulls itself and hands other
 * values to that lambda. A lambda answers true for stored, false for a kind it does not take, or
 * an error for a value that does not fit, and the last two end the build without an array. Helpers
 * for validity bitmaps and offsets serve arrays that have children.
 */
#include "export/array_building.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/buffer_builder.h>
#include <arrow/builder.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/decimal.h>
#include <fmt/format.h>

#include "base/big_number_text.h"
#include "export/arrow_types.h"
#include "types/value_text.h"

namespace hx::exporting::detail {
namespace {

using VK = Value::Kind;

// Lets a store lambda return a builder call directly: success becomes the true that build_with
// reads as stored, and a failed status becomes an error, never the false that means a wrong kind.
Result<bool> appended(const arrow::Status& status) {
  if (!status.ok()) return fail(convert_arrow_error(status));
  return true;
}

// With no column the text speaks of an element; otherwise only the first letter depends on the
// context, giving "Column 'a': expected ..." or "column 'a': expected ...".
std::string mismatch_text(std::string_view word, const Value& value, const MessageContext& context) {
  if (context.column == nullptr) return fmt::format("expected {} value in element, got {}", word, debug_value(value));
  return fmt::format("{}olumn '{}': expected {} value, got {}", context.capital ? 'C' : 'c', *context.column, word,
                     debug_value(value));
}

// Characters of a number a message quotes; a longer one is cut there and
// its length given, since a cell may hold thousands of digits.
constexpr std::size_t kMaxQuotedNumber = 64;
// Zeros a quoted decimal is padded with before it is written with an exponent.
constexpr std::int64_t kQuotedDecimalPaddingZeros = 20;

// A text of 64 characters passes whole; one of 100 keeps its first 64 and ends in "... (100
// characters)". The length is taken before the resize, which would otherwise make it always 64.
std::string quoted_number(std::string text) {
  if (text.size() <= kMaxQuotedNumber) return text;
  const std::size_t length = text.size();
  text.resize(kMaxQuotedNumber);
  return fmt::format("{}... ({} characters)", text, length);
}

// A column name as CQL text: bare when it reads the same unquoted, else in
// double quotes.
std::string cql_name(const std::string& name) {
  const auto plain = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z' && std::all_of(name.begin(), name.end(), plain)) return name;
  std::string out = "\"";
  for (const char c : name) {
    // A double quote inside a quoted CQL name is written twice, so a"b becomes "a""b".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// A value the column's Arrow type cannot hold exactly: the problem, the
// value, and the way out, the column's text. The value is sound, the query
// cannot be answered in this file: refused as a value the query cannot
// compute is.
Error unfit_value(const MessageContext& context, std::string_view problem, std::string value) {
  // An element array has no column of its own, so the top-level column it belongs to is named
  // instead. When neither is known there is nothing to put in the CAST, and the message gives only
  // the problem and the value.
  const std::string* column = context.column != nullptr ? context.column : context.element_of;
  if (column == nullptr) {
    return Error::query_execution(fmt::format("{}: value {}", problem, quoted_number(std::move(value))));
  }
  return Error::query_execution(
      fmt::format("Column '{}': {}: value {}{}; export the column as text with CAST({} AS text)", *column, problem,
                  quoted_number(std::move(value)), context.column == nullptr ? " in an element" : "",
                  cql_name(*column)));
}

// Splits the number into the signed high and unsigned low 64 bits that Arrow's constructor takes.
// The shift is done on the unsigned form, so the sign plays no part in it: 2^64 gives high 1 and
// low 0, and -1 gives high -1 and low 2^64 - 1.
arrow::Decimal128 to_arrow_decimal(__int128 v) {
  const auto u = static_cast<unsigned __int128>(v);
  return arrow::Decimal128(static_cast<std::int64_t>(u >> 64), static_cast<std::uint64_t>(u));
}

// True for Arrow's binary and string builders, whose values lie in a data buffer apart from the
// slots. The fixed-size binary builder does not derive from these bases, so it counts as fixed
// width and takes unchecked appends.
template <typename Builder>
constexpr bool kVariableWidth = std::is_base_of_v<arrow::BaseBinaryBuilder<arrow::BinaryType>, Builder> ||
                                std::is_base_of_v<arrow::BaseBinaryBuilder<arrow::StringType>, Builder>;

// Stores one value into a builder that build_with reserved a slot for
// every entry: a fixed-width value goes in unchecked; a variable-width one
// may still grow the data buffer.
template <typename Builder, typename T>
Result<bool> put(Builder& builder, const T& value) {
  if constexpr (kVariableWidth<Builder>) {
    return appended(builder.Append(value));
  } else {
    builder.UnsafeAppend(value);
    return true;
  }
}

// A fixed-width array built straight into its buffers: one store per value
// and no validity bit per slot, the bitmap being made only once a slot is
// null (a column without nulls has none, as Arrow's own arrays do). Offers
// the builder calls build_with makes.
template <typename ArrowType>
class FixedWidthBuilder {
 public:
  using CType = typename ArrowType::c_type;

  FixedWidthBuilder(std::shared_ptr<arrow::DataType> type, arrow::MemoryPool* pool)
      : type_(std::move(type)), pool_(pool) {}

  // Must run once, before the first append: it sets the pointer the appends write through and the
  // capacity the bitmap is sized by. A second call would put a new buffer in place of the values
  // already stored.
  arrow::Status Reserve(std::int64_t slots) {
    ARROW_ASSIGN_OR_RAISE(values_,
                          arrow::AllocateResizableBuffer(slots * static_cast<std::int64_t>(sizeof(CType)), pool_));
    data_ = reinterpret_cast<CType*>(values_->mutable_data());
    capacity_ = slots;
    return arrow::Status::OK();
  }

  // No bounds check here: the caller may append at most as many slots, nulls included, as it
  // reserved. build_with keeps to this by reserving one slot per entry and appending once for
  // each.
  void UnsafeAppend(CType value) { data_[length_++] = value; }

  // A null slot holds zero, as Arrow's builders leave it.
  void UnsafeAppendNull() {
    // The first null makes the bitmap. This method returns nothing, so a failed allocation is only
    // noted, for Finish to report; the slot is not counted, which does no harm because no array
    // comes out any more.
    if (validity_ == nullptr && !StartValidity().ok()) {
      failed_ = true;
      return;
    }
    // StartValidity has set the bits of all reserved slots, so only nulls need to touch the bitmap
    // and UnsafeAppend can leave it alone.
    arrow::bit_util::ClearBit(validity_->mutable_data(), length_);
    data_[length_++] = CType{};
    ++null_count_;
  }

  // Moves both buffers into the array, so the builder is spent afterwards.
  arrow::Status Finish(std::shared_ptr<arrow::Array>* out) {
    if (failed_) return arrow::Status::OutOfMemory("cannot allocate a validity bitmap");
    // Cuts the buffer's size to the slots really filled while keeping its allocation. The bytes
    // beyond that size were never written, so they are zeroed rather than passed on with whatever
    // the allocator left in them.
    ARROW_RETURN_NOT_OK(values_->Resize(length_ * static_cast<std::int64_t>(sizeof(CType)), /*shrink_to_fit=*/false));
    values_->ZeroPadding();
    std::shared_ptr<arrow::Buffer> validity;
    if (validity_ != nullptr) {
      ARROW_RETURN_NOT_OK(validity_->Resize(arrow::bit_util::BytesForBits(length_), /*shrink_to_fit=*/false));
      validity = std::move(validity_);
    }
    *out = arrow::MakeArray(
        arrow::ArrayData::Make(type_, length_, {std::move(validity), std::move(values_)}, null_count_));
    return arrow::Status::OK();
  }

 private:
  // Every slot so far is valid; later ones are set valid too and cleared
  // as nulls come.
  arrow::Status StartValidity() {
    // Sized for the whole reservation, not for the slots filled so far, so that later nulls never
    // have to grow it: 10 reserved slots take 2 bytes.
    ARROW_ASSIGN_OR_RAISE(validity_,
                          arrow::AllocateResizableBuffer(arrow::bit_util::BytesForBits(capacity_), pool_));
    // In Arrow a set bit means a valid slot. Setting them all covers both the values stored before
    // the first null and those still to come.
    std::memset(validity_->mutable_data(), 0xFF, static_cast<std::size_t>(validity_->capacity()));
    return arrow::Status::OK();
  }

  std::shared_ptr<arrow::DataType> type_;
  arrow::MemoryPool* pool_;
  std::shared_ptr<arrow::ResizableBuffer> values_;
  std::shared_ptr<arrow::ResizableBuffer> validity_;
  // Points into values_, and holds only as long as that buffer is not resized; nothing resizes it
  // before Finish.
  CType* data_ = nullptr;
  std::int64_t capacity_ = 0;
  std::int64_t length_ = 0;
  std::int64_t null_count_ = 0;
  bool failed_ = false;
};

using Int8Slots = FixedWidthBuilder<arrow::Int8Type>;
using Int16Slots = FixedWidthBuilder<arrow::Int16Type>;
using Int32Slots = FixedWidthBuilder<arrow::Int32Type>;
using Int64Slots = FixedWidthBuilder<arrow::Int64Type>;
using FloatSlots = FixedWidthBuilder<arrow::FloatType>;
using DoubleSlots = FixedWidthBuilder<arrow::DoubleType>;
using TimestampSlots = FixedWidthBuilder<arrow::TimestampType>;
using Date32Slots = FixedWidthBuilder<arrow::Date32Type>;
using Time64Slots = FixedWidthBuilder<arrow::Time64Type>;

// The bytes of the Text or Blob payloads among `entries`, so that a text or
// binary array's data buffer is sized once rather than grown.
std::int64_t payload_bytes(Entries entries) {
  // Kinds other than Text and Blob add nothing, so for addresses and durations rendered as text
  // the result is 0 and their data buffer grows as the texts are appended. Frozen is removed just
  // as build_with does, or frozen texts would be missed in the sum.
  std::int64_t total = 0;
  for (const Value* entry : entries) {
    if (entry == nullptr) continue;
    const Value& value = unwrap_frozen(*entry);
    if (const auto* text = value.get_if<VK::Text>()) {
      total += static_cast<std::int64_t>(text->size());
    } else if (const auto* blob = value.get_if<VK::Blob>()) {
      total += static_cast<std::int64_t>(blob->size());
    }
  }
  return total;
}

// The slot rule over `entries`, storing accepted values through `store`,
// which returns false for a kind it does not accept. The store is a
// lambda of the column's one rule, so the loop makes no call per cell
// beyond the builder's own.
template <typename Builder, typename Store>
Result<ArrayPtr> build_with(const std::shared_ptr<arrow::DataType>& type, std::string_view word, Entries entries,
                            const MessageContext& context, Store store) {
  Builder builder(type, export_memory_pool());
  // The loop below appends without checks, so the slots must be reserved before it starts.
  if (auto st = builder.Reserve(static_cast<std::int64_t>(entries.size())); !st.ok()) return fail(convert_arrow_error(st));
  if constexpr (kVariableWidth<Builder>) {
    if (auto st = builder.ReserveData(payload_bytes(entries)); !st.ok()) return fail(convert_arrow_error(st));
  }
  for (const Value* entry : entries) {
    if (entry == nullptr) {
      builder.UnsafeAppendNull();
      continue;
    }
    const Value& value = unwrap_frozen(*entry);
    // Tested after the Frozen wrapper is gone, so a frozen Null becomes a null slot too, and
    // before the store, which would refuse it as a wrong kind.
    if (holds_no_value(value)) {
      builder.UnsafeAppendNull();
      continue;
    }
    // An error from the store, such as a number out of range, leaves here with its own message;
    // only a plain false becomes the mismatch message below.
    HX_ASSIGN_OR_RETURN(const bool stored, store(builder, value));
    if (!stored) return fail(kind_mismatch_error(mismatch_text(word, value, context)));
  }
  ArrayPtr out;
  if (auto st = builder.Finish(&out); !st.ok()) return fail(convert_arrow_error(st));
  return out;
}

// A store for one kind whose payload goes into the builder unchanged.
template <VK K>
auto store_exact() {
  return [](auto& builder, const Value& value) -> Result<bool> {
    // The kind is checked before the payload is fetched, as get is asked for exactly this kind.
    if (value.kind() != K) return false;
    return put(builder, value.get<K>());
  };
}

Result<ArrayPtr> build_decimal(std::string_view word, Entries entries, const MessageContext& context) {
  return build_with<arrow::Decimal128Builder>(
      arrow::decimal128(kDecimalPrecision, kDecimalScale), word, entries, context,
      [&](arrow::Decimal128Builder& b, const Value& value) -> Result<bool> {
        if (value.kind() != VK::Decimal) return false;
        const DecimalValue& d = value.get<VK::Decimal>();
        // The array has one scale for all its slots, so each cell's own scale and digits are
        // converted to it. A value that does not fit ends the whole build instead of becoming a
        // null or a rounded number, and its text is made only then.
        auto converted = decimal_to_decimal128(d.scale, d.unscaled);
        if (!converted) {
          std::string text;
          append_decimal_text(text, d.scale, d.unscaled, kQuotedDecimalPaddingZeros);
          return fail(unfit_value(context, converted.error().message(), std::move(text)));
        }
        return put(b, to_arrow_decimal(*converted));
      });
}

Result<ArrayPtr> build_varint(std::string_view word, Entries entries, const MessageContext& context) {
  return build_with<arrow::Decimal128Builder>(
      arrow::decimal128(kDecimalPrecision, 0), word, entries, context,
      [&](arrow::Decimal128Builder& b, const Value& value) -> Result<bool> {
        if (value.kind() != VK::Varint) return false;
        // A varint has no fraction, hence scale 0 and no rescaling: the conversion either gives
        // the same integer or nothing, when it has too many digits.
        const std::optional<__int128> converted = varint_to_decimal128(value.get<VK::Varint>());
        if (!converted) {
          std::string text;
          append_varint_text(text, value.get<VK::Varint>());
          return fail(unfit_value(context, "varint value exceeds Decimal128(38, 0) range", std::move(text)));
        }
        return put(b, to_arrow_decimal(*converted));
      });
}

}  // namespace

arrow::MemoryPool* export_memory_pool() { return arrow::system_memory_pool(); }

const Value& shared_null() {
  // Made on first use and kept until the program ends, so an entry may point at it for as long as
  // it likes.
  static const Value null_value;
  return null_value;
}

// Unlike unwrap_frozen, which takes off one layer of a value, this goes through every nested
// Frozen of a type. The result refers into the argument and must not outlive it; a Frozen without
// arguments is returned as it is.
const CqlType& strip_frozen(const CqlType& type) {
  const CqlType* t = &type;
  while (t->kind == CqlType::Kind::Frozen && !t->args.empty()) t = &t->args[0];
  return *t;
}

// The word serves only the mismatch message; the rule alone decides the Arrow type and the kinds
// accepted.
Result<ArrayPtr> build_scalar_array(ScalarRule rule, std::string_view word, Entries entries,
                                    const MessageContext& context) {
  switch (rule) {
    case ScalarRule::Boolean:
      return build_with<arrow::BooleanBuilder>(arrow::boolean(), word, entries, context, store_exact<VK::Boolean>());
    case ScalarRule::Int8:
      return build_with<Int8Slots>(arrow::int8(), word, entries, context, store_exact<VK::TinyInt>());
    case ScalarRule::Int16:
      return build_with<Int16Slots>(arrow::int16(), word, entries, context, store_exact<VK::SmallInt>());
    case ScalarRule::Int32:
      return build_with<Int32Slots>(arrow::int32(), word, entries, context, store_exact<VK::Integer>());
    case ScalarRule::Int32OrDate:
      return build_with<Int32Slots>(
          arrow::int32(), word, entries, context, [](Int32Slots& b, const Value& v) -> Result<bool> {
            if (v.kind() == VK::Integer) return put(b, v.get<VK::Integer>());
            if (v.kind() == VK::Date) return put(b, v.get<VK::Date>());
            return false;
          });
    case ScalarRule::Int64:
      return build_with<Int64Slots>(arrow::int64(), word, entries, context, store_exact<VK::BigInt>());
    case ScalarRule::Int64Counter:
    case ScalarRule::Int64Any:
      // Both rules share this store and differ in one kind: a Time is taken under Int64Any and is
      // a mismatch under Int64Counter.
      return build_with<Int64Slots>(
          arrow::int64(), word, entries, context, [rule](Int64Slots& b, const Value& v) -> Result<bool> {
            if (v.kind() == VK::BigInt) return put(b, v.get<VK::BigInt>());
            if (v.kind() == VK::Counter) return put(b, v.get<VK::Counter>());
            if (rule == ScalarRule::Int64Any && v.kind() == VK::Time) return put(b, v.get<VK::Time>());
            return false;
          });
    case ScalarRule::Float32:
      return build_with<FloatSlots>(
          arrow::float32(), word, entries, context, [](FloatSlots& b, const Value& v) -> Result<bool> {
            if (v.kind() == VK::Float32) return put(b, v.get<VK::Float32>());
            // The narrowing may lose digits without an error: 16777217 has no exact 32-bit form
            // and is stored as 16777216. The opposite cast, under Float64, is exact.
            if (v.kind() == VK::Float) return put(b, static_cast<float>(v.get<VK::Float>()));
            return false;
          });
    case ScalarRule::Float64:
      return build_with<DoubleSlots>(
          arrow::float64(), word, entries, context, [](DoubleSlots& b, const Value& v) -> Result<bool> {
            if (v.kind() == VK::Float) return put(b, v.get<VK::Float>());
            if (v.kind() == VK::Float32) return put(b, static_cast<double>(v.get<VK::Float32>()));
            return false;
          });
    case ScalarRule::Text:
      return build_with<arrow::StringBuilder>(arrow::utf8(), word, entries, context, store_exact<VK::Text>());
    case ScalarRule::Blob:
      return build_with<arrow::BinaryBuilder>(
          arrow::binary(), word, entries, context, [](arrow::BinaryBuilder& b, const Value& v) -> Result<bool> {
            if (v.kind() != VK::Blob) return false;
            const Bytes& bytes = v.get<VK::Blob>();
            return appended(b.Append(bytes.data(), static_cast<std::int32_t>(bytes.size())));
          });
    case ScalarRule::Timestamp:
      // The payload is stored unchanged, so the unit declared here has to be the one the value
      // already counts in; the same holds for the nanoseconds of Time below.
      return build_with<TimestampSlots>(arrow::timestamp(arrow::TimeUnit::MILLI, "UTC"), word, entries,
                                                 context, store_exact<VK::Timestamp>());
    case ScalarRule::Date:
      return build_with<Date32Slots>(arrow::date32(), word, entries, context, store_exact<VK::Date>());
    case ScalarRule::Time:
      return build_with<Time64Slots>(arrow::time64(arrow::TimeUnit::NANO), word, entries, context,
                                              store_exact<VK::Time>());
    case ScalarRule::Uuid:
      return build_with<arrow::FixedSizeBinaryBuilder>(
          arrow::fixed_size_binary(16), word, entries, context,
          [](arrow::FixedSizeBinaryBuilder& b, const Value& v) -> Result<bool> {
            if (v.kind() != VK::Uuid) return false;
            // Only a pointer is handed over; the builder copies the 16 bytes its type declares
            // during the call.
            return put(b, v.get<VK::Uuid>().data());
          });
    case ScalarRule::InetText:
    case ScalarRule::DurationText: {
      // Settled once, before the loop, so that one lambda serves both rules and still refuses the
      // other's kind.
      const VK accepted = rule == ScalarRule::InetText ? VK::Inet : VK::Duration;
      return build_with<arrow::StringBuilder>(
          arrow::utf8(), word, entries, context, [accepted](arrow::StringBuilder& b, const Value& v) -> Result<bool> {
            if (v.kind() != accepted) return false;
            return appended(b.Append(format_value(v)));
          });
    }
    case ScalarRule::Decimal: return build_decimal(word, entries, context);
    case ScalarRule::Varint: return build_varint(word, entries, context);
  }
  // Every enumerator returns above, so only a number cast to the enum from outside its list gets
  // here.
  return fail(convert_error("unknown scalar rule"));
}

// Counts first, so that a column without nulls, or an empty one, allocates nothing and gets a null
// buffer. The flags true, false, true give a null count of 1 and a first byte of 5, as Arrow puts
// slot 0 in the lowest bit.
Result<std::shared_ptr<arrow::Buffer>> make_validity(const std::vector<bool>& valid, std::int64_t& null_count) {
  null_count = 0;
  for (const bool v : valid) null_count += v ? 0 : 1;
  if (null_count == 0) return std::shared_ptr<arrow::Buffer>();
  arrow::TypedBufferBuilder<bool> bits(export_memory_pool());
  if (auto st = bits.Reserve(static_cast<std::int64_t>(valid.size())); !st.ok()) return fail(convert_arrow_error(st));
  for (const bool v : valid) bits.UnsafeAppend(v);
  std::shared_ptr<arrow::Buffer> out;
  if (auto st = bits.Finish(&out); !st.ok()) return fail(convert_arrow_error(st));
  return out;
}

std::shared_ptr<arrow::Buffer> make_offsets(std::vector<std::int32_t> offsets) {
  // The buffer takes over the vector's storage and keeps it alive, so the offsets are not copied.
  return arrow::Buffer::FromVector(std::move(offsets));
}

Status check_offset(std::size_t count) {
  // Compared at full width, before a caller narrows the count to an offset: 2147483647 items pass
  // and 2147483648 are refused.
  if (count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return fail(convert_error("a list or map array of one batch holds 2^31 or more items"));
  }
  return {};
}

}  // namespace hx::exporting::detail

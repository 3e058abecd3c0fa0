/*
 * Turns the bytes of a list, set, map or tuple into a Value, reading from the front of a span and
 * handing back the unread rest. A list, set or map is first walked in the primary layout; a
 * failure there starts a second walk over the same input in the fallback layout, unless the
 * failure was TooDeep. The walks cut an element out by its announced length and then decode just
 * that slice one level deeper, so a nested value cannot read into its neighbour. Errors carry a
 * position and a ParseCode, and the elements gathered up to then are dropped.
 */
#include "format/values/collections.h"

#include <vector>

#include "format/values/byte_parsing.h"
#include "base/vint.h"

namespace hx {
namespace {

using namespace typed_detail;

constexpr std::uint8_t kPerElementTypeFlag = 0x01;  // primary list flags: each element names its type

// Decodes one element of exactly `bytes` with `decode`, refusing an element
// that leaves any of its bytes unread.
template <typename Decode>
ParseResult<Value> whole_element(ByteSpan bytes, Decode&& decode) {
  auto r = decode(bytes);
  if (!r) return r;
  // An element of 5 bytes whose value takes 4 fails here, with the last byte as the position. In
  // the primary walk this failure also sends the caller on to the fallback layout.
  if (!r->rest.empty()) return parse_fail(r->rest, ParseCode::Verify);
  return r;
}

ParseResult<NativeTypeId> read_type_id(ByteSpan input) {
  if (input.empty()) return parse_fail(input, ParseCode::Eof);
  // Testing the byte before the cast keeps numbers outside the enumeration, such as 0x0A, from
  // reaching the switch in fallback_list or the value parsers.
  if (!is_native_type_id(input[0])) return parse_fail(input, ParseCode::MapRes);
  return Parsed<NativeTypeId>{input.subspan(1), static_cast<NativeTypeId>(input[0])};
}

// [uvint length][bytes], the length bounded by 2^30 and by what remains.
ParseResult<ByteSpan> primary_element_bytes(ByteSpan input) {
  auto len = read_unsigned_vint(input);
  if (!len) return std::unexpected(len.error());
  // Both bounds are tested on the 64-bit value, before it is narrowed to size_t and used to slice
  // the span; first(n) and subspan(n) require n to lie within it.
  if (len->value > static_cast<std::uint64_t>(kMaxLengthPrefix)) return parse_fail(input, ParseCode::TooLarge);
  if (len->value > len->rest.size()) return parse_fail(len->rest, ParseCode::Eof);
  const auto n = static_cast<size_t>(len->value);
  // The rest comes first and the element second. Both are ByteSpan, so swapping them would still
  // compile. With input 02 AA BB CC the rest is CC and the element is AA BB.
  return Parsed<ByteSpan>{len->rest.subspan(n), len->rest.first(n)};
}

// [svint length][bytes]; -1 gives nullopt (a null), other negatives fail.
ParseResult<std::optional<ByteSpan>> fallback_element_bytes(ByteSpan input) {
  auto len = read_signed_vint(input);
  if (!len) return std::unexpected(len.error());
  // Tested before the general negative check, since -1 is the one negative with a meaning. Length
  // 0 passes on to yield an empty span, which the callers decode as a value and do not take for a
  // null.
  if (len->value == -1) return Parsed<std::optional<ByteSpan>>{len->rest, std::nullopt};
  if (len->value < 0) return parse_fail(len->rest, ParseCode::Verify);
  if (static_cast<std::uint64_t>(len->value) > len->rest.size()) return parse_fail(len->rest, ParseCode::Eof);
  const auto n = static_cast<size_t>(len->value);
  return Parsed<std::optional<ByteSpan>>{len->rest.subspan(n), len->rest.first(n)};
}

// The signed count of the fallback forms and the tuple.
ParseResult<std::uint64_t> fallback_count(ByteSpan input, bool collection_cap) {
  auto count = read_signed_vint(input);
  if (!count) return std::unexpected(count.error());
  if (count->value < 0) return parse_fail(input, ParseCode::Verify);
  if (count->value > kMaxLengthPrefix) return parse_fail(input, ParseCode::TooLarge);
  // Lists and maps ask for this cap. A tuple passes false and compares its count with the bytes
  // left instead.
  if (collection_cap && static_cast<std::uint64_t>(count->value) > kMaxCollectionCount) {
    return parse_fail(count->rest, ParseCode::TooLarge);
  }
  return Parsed<std::uint64_t>{count->rest, static_cast<std::uint64_t>(count->value)};
}

ParseResult<Value> primary_list(ByteSpan input, const TypedValueContext& context, int depth) {
  auto count = read_unsigned_vint(input);
  if (!count) return std::unexpected(count.error());
  if (count->value > kMaxCollectionCount) return parse_fail(input, ParseCode::TooLarge);
  // An empty list is its count alone: no flags byte or type id is read, and whatever follows the
  // count stays in the rest.
  if (count->value == 0) return Parsed<Value>{count->rest, Value::list({})};
  ByteSpan rest = count->rest;
  if (rest.empty()) return parse_fail(rest, ParseCode::Eof);
  const bool per_element_type = (rest[0] & kPerElementTypeFlag) != 0;
  rest = rest.subspan(1);
  // Custom is a mere starting value. The shared id, or the element's own id in the loop, replaces
  // it before a decoder sees it.
  NativeTypeId shared_id = NativeTypeId::Custom;
  if (!per_element_type) {
    auto id = read_type_id(rest);
    if (!id) return std::unexpected(id.error());
    shared_id = id->value;
    rest = id->rest;
  }
  std::vector<Value> elements;
  // The count comes from the input, so the bytes left are weighed in as well. An element takes at
  // least its length byte, plus a type id byte when it names its own type.
  elements.reserve(bounded_reserve(count->value, rest.size(), per_element_type ? 2 : 1));
  for (std::uint64_t i = 0; i < count->value; ++i) {
    NativeTypeId id = shared_id;
    if (per_element_type) {
      auto own = read_type_id(rest);
      if (!own) return std::unexpected(own.error());
      id = own->value;
      rest = own->rest;
    }
    auto bytes = primary_element_bytes(rest);
    if (!bytes) return std::unexpected(bytes.error());
    // Moved past the element before decoding, since the decoder sees the slice alone and its own
    // rest says nothing about this level.
    rest = bytes->rest;
    // Length 0 means null here whatever the type, so a decoder never gets an empty slice from a
    // primary list.
    if (bytes->value.empty()) {
      elements.push_back(Value::null());
      continue;
    }
    auto element = whole_element(
        bytes->value, [&](ByteSpan b) { return parse_typed_value(b, id, context, depth + 1); });
    if (!element) return std::unexpected(element.error());
    elements.push_back(std::move(element->value));
  }
  return Parsed<Value>{rest, Value::list(std::move(elements))};
}

// Declared ahead because fallback_list decodes map elements with it.
ParseResult<Value> fallback_map(ByteSpan input, const TypedValueContext& context, int depth);

ParseResult<Value> fallback_list(ByteSpan input, bool as_set, const TypedValueContext& context, int depth) {
  // Nested lists and sets come back here directly, without passing through another parser, so this
  // test is what bounds that recursion.
  if (depth > kMaxValueNesting) return parse_fail(input, ParseCode::TooDeep);
  auto count = fallback_count(input, true);
  if (!count) return std::unexpected(count.error());
  auto make = [as_set](std::vector<Value> v) { return as_set ? Value::set(std::move(v)) : Value::list(std::move(v)); };
  if (count->value == 0) return Parsed<Value>{count->rest, make({})};
  auto id = read_type_id(count->rest);
  if (!id) return std::unexpected(id.error());
  ByteSpan rest = id->rest;
  std::vector<Value> elements;
  elements.reserve(bounded_reserve(count->value, rest.size(), 1));
  for (std::uint64_t i = 0; i < count->value; ++i) {
    auto bytes = fallback_element_bytes(rest);
    if (!bytes) return std::unexpected(bytes.error());
    rest = bytes->rest;
    if (!bytes->value) {
      elements.push_back(Value::null());
      continue;
    }
    auto element = whole_element(*bytes->value, [&](ByteSpan b) -> ParseResult<Value> {
      // Nested collections go straight to their fallback forms: once the outer list is in this
      // layout, an inner one is not tried in the primary layout.
      switch (id->value) {
        case NativeTypeId::List: return fallback_list(b, false, context, depth + 1);
        case NativeTypeId::Set: return fallback_list(b, true, context, depth + 1);
        case NativeTypeId::Map: return fallback_map(b, context, depth + 1);
        default: return parse_simple_value(b, id->value, context, depth + 1);
      }
    });
    if (!element) return std::unexpected(element.error());
    elements.push_back(std::move(element->value));
  }
  return Parsed<Value>{rest, make(std::move(elements))};
}

// [key type id][value type id], then `count` keys and values, each read by
// `read_one(input, id)`.
template <typename ReadOne>
ParseResult<Value> map_entries(ByteSpan input, std::uint64_t count, ReadOne&& read_one) {
  auto key_id = read_type_id(input);
  if (!key_id) return std::unexpected(key_id.error());
  auto value_id = read_type_id(key_id->rest);
  if (!value_id) return std::unexpected(value_id.error());
  ByteSpan rest = value_id->rest;
  std::vector<MapEntry> entries;
  // An entry takes at least two bytes, the lengths of its key and its value.
  entries.reserve(bounded_reserve(count, rest.size(), 2));
  for (std::uint64_t i = 0; i < count; ++i) {
    MapEntry entry;
    // Runs twice, key first, following the order of the bytes. The second turn reads from the rest
    // the first one left, and slot points into entry, which is moved into the vector only after
    // both halves are filled.
    for (auto [id, slot] : {std::pair{key_id->value, &entry.key}, std::pair{value_id->value, &entry.value}}) {
      auto v = read_one(rest, id);
      if (!v) return std::unexpected(v.error());
      rest = v->rest;
      *slot = std::move(v->value);
    }
    entries.push_back(std::move(entry));
  }
  return Parsed<Value>{rest, Value::map(std::move(entries))};
}

ParseResult<Value> primary_map(ByteSpan input, const TypedValueContext& context, int depth) {
  auto count = read_unsigned_vint(input);
  if (!count) return std::unexpected(count.error());
  if (count->value > kMaxCollectionCount) return parse_fail(input, ParseCode::TooLarge);
  if (count->value == 0) return Parsed<Value>{count->rest, Value::map({})};
  return map_entries(count->rest, count->value, [&](ByteSpan in, NativeTypeId id) -> ParseResult<Value> {
    auto bytes = primary_element_bytes(in);
    if (!bytes) return std::unexpected(bytes.error());
    // An empty slice is handed to the decoder here and does not become a null as it does in
    // primary_list.
    auto v = whole_element(bytes->value, [&](ByteSpan b) { return parse_typed_value(b, id, context, depth + 1); });
    if (!v) return std::unexpected(v.error());
    // Reading goes on after the element's slice. The rest inside v belongs to the slice and is
    // empty once whole_element has succeeded.
    return Parsed<Value>{bytes->rest, std::move(v->value)};
  });
}

ParseResult<Value> fallback_map(ByteSpan input, const TypedValueContext& context, int depth) {
  // Reached from fallback_list as well as from parse_map_value, so it tests the depth itself.
  if (depth > kMaxValueNesting) return parse_fail(input, ParseCode::TooDeep);
  auto count = fallback_count(input, true);
  if (!count) return std::unexpected(count.error());
  if (count->value == 0) return Parsed<Value>{count->rest, Value::map({})};
  return map_entries(count->rest, count->value, [&](ByteSpan in, NativeTypeId id) -> ParseResult<Value> {
    auto bytes = fallback_element_bytes(in);
    if (!bytes) return std::unexpected(bytes.error());
    // Keys and values both come through this reader, so a key can be null too.
    if (!bytes->value) return Parsed<Value>{bytes->rest, Value::null()};
    auto v = whole_element(*bytes->value, [&](ByteSpan b) { return parse_simple_value(b, id, context, depth + 1); });
    if (!v) return std::unexpected(v.error());
    return Parsed<Value>{bytes->rest, std::move(v->value)};
  });
}

}  // namespace

ParseResult<Value> parse_list_value(ByteSpan input, bool as_set, const TypedValueContext& context, int depth) {
  auto primary = primary_list(input, context, depth);
  if (primary) {
    // The finished list's elements are moved into a Set with no sorting or search for duplicates
    // at this point; the rest stays as it was.
    if (as_set) primary->value = Value::set(std::move(primary->value.get<Value::Kind::List>()));
    return primary;
  }
  // Too deep is too deep in either layout; retrying would only repeat the walk.
  if (primary.error().code == ParseCode::TooDeep) return primary;
  // Starts again from input, because a partial primary read means nothing in the other layout: a
  // count byte of 06 is 6 as an unsigned vint and 3 as a zigzag signed one. If this walk fails
  // too, its error is the one returned.
  return fallback_list(input, as_set, context, depth);
}

ParseResult<Value> parse_map_value(ByteSpan input, const TypedValueContext& context, int depth) {
  auto primary = primary_map(input, context, depth);
  if (primary || primary.error().code == ParseCode::TooDeep) return primary;
  return fallback_map(input, context, depth);
}

ParseResult<Value> parse_tuple_value(ByteSpan input, const TypedValueContext& context, int depth) {
  auto count = fallback_count(input, false);
  if (!count) return std::unexpected(count.error());
  if (count->value == 0) return Parsed<Value>{count->rest, Value::tuple({})};
  ByteSpan rest = count->rest;
  // Each element needs its type id byte and a 4-byte length.
  if (count->value > rest.size()) return parse_fail(rest.last(0), ParseCode::Eof);
  std::vector<NativeTypeId> ids;
  // The count was just bounded by the bytes left and an id takes one byte, so reserving it in full
  // cannot outgrow the input.
  ids.reserve(static_cast<size_t>(count->value));
  for (std::uint64_t i = 0; i < count->value; ++i) {
    auto id = read_type_id(rest);
    if (!id) return std::unexpected(id.error());
    ids.push_back(id->value);
    rest = id->rest;
  }
  std::vector<Value> elements;
  elements.reserve(bounded_reserve(count->value, rest.size(), 4));
  // The ids all stand before the first element, which is why they are collected first. A 4-byte
  // Int and a null Text take 15 bytes: count 04, ids 09 0D, length 00 00 00 04 with its 4 bytes,
  // then FF FF FF FF.
  for (const NativeTypeId id : ids) {
    auto len = read_i32_length(rest);
    if (!len) return std::unexpected(len.error());
    rest = len->rest;
    if (len->value == -1) {
      elements.push_back(Value::null());
      continue;
    }
    // A length below -1 gives the same Eof as one past the end, where fallback_element_bytes
    // answers Verify.
    if (len->value < 0 || static_cast<size_t>(len->value) > rest.size()) return parse_fail(rest, ParseCode::Eof);
    const auto n = static_cast<size_t>(len->value);
    auto v = whole_element(rest.first(n), [&](ByteSpan b) { return parse_simple_value(b, id, context, depth + 1); });
    if (!v) return std::unexpected(v.error());
    elements.push_back(std::move(v->value));
    rest = rest.subspan(n);
  }
  return Parsed<Value>{rest, Value::tuple(std::move(elements))};
}

}  // namespace hx

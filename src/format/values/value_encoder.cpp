/*
 * Turns Values into the bytes Cassandra stores for a CQL type, and orders values of one type. The
 * entry points at the end that encode or order each build an Encoder and start it at depth 0. Its
 * append dispatches on the type and recurses through the composite writers, while compare
 * dispatches on the kind of the values. The two lean on each other: sets and maps are sorted and
 * deduplicated through compare before they are written, and compare falls back to encoded bytes
 * for kinds with no order of their own. The caller's context supplies the keyspace and registry
 * that resolve user types by name.
 */
#include "format/values/value_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <numeric>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "format/values/vector_shape.h"
#include "types/udt_registry.h"
#include "types/value_order.h"
#include "types/value_text.h"

namespace hx {
namespace {

using K = CqlType::Kind;
using VK = Value::Kind;

// A date is written as an unsigned day count with the epoch at 2^31: day 0 becomes 80 00 00 00 and
// day -1 becomes 7F FF FF FF. The uint32_t addition wraps, so unsigned order matches day order.
constexpr std::uint32_t kEncodedDateEpochDay = 1u << 31;
// The same bound as kMaxDecodeNesting in value_decoder.h; raising only this one would let append
// write values nested deeper than that.
constexpr int kMaxNesting = 32;

// Strips nested wrappers, so frozen<frozen<list<int>>> yields the list type. The result points
// into the argument, which must outlive it. A Frozen without exactly one argument comes back as it
// is.
const CqlType& unfrozen_type(const CqlType& type) {
  const CqlType* t = &type;
  while (t->kind == K::Frozen && t->args.size() == 1) t = &t->args[0];
  return *t;
}

// Values can carry Frozen wrappers whether or not the declared type does, so append and compare
// strip both sides before they match kinds. The result refers into the argument.
const Value& unwrapped(const Value& value) {
  const Value* v = &value;
  while (v->kind() == VK::Frozen) v = &*v->get<VK::Frozen>();
  return *v;
}

Error mismatch(std::string_view what, const CqlType& type, const Value& value) {
  return Error::invalid_input(fmt::format("{}{}a {} value cannot be written as {}", what, what.empty() ? "" : ": ",
                                          value_type_name(value.kind()), cql_type_debug(type)));
}

// names[i] belongs to types[i], in definition order; append_udt and compare walk both with one
// index.
struct UserType {
  std::vector<std::string> names;
  std::vector<CqlType> types;
};

// The declared fields of a user type, inline or from the registry.
Result<UserType> user_type_of(const CqlType& type, const ValueDecodeContext& context, std::string_view what) {
  // An inline type carries its own fields, so it needs no registry.
  if (type.kind == K::Udt) return UserType{type.field_names, type.args};
  const std::string_view name = type.name;
  if (context.udts != nullptr) {
    auto resolved = context.udts->resolve_user_types(type, context.keyspace);
    // A failed lookup and a result that is still not a full user type both end in the schema error
    // below.
    if (resolved && resolved->kind == K::Udt) return UserType{resolved->field_names, resolved->args};
  }
  return fail(Error::schema(fmt::format("{}{}user type '{}' is not defined in keyspace '{}'", what,
                                        what.empty() ? "" : ": ", name, context.keyspace)));
}

// A Custom name counts as a user type only when the registry has it in the context's keyspace;
// otherwise append goes on to try it as a vector and then as raw bytes. A UdtName counts even when
// undefined, so that append_udt reports the missing definition.
bool is_user_type(const CqlType& type, const ValueDecodeContext& context) {
  if (type.kind == K::Udt || type.kind == K::UdtName) return true;
  if (type.kind != K::Custom) return false;
  return context.udts != nullptr && context.udts->lookup_udt(context.keyspace, type.name) != nullptr;
}

// Most significant byte first: the int 258 (0x00000102) is shifted right by 24, 16, 8 and 0 and
// gives 00 00 01 02.
template <typename T>
void put_be(ByteWriter& out, T v) {
  using U = std::make_unsigned_t<T>;
  // The unsigned form keeps the two's complement pattern of negative numbers: a smallint of -2
  // gives FF FE.
  const auto u = static_cast<U>(v);
  // One append of the whole word: a byte at a time costs a capacity check each.
  std::array<std::uint8_t, sizeof(T)> bytes;
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(u >> ((sizeof(T) - 1 - i) * 8));
  out.bytes(bytes);
}

// Holds the context by reference and the label as a view, so both must outlive the encoder. No
// member changes after construction, which lets a write call compare, and compare call append,
// midway.
class Encoder {
 public:
  Encoder(const ValueDecodeContext& context, std::string_view what, ShortTuples short_tuples = ShortTuples::AsGiven)
      : context_(context), what_(what), short_tuples_(short_tuples) {}

  // Writes the bare value with no length of its own; whoever embeds it adds the prefix. On an
  // error, out may already hold part of the value, because collections write their count before
  // their elements.
  Status append(const CqlType& declared, const Value& value, ByteWriter& out, int depth) {
    if (depth > kMaxNesting) {
      return fail(Error::invalid_input(fmt::format("{}: value nests deeper than {} levels", what_, kMaxNesting)));
    }
    const CqlType& type = unfrozen_type(declared);
    const Value& v = unwrapped(value);
    // Empty writes zero bytes before any kind check, whatever the type. Inside a collection it
    // becomes an element of length 0, which is distinct from a null's -1.
    if (v.kind() == VK::Empty) return {};
    switch (type.kind) {
      case K::Boolean:
        if (v.kind() != VK::Boolean) break;
        out.u8(v.get<VK::Boolean>() ? 1 : 0);
        return {};
      case K::TinyInt:
        if (v.kind() != VK::TinyInt) break;
        put_be(out, v.get<VK::TinyInt>());
        return {};
      case K::SmallInt:
        if (v.kind() != VK::SmallInt) break;
        put_be(out, v.get<VK::SmallInt>());
        return {};
      case K::Int:
        if (v.kind() != VK::Integer) break;
        put_be(out, v.get<VK::Integer>());
        return {};
      case K::BigInt:
        if (v.kind() != VK::BigInt) break;
        put_be(out, v.get<VK::BigInt>());
        return {};
      case K::Counter:
        return fail(Error::invalid_input(
            fmt::format("{}{}counter cells are not written: a counter holds shards a value does not carry", what_,
                        what_.empty() ? "" : ": ")));
      // The value kinds are named differently from the CQL types: a CQL float is VK::Float32, and
      // a CQL double is VK::Float. The bit_cast keeps the exact bits, including NaN payloads and
      // the sign of -0.0.
      case K::Float:
        if (v.kind() != VK::Float32) break;
        put_be(out, std::bit_cast<std::uint32_t>(v.get<VK::Float32>()));
        return {};
      case K::Double:
        if (v.kind() != VK::Float) break;
        put_be(out, std::bit_cast<std::uint64_t>(v.get<VK::Float>()));
        return {};
      case K::Timestamp:
        if (v.kind() != VK::Timestamp) break;
        put_be(out, v.get<VK::Timestamp>());
        return {};
      case K::Date:
        if (v.kind() != VK::Date) break;
        put_be(out, static_cast<std::uint32_t>(v.get<VK::Date>()) + kEncodedDateEpochDay);
        return {};
      case K::Time:
        if (v.kind() != VK::Time) break;
        put_be(out, v.get<VK::Time>());
        return {};
      case K::Uuid:
      case K::TimeUuid:
        if (v.kind() != VK::Uuid) break;
        out.bytes(v.get<VK::Uuid>());
        return {};
      // The scale comes first and the unscaled bytes run to the end of the value, with no length
      // between them.
      case K::Decimal:
        if (v.kind() != VK::Decimal) break;
        put_be(out, v.get<VK::Decimal>().scale);
        out.bytes(v.get<VK::Decimal>().unscaled);
        return {};
      case K::Varint:
        if (v.kind() != VK::Varint) break;
        out.bytes(v.get<VK::Varint>());
        return {};
      case K::Inet:
        if (v.kind() != VK::Inet) break;
        // The length is all that tells an IPv4 address from an IPv6 one in the written value, so
        // no other size may pass.
        if (v.get<VK::Inet>().size() != 4 && v.get<VK::Inet>().size() != 16) {
          return fail(Error::invalid_input(fmt::format("{}: an address has 4 or 16 bytes, not {}", what_,
                                                       v.get<VK::Inet>().size())));
        }
        out.bytes(v.get<VK::Inet>());
        return {};
      case K::Duration: {
        if (v.kind() != VK::Duration) break;
        const DurationValue& d = v.get<VK::Duration>();
        out.signed_vint(d.months);
        out.signed_vint(d.days);
        out.signed_vint(d.nanos);
        return {};
      }
      case K::Text:
      case K::Ascii:
      case K::Varchar:
        if (v.kind() != VK::Text) break;
        out.text(v.get<VK::Text>());
        return {};
      case K::Blob:
        if (v.kind() != VK::Blob) break;
        out.bytes(v.get<VK::Blob>());
        return {};
      case K::List:
        if (v.kind() != VK::List || type.args.size() != 1) break;
        return append_elements(type.args[0], v.get<VK::List>(), out, depth);
      case K::Set:
        // A List value is accepted for a set type because append_set sorts and deduplicates its
        // input either way.
        if ((v.kind() != VK::Set && v.kind() != VK::List) || type.args.size() != 1) break;
        return append_set(type.args[0], v.kind() == VK::Set ? v.get<VK::Set>() : v.get<VK::List>(), out, depth);
      case K::Map:
        if (v.kind() != VK::Map || type.args.size() != 2) break;
        return append_map(type.args[0], type.args[1], v.get<VK::Map>(), out, depth);
      case K::Tuple:
        if (v.kind() != VK::Tuple) break;
        return append_tuple(type, v.get<VK::Tuple>(), out, depth);
      case K::Udt:
        if (v.kind() != VK::Udt) break;
        return append_udt(type, v.get<VK::Udt>(), out, depth);
      case K::UdtName:
      case K::Custom: {
        // The user type test must come before the vector test, since a Custom type may name
        // either.
        if (is_user_type(type, context_)) {
          if (v.kind() != VK::Udt) break;
          return append_udt(type, v.get<VK::Udt>(), out, depth);
        }
        HX_ASSIGN_OR_RETURN(const auto vector, vector_shape(type));
        if (vector) {
          if (v.kind() != VK::List) break;
          return append_vector(*vector, v.get<VK::List>(), out, depth);
        }
        // Only Custom types that are neither a known user type nor a vector get here. Their layout
        // is not interpreted, so the value has to be a blob, which is copied as it stands.
        if (v.kind() != VK::Blob) break;
        out.bytes(v.get<VK::Blob>());
        return {};
      }
      case K::Frozen: break;
    }
    // Each break above lands here, for a wrong value kind or a wrong number of type arguments. A
    // null does too, as it has no bytes of its own; places that allow null write a length of -1
    // instead of calling append.
    return fail(mismatch(what_, declared, value));
  }

  // Negative, zero or positive, as a sorts before, with or after b. Sorting and duplicate removal
  // both rest on it, so values that give 0 count as the same set element or map key.
  int compare(const CqlType& declared, const Value& a_in, const Value& b_in, int depth) {
    const CqlType& type = unfrozen_type(declared);
    const Value& a = unwrapped(a_in);
    const Value& b = unwrapped(b_in);
    const bool ea = a.kind() == VK::Empty || a.is_null();
    const bool eb = b.kind() == VK::Empty || b.is_null();
    // Null and Empty are equal to each other and sort before every other value.
    if (ea || eb) return ea == eb ? 0 : (ea ? -1 : 1);
    // Values of different kinds still get a fixed order, by kind, so the switch below can read
    // both sides with the same accessor.
    if (a.kind() != b.kind()) return a.kind() < b.kind() ? -1 : 1;
    // There is no way to return an error from here, so values past the bound count as equal;
    // append is what refuses them.
    if (depth > kMaxNesting) return 0;
    auto three = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    auto bytes = [](std::span<const std::uint8_t> x, std::span<const std::uint8_t> y) {
      // Bytes compare as unsigned, and a prefix sorts first: 61 comes before 61 00, and 7F before
      // 80.
      const auto c = std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    };
    // The values' kind picks the rule. The type matters only for what the kind cannot tell:
    // time-based against plain UUIDs, and the types of nested elements and fields.
    switch (a.kind()) {
      case VK::Boolean: return three(a.get<VK::Boolean>(), b.get<VK::Boolean>());
      case VK::Integer: return three(a.get<VK::Integer>(), b.get<VK::Integer>());
      case VK::BigInt: return three(a.get<VK::BigInt>(), b.get<VK::BigInt>());
      case VK::Counter: return three(a.get<VK::Counter>(), b.get<VK::Counter>());
      case VK::TinyInt: return three(a.get<VK::TinyInt>(), b.get<VK::TinyInt>());
      case VK::SmallInt: return three(a.get<VK::SmallInt>(), b.get<VK::SmallInt>());
      case VK::Timestamp: return three(a.get<VK::Timestamp>(), b.get<VK::Timestamp>());
      case VK::Time: return three(a.get<VK::Time>(), b.get<VK::Time>());
      case VK::Date:
        return three(static_cast<std::uint32_t>(a.get<VK::Date>()) + kEncodedDateEpochDay,
                     static_cast<std::uint32_t>(b.get<VK::Date>()) + kEncodedDateEpochDay);
      // NaN is neither less nor greater under <, so three would call it equal to every number and
      // break the ordering that stable_sort needs.
      case VK::Float: return compare_floats_total(a.get<VK::Float>(), b.get<VK::Float>());
      case VK::Float32: return compare_floats_total(a.get<VK::Float32>(), b.get<VK::Float32>());
      case VK::Text: {
        const std::string& x = a.get<VK::Text>();
        const std::string& y = b.get<VK::Text>();
        // Viewed as unsigned bytes because plain char may be signed, which would put non-ASCII
        // text before ASCII.
        return bytes({reinterpret_cast<const std::uint8_t*>(x.data()), x.size()},
                     {reinterpret_cast<const std::uint8_t*>(y.data()), y.size()});
      }
      case VK::Blob: return bytes(a.get<VK::Blob>(), b.get<VK::Blob>());
      case VK::Inet: return bytes(a.get<VK::Inet>(), b.get<VK::Inet>());
      case VK::Uuid:
        return type.kind == K::TimeUuid ? compare_timeuuids(a.get<VK::Uuid>(), b.get<VK::Uuid>())
                                        : compare_uuids(a.get<VK::Uuid>(), b.get<VK::Uuid>());
      case VK::Varint: return compare_varints(a.get<VK::Varint>(), b.get<VK::Varint>());
      case VK::Decimal: return compare_decimals(a.get<VK::Decimal>(), b.get<VK::Decimal>());
      case VK::List:
      case VK::Set: {
        const auto& x = a.kind() == VK::List ? a.get<VK::List>() : a.get<VK::Set>();
        const auto& y = b.kind() == VK::List ? b.get<VK::List>() : b.get<VK::Set>();
        const CqlType element = type.args.empty() ? CqlType{} : type.args[0];
        // The first differing element decides; if one list is a prefix of the other, the shorter
        // sorts first. So [1, 9] precedes [2], and [1] precedes [1, 9].
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
          if (const int c = compare(element, x[i], y[i], depth + 1); c != 0) return c;
        }
        return three(x.size(), y.size());
      }
      case VK::Map: {
        const auto& x = a.get<VK::Map>();
        const auto& y = b.get<VK::Map>();
        const CqlType key = type.args.size() == 2 ? type.args[0] : CqlType{};
        const CqlType val = type.args.size() == 2 ? type.args[1] : CqlType{};
        // Entries are paired by position, not looked up by key, so the result depends on the order
        // in which the maps hold them.
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
          if (const int c = compare(key, x[i].key, y[i].key, depth + 1); c != 0) return c;
          if (const int c = compare(val, x[i].value, y[i].value, depth + 1); c != 0) return c;
        }
        return three(x.size(), y.size());
      }
      case VK::Tuple: {
        const auto& x = a.get<VK::Tuple>();
        const auto& y = b.get<VK::Tuple>();
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
          const CqlType element = i < type.args.size() ? type.args[i] : CqlType{};
          if (const int c = compare(element, x[i], y[i], depth + 1); c != 0) return c;
        }
        // A tuple that stops early equals one whose further elements are
        // all null, and orders before any other, as TupleType compares them.
        auto all_null_from = [](const std::vector<Value>& t, size_t from) {
          return std::all_of(t.begin() + static_cast<std::ptrdiff_t>(from), t.end(),
                             [](const Value& e) { return e.is_null(); });
        };
        // With equal leading elements, (1) against (1, null) gives 0, while (1) against (1, 5)
        // gives -1.
        if (x.size() < y.size()) return all_null_from(y, x.size()) ? 0 : -1;
        if (y.size() < x.size()) return all_null_from(x, y.size()) ? 0 : 1;
        return 0;
      }
      case VK::Udt: {
        auto fields = user_type_of(type, context_, what_);
        if (!fields) return 0;
        const UdtValue& x = a.get<VK::Udt>();
        const UdtValue& y = b.get<VK::Udt>();
        // Fields are taken in definition order, so the order in which each value lists them has no
        // effect.
        for (size_t i = 0; i < fields->names.size(); ++i) {
          const Value* fx = field_value(x, fields->names[i]);
          const Value* fy = field_value(y, fields->names[i]);
          if (fx == nullptr || fy == nullptr) {
            // At least one pointer is null here, so they differ only when exactly one field has a
            // value; the side without it sorts first. Two absent fields are equal and the next
            // field decides.
            if (fx != fy) return fx == nullptr ? -1 : 1;
            continue;
          }
          if (const int c = compare(fields->types[i], *fx, *fy, depth + 1); c != 0) return c;
        }
        return 0;
      }
      default: {
        // Durations and anything else without an order of its own: by bytes.
        ByteWriter x;
        ByteWriter y;
        // Values that cannot be encoded count as equal, as no error can be returned.
        if (!append(type, a, x, depth) || !append(type, b, y, depth)) return 0;
        return bytes(x.view(), y.view());
      }
    }
  }

 private:
  // A field that is missing, has no value or holds a null, frozen or not, gives nullptr, so
  // callers treat these cases alike. Otherwise the pointer refers into udt.
  static const Value* field_value(const UdtValue& udt, std::string_view name) {
    for (const UdtField& f : udt.fields) {
      if (f.name == name) return f.value && !f.value->is_null_unwrapped() ? &*f.value : nullptr;
    }
    return nullptr;
  }

  // Writes an i32 length and then the value: the int 7 becomes 00 00 00 04 00 00 00 07. Null is
  // refused here; optional_element handles it for tuples and user types, whose elements may be
  // null.
  Status length_prefixed(const CqlType& type, const Value& v, ByteWriter& out, int depth) {
    if (v.is_null()) {
      return fail(Error::invalid_input(
          fmt::format("{}{}collection elements cannot be null", what_, what_.empty() ? "" : ": ")));
    }
    // The length goes in front but is known only after encoding, so the element is built in a
    // writer of its own.
    ByteWriter element;
    HX_TRY(append(type, v, element, depth + 1));
    // The length field is a signed 32-bit number whose -1 means null, so a larger size would turn
    // negative.
    if (element.size() > static_cast<size_t>(std::numeric_limits<std::int32_t>::max())) {
      return fail(Error::invalid_input(fmt::format("{}: an element of {} bytes is too long", what_, element.size())));
    }
    out.i32_be(static_cast<std::int32_t>(element.size()));
    out.bytes(element.view());
    return {};
  }

  Status append_elements(const CqlType& element, const std::vector<Value>& values, ByteWriter& out, int depth) {
    out.i32_be(static_cast<std::int32_t>(values.size()));
    for (const Value& v : values) HX_TRY(length_prefixed(element, v, out, depth));
    return {};
  }

  Status append_set(const CqlType& element, const std::vector<Value>& values, ByteWriter& out, int depth) {
    const std::vector<size_t> kept = set_order(element, values, depth);
    // The count is taken after duplicates are dropped, so it matches the elements that follow.
    out.i32_be(static_cast<std::int32_t>(kept.size()));
    for (size_t i : kept) HX_TRY(length_prefixed(element, values[i], out, depth));
    return {};
  }

  Status append_map(const CqlType& key, const CqlType& value, const std::vector<MapEntry>& entries, ByteWriter& out,
                    int depth) {
    HX_ASSIGN_OR_RETURN(const auto kept, map_order(key, value, entries, depth));
    out.i32_be(static_cast<std::int32_t>(kept.size()));
    // k and v index entries separately, because a repeated key may keep its first key but a later
    // entry's value.
    for (const auto& [k, v] : kept) {
      HX_TRY(length_prefixed(key, entries[k].key, out, depth));
      HX_TRY(length_prefixed(value, entries[v].value, out, depth));
    }
    return {};
  }

 public:
  // The elements in the element order; of equal elements the first stays.
  std::vector<size_t> set_order(const CqlType& element, std::span<const Value> values, int depth) {
    std::vector<size_t> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorting indices leaves the values uncopied, and stability keeps equal elements in input
    // order. For [3, 1, 3] the order is 1, 0, 2 and the result is 1, 0.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return compare(element, values[x], values[y], depth + 1) < 0; });
    std::vector<size_t> kept;
    for (size_t i : order) {
      // Equal elements are adjacent after the sort, so checking the last kept one is enough.
      if (!kept.empty() && compare(element, values[kept.back()], values[i], depth + 1) == 0) continue;
      kept.push_back(i);
    }
    return kept;
  }

  // The entries in the key order; of equal keys the first stays, with the
  // greatest of their values by its serialised bytes (the first of equal
  // ones).
  Result<std::vector<MapLiteralEntry>> map_order(const CqlType& key, const CqlType& value,
                                                 std::span<const MapEntry> entries, int depth) {
    std::vector<size_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
      return compare(key, entries[x].key, entries[y].key, depth + 1) < 0;
    });
    std::vector<MapLiteralEntry> kept;
    std::optional<Bytes> kept_value;  // the serialised value of kept.back(), once a repeat needs it
    for (size_t i : order) {
      if (kept.empty() || compare(key, entries[kept.back().key].key, entries[i].key, depth + 1) != 0) {
        // Key and value start out as the same entry; only the value index may move later. For {2:
        // 'a', 1: 'x', 2: 'b'} the result is {1, 1} and then {0, 2}, since 62 is greater than 61.
        kept.push_back({i, i});
        // The cached bytes belong to the previous key and must not be compared with values of this
        // one.
        kept_value.reset();
        continue;
      }
      // Values are serialised only when a key repeats, so a map with distinct keys pays nothing
      // for this and cannot fail here on a value.
      if (!kept_value) {
        HX_ASSIGN_OR_RETURN(kept_value, serialised(value, entries[kept.back().value].value, depth));
      }
      HX_ASSIGN_OR_RETURN(Bytes candidate, serialised(value, entries[i].value, depth));
      // Strictly less, so a later value with the same bytes does not replace the earlier one.
      if (std::lexicographical_compare(kept_value->begin(), kept_value->end(), candidate.begin(), candidate.end())) {
        kept.back().value = i;
        kept_value = std::move(candidate);
      }
    }
    return kept;
  }

 private:
  Result<Bytes> serialised(const CqlType& type, const Value& v, int depth) {
    ByteWriter out;
    HX_TRY(append(type, v, out, depth + 1));
    return out.take();
  }

  Status optional_element(const CqlType& type, const Value* v, ByteWriter& out, int depth) {
    // A frozen null (what an older log may hold for a null field) is null too.
    if (v == nullptr || v->is_null_unwrapped()) {
      out.i32_be(-1);
      return {};
    }
    return length_prefixed(type, *v, out, depth);
  }

  Status append_tuple(const CqlType& type, const std::vector<Value>& values, ByteWriter& out, int depth) {
    if (values.size() > type.args.size()) {
      return fail(Error::invalid_input(fmt::format("{}{}a tuple of {} elements cannot be written as {}", what_,
                                                   what_.empty() ? "" : ": ", values.size(), cql_type_debug(type))));
    }
    // AsGiven stops after the elements the value has; otherwise the missing ones are written as
    // nulls. For tuple<int, int, int>, the value (1, 2) takes 16 bytes as given and 20 when padded
    // with one FF FF FF FF. Nested tuples follow the same setting.
    const size_t written = short_tuples_ == ShortTuples::AsGiven ? values.size() : type.args.size();
    for (size_t i = 0; i < written; ++i) {
      HX_TRY(optional_element(type.args[i], i < values.size() ? &values[i] : nullptr, out, depth));
    }
    return {};
  }

  Status append_udt(const CqlType& type, const UdtValue& udt, ByteWriter& out, int depth) {
    HX_ASSIGN_OR_RETURN(const UserType fields, user_type_of(type, context_, what_));
    // Names are checked before anything is written. The loop below looks up only declared fields,
    // so without this check an unknown field would be dropped silently.
    for (const UdtField& f : udt.fields) {
      if (std::find(fields.names.begin(), fields.names.end(), f.name) == fields.names.end()) {
        return fail(Error::invalid_input(fmt::format("{}{}'{}' is not a field of user type {}", what_,
                                                     what_.empty() ? "" : ": ", f.name, cql_type_debug(type))));
      }
    }
    // Every declared field is written, in definition order, with -1 for those the value lacks.
    // Fields carry no names in the bytes, so their position alone identifies them.
    for (size_t i = 0; i < fields.names.size(); ++i) {
      HX_TRY(optional_element(fields.types[i], field_value(udt, fields.names[i]), out, depth));
    }
    return {};
  }

  Status append_vector(const VectorShape& shape, const std::vector<Value>& values, ByteWriter& out, int depth) {
    // No count is written for a vector, so the number of elements has to match the type exactly.
    if (values.size() != shape.dimension) {
      return fail(Error::invalid_input(fmt::format("{}{}a vector of {} elements needs {}, got {}", what_,
                                                   what_.empty() ? "" : ": ", shape.dimension, shape.dimension,
                                                   values.size())));
    }
    // Elements of fixed width are simply concatenated; others get their length as an unsigned vint
    // first, not as the i32 of collections. The text 'ab' becomes 02 61 62.
    const bool fixed = fixed_value_length(shape.element).has_value();
    for (const Value& v : values) {
      ByteWriter element;
      HX_TRY(append(shape.element, v, element, depth + 1));
      if (!fixed) out.unsigned_vint(element.size());
      out.bytes(element.view());
    }
    return {};
  }

  const ValueDecodeContext& context_;
  std::string_view what_;
  ShortTuples short_tuples_ = ShortTuples::AsGiven;
};

}  // namespace

// Appends straight to the caller's writer, which may be left with a partial value on failure.
// Tuples shorter than their type stay short.
Status append_cassandra_value(const CqlType& type, const Value& value, const ValueDecodeContext& context,
                              ByteWriter& out, std::string_view what) {
  Encoder encoder(context, what);
  return encoder.append(type, value, out, 0);
}

// Looks at the type and value as they are, without stripping frozen wrappers, so a wrapped type or
// value gives false, as do Empty and null. True means append would go straight to one of its
// fixed-width writes.
bool is_plain_fixed_width(const CqlType& type, const Value& v) {
  switch (type.kind) {
    case K::Boolean: return v.kind() == VK::Boolean;
    case K::TinyInt: return v.kind() == VK::TinyInt;
    case K::SmallInt: return v.kind() == VK::SmallInt;
    case K::Int: return v.kind() == VK::Integer;
    case K::BigInt: return v.kind() == VK::BigInt;
    case K::Float: return v.kind() == VK::Float32;
    case K::Double: return v.kind() == VK::Float;
    case K::Timestamp: return v.kind() == VK::Timestamp;
    case K::Date: return v.kind() == VK::Date;
    case K::Time: return v.kind() == VK::Time;
    case K::Uuid:
    case K::TimeUuid: return v.kind() == VK::Uuid;
    default: return false;
  }
}

// Encodes into a writer of its own, so a failure returns only the error and no partial bytes. The
// caller chooses how short tuples are written.
Result<Bytes> encode_cassandra_value(const CqlType& type, const Value& value, const ValueDecodeContext& context,
                                     std::string_view what, ShortTuples short_tuples) {
  ByteWriter out;
  Encoder encoder(context, what, short_tuples);
  HX_TRY(encoder.append(type, value, out, 0));
  return out.take();
}

int compare_typed_values(const CqlType& type, const Value& a, const Value& b, const ValueDecodeContext& context) {
  Encoder encoder(context, {});
  return encoder.compare(type, a, b, 0);
}

// Returns indices into elements, in the order and with the duplicates removed just as append_set
// writes them.
std::vector<std::size_t> set_literal_order(const CqlType& element, std::span<const Value> elements,
                                           const ValueDecodeContext& context) {
  Encoder encoder(context, {});
  return encoder.set_order(element, elements, 0);
}

// Unlike the set version this can fail, because the values of a repeated key have to be serialised
// to choose between them.
Result<std::vector<MapLiteralEntry>> map_literal_order(const CqlType& key, const CqlType& value,
                                                       std::span<const MapEntry> entries,
                                                       const ValueDecodeContext& context) {
  Encoder encoder(context, {});
  return encoder.map_order(key, value, entries, 0);
}

}  // namespace hx

/*
 * Encoding follows the kind of the value, not of the type; the type supplies element types and
 * decides how vectors are framed. Scalars are appended big-endian or as raw bytes. Lists, sets,
 * maps, tuples and user types pass each element through put_element, which calls back into
 * encode_cassandra_value and puts a length in front. Frozen wrappers are peeled off both type and
 * value and leave no bytes.
 */
#include "test_support/cassandra_encode.h"

#include <bit>

#include "base/vint.h"

namespace hx::test {
namespace {

using K = Value::Kind;
using T = CqlType::Kind;
using Out = std::vector<std::uint8_t>;

// Dates are stored as unsigned days with 1970-01-01 at 2^31, so the addition wraps on purpose: day
// -1 becomes 0x7FFFFFFF and byte order follows date order.
constexpr std::uint32_t kDateEpochDay = 1u << 31;

template <typename U>
void put_be(Out& out, U v) {
  // Highest byte first: a 16-bit 0x0102 is shifted by 8, then by 0, and appends 01 02. The index
  // must be signed for the loop to end.
  for (int i = static_cast<int>(sizeof(U)) - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Byte by byte: GCC 12 warns falsely about a range insert after put_be.
void put_bytes(Out& out, const std::vector<std::uint8_t>& b) {
  for (const std::uint8_t byte : b) out.push_back(byte);
}

// Length -1 marks null, while an Empty value gets length 0, so the two stay distinct. An int 5
// becomes 00 00 00 04 00 00 00 05.
void put_element(Out& out, const CqlType& type, const Value* v) {
  if (v == nullptr || v->is_null()) {
    put_be<std::uint32_t>(out, 0xFFFFFFFFu);
    return;
  }
  const Out bytes = encode_cassandra_value(type, *v);
  put_be<std::uint32_t>(out, static_cast<std::uint32_t>(bytes.size()));
  put_bytes(out, bytes);
}

// The result refers into the argument, which must outlive it. A frozen type without an argument is
// returned as it is.
const CqlType& unfrozen(const CqlType& type) {
  const CqlType* t = &type;
  while (t->kind == T::Frozen && !t->args.empty()) t = &t->args[0];
  return *t;
}

// Decides whether vector elements are packed. A vector is itself fixed when its elements are, so
// nested float vectors pack too; kinds not listed get a length per element.
bool fixed_width(const CqlType& type) {
  switch (unfrozen(type).kind) {
    case T::Boolean:
    case T::Int:
    case T::BigInt:
    case T::Float:
    case T::Double:
    case T::Timestamp:
    case T::Uuid:
    case T::TimeUuid: return true;
    case T::Custom: {
      const CqlType& t = unfrozen(type);
      return t.name.starts_with("vector<") && !t.args.empty() && fixed_width(t.args[0]);
    }
    default: return false;
  }
}

}  // namespace

std::vector<std::uint8_t> encode_cassandra_value(const CqlType& type, const Value& v) {
  Out out;
  const CqlType& t = unfrozen(type);
  switch (v.kind()) {
    case K::Null:
    case K::Empty:
    case K::Counter:
    case K::Json:
    case K::Tombstone: break;
    case K::Boolean: out.push_back(v.get<K::Boolean>() ? 1 : 0); break;
    case K::TinyInt: out.push_back(static_cast<std::uint8_t>(v.get<K::TinyInt>())); break;
    case K::SmallInt: put_be(out, static_cast<std::uint16_t>(v.get<K::SmallInt>())); break;
    case K::Integer: put_be(out, static_cast<std::uint32_t>(v.get<K::Integer>())); break;
    case K::BigInt: put_be(out, static_cast<std::uint64_t>(v.get<K::BigInt>())); break;
    case K::Float32: put_be(out, std::bit_cast<std::uint32_t>(v.get<K::Float32>())); break;
    case K::Float: put_be(out, std::bit_cast<std::uint64_t>(v.get<K::Float>())); break;
    case K::Timestamp: put_be(out, static_cast<std::uint64_t>(v.get<K::Timestamp>())); break;
    case K::Date: put_be(out, static_cast<std::uint32_t>(v.get<K::Date>()) + kDateEpochDay); break;
    case K::Time: put_be(out, static_cast<std::uint64_t>(v.get<K::Time>())); break;
    case K::Uuid: out.insert(out.end(), v.get<K::Uuid>().begin(), v.get<K::Uuid>().end()); break;
    case K::Text: out.insert(out.end(), v.get<K::Text>().begin(), v.get<K::Text>().end()); break;
    case K::Blob: put_bytes(out, v.get<K::Blob>()); break;
    case K::Varint: put_bytes(out, v.get<K::Varint>()); break;
    case K::Inet: put_bytes(out, v.get<K::Inet>()); break;
    case K::Decimal:
      // The unscaled bytes carry no length because they run to the end of the value: 1.23 is 00 00
      // 00 02 7B.
      put_be(out, static_cast<std::uint32_t>(v.get<K::Decimal>().scale));
      put_bytes(out, v.get<K::Decimal>().unscaled);
      break;
    case K::Duration: {
      const DurationValue& d = v.get<K::Duration>();
      // Zigzag keeps small negatives short: -1 becomes 1 and 1 becomes 2.
      write_unsigned_vint(zigzag_encode(d.months), out);
      write_unsigned_vint(zigzag_encode(d.days), out);
      write_unsigned_vint(zigzag_encode(d.nanos), out);
      break;
    }
    case K::List:
    case K::Set: {
      const auto& items = v.kind() == K::List ? v.get<K::List>() : v.get<K::Set>();
      const CqlType& element = t.args.empty() ? t : t.args[0];
      if (t.kind == T::Custom) {  // a vector: packed, or each with a vint length
        const bool packed = fixed_width(element);
        for (const Value& item : items) {
          const Out bytes = encode_cassandra_value(element, item);
          // No element count is written, as the dimension belongs to the vector's type: two floats
          // take exactly 8 bytes.
          if (!packed) write_unsigned_vint(bytes.size(), out);
          put_bytes(out, bytes);
        }
        break;
      }
      put_be(out, static_cast<std::uint32_t>(items.size()));
      for (const Value& item : items) put_element(out, element, &item);
      break;
    }
    case K::Map: {
      const auto& entries = v.get<K::Map>();
      put_be(out, static_cast<std::uint32_t>(entries.size()));
      for (const MapEntry& e : entries) {
        // Unlike the tuple case, at() throws when the map type lacks its key or value type.
        put_element(out, t.args.at(0), &e.key);
        put_element(out, t.args.at(1), &e.value);
      }
      break;
    }
    case K::Tuple: {
      const auto& items = v.get<K::Tuple>();
      for (size_t i = 0; i < items.size(); ++i) put_element(out, i < t.args.size() ? t.args[i] : t, &items[i]);
      break;
    }
    case K::Udt: {
      const auto& fields = v.get<K::Udt>().fields;
      for (size_t i = 0; i < fields.size(); ++i) {
        // Fields go out in order without a count; an absent one passes nullptr and so becomes
        // length -1.
        put_element(out, i < t.args.size() ? t.args[i] : t, fields[i].value ? &*fields[i].value : nullptr);
      }
      break;
    }
    case K::Frozen: return encode_cassandra_value(t, *v.get<K::Frozen>());
  }
  return out;
}

}  // namespace hx::test

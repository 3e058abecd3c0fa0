/*
 * Splits stored keys into components and checks them against the schema's key columns.
 * split_entry_key picks one of three forms: byte-comparable for one version, the whole key for a
 * single partition column, and length-prefixed components otherwise. In the last two forms each
 * component passes through check_key_component before it is kept. The byte-comparable decoder also
 * serves the clustering keys of schema-driven partitions, and decode_entry_key only joins what the
 * split returns.
 */
#include "format/legacy/key_parsing.h"

#include <fmt/format.h>

#include "base/utf8_validation.h"
#include "types/cql_type.h"

namespace hx::legacy {
namespace {

using Kind = CqlType::Kind;

// Needs just `type` and `data_type` from a column, so partition and clustering columns can share
// it. A type that does not resolve is a Schema error, since the key bytes are not at fault.
template <typename Column>
Result<CqlTypeRef> key_type_of(const Column& column, std::string_view what) {
  auto type = checked_column_type(column.type, column.data_type);
  if (!type) {
    return fail(Error::schema(
        fmt::format("Invalid {} key type '{}': {}", what, column.data_type, type.error().to_string())));
  }
  return std::move(*type);
}

// Component length vint: refused when it does not parse, exceeds 2^30 or
// exceeds what follows it.
Result<std::span<const std::uint8_t>> key_component(ByteCursor& in, std::string_view what) {
  auto length = in.unsigned_vint();
  if (!length || *length > (std::uint64_t{1} << 30)) {
    return fail(in.corruption(fmt::format("Failed to parse {} key component length", what)));
  }
  if (*length > in.remaining()) {
    return fail(in.corruption(fmt::format("{} key component length {} exceeds available data {}",
                                          what == "partition" ? "Partition" : "Clustering", *length, in.remaining())));
  }
  // The length was checked against the remaining bytes above, which is what allows the result to
  // be dereferenced untested.
  return *in.bytes(*length);
}

}  // namespace

// Decides in cell_value whether a column that is undeclared or does not decode is an error or
// stays a Blob. A version not listed here gets the lenient treatment, so a new one must be added
// to be strict.
bool is_modern_version(SSTableVersion version) {
  switch (version) {
    case SSTableVersion::V5_0NewBig:
    case SSTableVersion::V5_0Bti:
    case SSTableVersion::V5_0FormatG:
    case SSTableVersion::V5_0Uncompressed:
    case SSTableVersion::V5_0ComplexTypes:
    case SSTableVersion::V5_0TypedCollections:
    case SSTableVersion::V5_0WideRows:
    case SSTableVersion::V5_0NewBigFormat:
      return true;
    default:
      return false;
  }
}

// The errors made here carry no file or offset; split_entry_key wraps their message with both.
Result<Bytes> check_key_component(std::span<const std::uint8_t> bytes, const CqlType& type) {
  switch (type.kind) {
    case Kind::Int:
      if (bytes.size() != 4) return fail(Error::corruption("Invalid Int key component length"));
      break;
    case Kind::BigInt:
      if (bytes.size() != 8) return fail(Error::corruption("Invalid BigInt key component length"));
      break;
    case Kind::Text:
    case Kind::Ascii:
    case Kind::Varchar:
      if (!is_valid_utf8(bytes)) return fail(Error::corruption("Invalid UTF-8 in text key component"));
      break;
    case Kind::Uuid:
    case Kind::TimeUuid:
      if (bytes.size() != 16) return fail(Error::corruption("Invalid UUID key component length"));
      break;
    // Other kinds are copied without a check, so a further fixed-width kind needs its own case to
    // have its length tested.
    default:
      break;
  }
  return Bytes(bytes.begin(), bytes.end());
}

// The bytes 61 40 62 38 7A give the components "a" and "b" and leave 7A as the rest. Empty input
// gives no components.
std::optional<ByteComparableKey> decode_byte_comparable_key(std::span<const std::uint8_t> bytes) {
  ByteComparableKey out;
  size_t p = 0;
  const size_t n = bytes.size();
  while (p < n) {
    // Seen at the start of a component, the end mark adds nothing: 61 40 38 is the single
    // component "a", not "a" and an empty one.
    if (bytes[p] == 0x38) {
      ++p;
      break;
    }
    Bytes component;
    while (p < n) {
      const std::uint8_t b = bytes[p];
      if (b == 0x00) {
        if (p + 1 >= n) return std::nullopt;
        const std::uint8_t next = bytes[p + 1];
        if (next == 0xFF) {
          // Both bytes are consumed here, and a 0x40 right after them is then taken below as the
          // separator, so 61 00 FF 40 62 gives two components and no empty one between.
          p += 2;
          break;
        }
        component.push_back(0x00);
        p += next == 0xFE ? 2 : 1;
        continue;
      }
      if (b == 0x40 || b == 0x38) break;
      // Drops only what was gathered so far; bytes that follow still count, so 61 3E 62 gives "b".
      if (b == 0x3E) {
        component.clear();
        ++p;
        continue;
      }
      component.push_back(b);
      ++p;
    }
    // Reached also when the input runs out without an end mark, so the last component is kept.
    out.components.push_back(std::move(component));
    if (p >= n) break;
    if (bytes[p] == 0x40) {
      ++p;
    } else if (bytes[p] == 0x38) {
      ++p;
      break;
    }
  }
  // A view into the input that starts after the end mark. read_clustering derives the length of
  // the key from its size.
  out.rest = bytes.subspan(p);
  return out;
}

// No lengths are written between components: "a", "bc" and "ab", "c" both give "abc". Code that
// needs the boundaries must use the two lists.
Bytes EntryKey::joined() const {
  Bytes out;
  for (const auto* list : {&partition, &clustering}) {
    for (const Bytes& c : *list) out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

Result<EntryKey> split_entry_key(const ByteCursor& at, std::span<const std::uint8_t> key, const TableSchema* schema,
                                 SSTableVersion version) {
  if (schema == nullptr) {
    return fail(Error::schema(fmt::format("{}: key at offset {} cannot be read without the table schema ({})",
                                          at.what(), at.offset(), sstable_version_name(version))));
  }
  // Spans the key bytes alone, so a component length can never reach into the entry's value.
  ByteCursor in(key, at.what(), at.offset());
  EntryKey out;
  auto add = [&](std::span<const std::uint8_t> component, const auto& column, std::string_view what,
                 std::vector<Bytes>& to) -> Status {
    HX_ASSIGN_OR_RETURN(const CqlTypeRef type, key_type_of(column, what));
    auto checked = check_key_component(component, *type);
    if (!checked) return fail(at.corruption(checked.error().message()));
    to.push_back(std::move(*checked));
    return {};
  };
  // In this form the decoded components all go to `partition` and `clustering` stays empty.
  if (version == SSTableVersion::V5_0NewBigFormat) {
    auto decoded = decode_byte_comparable_key(key);
    if (!decoded) return fail(at.corruption("Failed to decode byte-comparable partition key"));
    out.partition = std::move(decoded->components);
    return out;
  }
  const auto partition_columns = sort_key_columns_by_position(schema->partition_keys);
  if (partition_columns.size() == 1) {
    HX_TRY(add(key, partition_columns[0].get(), "partition", out.partition));
    return out;
  }
  // With an int and a text column, 04 00 00 00 01 02 61 62 gives the components 00 00 00 01 and
  // "ab".
  for (const auto& column : partition_columns) {
    // A key may stop between components; the columns left over simply get no component.
    if (in.at_end()) return out;
    HX_ASSIGN_OR_RETURN(auto component, key_component(in, "partition"));
    HX_TRY(add(component, column.get(), "partition", out.partition));
  }
  for (const auto& column : schema->clustering_keys_by_position()) {
    if (in.at_end()) break;
    HX_ASSIGN_OR_RETURN(auto component, key_component(in, "clustering"));
    HX_TRY(add(component, column.get(), "clustering", out.clustering));
  }
  return out;
}

Result<Bytes> decode_entry_key(const ByteCursor& at, std::span<const std::uint8_t> key, const TableSchema* schema,
                               SSTableVersion version) {
  HX_ASSIGN_OR_RETURN(const EntryKey parts, split_entry_key(at, key, schema, version));
  return parts.joined();
}

}  // namespace hx::legacy

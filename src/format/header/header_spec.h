// Declarative descriptions of the small headers of this system's own layout
// that a component file may begin with, and the generic parser that reads a
// buffer against one. Cassandra never writes these headers: a generation
// named by Cassandra's file-name scheme is never probed for them (the
// choice is sstable/header_loading.h's), so they only matter for files of
// other names.
//
// Data header:  u32 magic | u16 version | 16 bytes table_id |
//               u8 len + keyspace | u8 len + table_name | u64 generation
// Index header: u32 version | u32 entry_count | u64 data_size | u32 checksum
// Summary header: u32 version | u32 entry_count | u32 sampling_rate |
//               u64 min_token | u64 max_token | u64 data_size | u32 checksum
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/parse_result.h"

namespace hx {

// Selects a specification; the names appear in messages.
enum class HeaderComponent : std::uint8_t { Data = 0, Index = 1, Summary = 2, Statistics = 3, CompressionInfo = 4, Filter = 5 };
std::string_view header_component_name(HeaderComponent c);

// Largest length or count a Bytes, Array or Map field may declare (2^30).
inline constexpr std::uint64_t kMaxHeaderFieldCount = std::uint64_t{1} << 30;

struct FieldType {
  enum class Kind : std::uint8_t { U8, U16, U32, U64, U32Le, VarInt, ShortString, FixedBytes, Bytes, Array, Map };
  Kind kind = Kind::U8;
  size_t fixed_length = 0;                 // FixedBytes only
  std::shared_ptr<const FieldType> element;  // Array element, Map key
  std::shared_ptr<const FieldType> value;    // Map value

  static FieldType of(Kind k) { return FieldType{k, 0, nullptr, nullptr}; }
  static FieldType fixed_bytes(size_t n) { return FieldType{Kind::FixedBytes, n, nullptr, nullptr}; }
};

struct FieldValue {
  enum class Kind : std::uint8_t { U8, U16, U32, U64, I64, String, Bytes, Array, Map };
  Kind kind = Kind::U8;
  std::uint64_t unsigned_value = 0;  // U8, U16, U32, U64
  std::int64_t signed_value = 0;     // I64
  std::string text;                  // String
  std::vector<std::uint8_t> bytes;   // Bytes
  std::vector<FieldValue> array;     // Array
  std::map<std::string, FieldValue> map;  // Map (a repeated key keeps the last value)

  bool is_numeric() const { return kind <= Kind::I64; }
};

struct FieldConstraints {
  std::optional<std::uint64_t> min;
  std::optional<std::uint64_t> max;
  std::optional<std::uint64_t> max_length;
  std::optional<std::vector<std::uint64_t>> allowed;
};

struct FieldSpec {
  std::string name;
  FieldType type;
  std::optional<FieldConstraints> constraints;
};

struct HeaderSpec {
  HeaderComponent component = HeaderComponent::Data;
  std::vector<FieldSpec> fields;
  size_t min_size = 0;
  size_t max_size = 0;
  std::optional<std::uint32_t> magic;
  bool has_version_prefix = false;
};

struct ComponentHeader {
  std::map<std::string, FieldValue> fields;
  size_t header_size = 0;
  std::uint16_t version = 0;
  std::uint8_t version_code = 0;
  HeaderComponent component = HeaderComponent::Data;
};

// The registry, built once on first use from any thread.
const std::map<HeaderComponent, HeaderSpec>& header_specs();
// UnsupportedFormat "No specification for component: {}" for components
// without one.
Result<const HeaderSpec*> get_header_spec(HeaderComponent component);

// Reads `input` against `spec`; every failure is Corruption.
Result<ComponentHeader> parse_component_header(std::span<const std::uint8_t> input, const HeaderSpec& spec);
// The Data specification on `input`.
Result<ComponentHeader> parse_spec_header(std::span<const std::uint8_t> input);

ParseResult<FieldValue> parse_field_value(ByteSpan input, const FieldType& type,
                                          const std::optional<FieldConstraints>& constraints);
// The six-byte prefix: (version code, version) and the input after byte 6.
ParseResult<std::pair<std::uint8_t, std::uint16_t>> parse_magic_and_version(ByteSpan input);

// A parse failure for messages: its code and the bytes left unread from
// where it failed (`input` is the buffer the parse started on).
std::string render_parse_failure(const ParseFailure& failure, ByteSpan input);

}  // namespace hx

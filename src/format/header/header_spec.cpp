/*
 * Reads small binary headers by walking a table of field descriptions instead of having one parser
 * per header. build_header_specs fills the registry, get_header_spec picks an entry, and
 * parse_component_header handles the optional prefix and then runs parse_field_value on each field
 * in turn, handing the unread rest from one to the next. parse_field_value combines decode, which
 * turns bytes into a FieldValue, with passes, which checks the limits. Low-level failures carry a
 * pointer into the input, and render_parse_failure turns it into an offset once the whole buffer
 * is at hand. The registry is the only shared state and is not changed after it is built.
 */
#include "format/header/header_spec.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "base/vint.h"
#include "format/descriptor/path_parts.h"
#include "format/descriptor/version_gate.h"

namespace hx {
namespace {

// Largest generation a Data header may name (2^64 - 1).
constexpr std::uint64_t kMaxGeneration = UINT64_MAX;
// Longest keyspace or table name a Data header may carry.
constexpr std::uint64_t kMaxHeaderNameLength = 256;
// Range of the version field of Index and Summary headers.
constexpr std::uint64_t kMinHeaderVersion = 1;
constexpr std::uint64_t kMaxHeaderVersion = 10;
// Most entries an Index or Summary header may announce.
constexpr std::uint64_t kMaxHeaderEntryCount = 100000000;
// Largest data size an Index header may announce (10^12 bytes).
constexpr std::uint64_t kMaxIndexDataSize = 1000000000000ULL;
// Largest data size a Summary header may announce (10^9 bytes).
constexpr std::uint64_t kMaxSummaryDataSize = 1000000000ULL;
// Range of the sampling rate of a Summary header.
constexpr std::uint64_t kMaxSamplingRate = 1000000;
// Bytes of the magic-and-version prefix.
constexpr size_t kPrefixSize = 6;

// Both ends are inclusive: range(1, 10) accepts 1 and 10 and rejects 0 and 11.
FieldConstraints range(std::uint64_t lo, std::uint64_t hi) { return FieldConstraints{lo, hi, std::nullopt, std::nullopt}; }
FieldConstraints max_length(std::uint64_t n) { return FieldConstraints{std::nullopt, std::nullopt, n, std::nullopt}; }

// The order of the fields in each list is their order in the bytes, so moving an entry changes the
// layout. The names are lookup keys too: header_from_component_header asks for the Data names, and
// parse_component_header asks for "version".
std::map<HeaderComponent, HeaderSpec> build_header_specs() {
  using K = FieldType::Kind;
  std::map<HeaderComponent, HeaderSpec> specs;
  // The minimum of 32 is the size with both names empty: 6 for the prefix, 16 for the id, 1 + 1
  // for the length bytes and 8 for the generation. Without a fixed magic, the prefix goes through
  // parse_magic_and_version, which accepts each magic it can map to a version.
  specs[HeaderComponent::Data] = HeaderSpec{
      HeaderComponent::Data,
      {
          {"table_id", FieldType::fixed_bytes(16), std::nullopt},
          {"keyspace", FieldType::of(K::ShortString), max_length(kMaxHeaderNameLength)},
          {"table_name", FieldType::of(K::ShortString), max_length(kMaxHeaderNameLength)},
          {"generation", FieldType::of(K::U64), range(1, kMaxGeneration)},
      },
      32, 1024, std::nullopt, true};
  // There is no prefix here, so the version is an ordinary four-byte field at the start. An entry
  // count or data size of 0 is accepted.
  specs[HeaderComponent::Index] = HeaderSpec{
      HeaderComponent::Index,
      {
          {"version", FieldType::of(K::U32), range(kMinHeaderVersion, kMaxHeaderVersion)},
          {"entry_count", FieldType::of(K::U32), range(0, kMaxHeaderEntryCount)},
          {"data_size", FieldType::of(K::U64), range(0, kMaxIndexDataSize)},
          {"checksum", FieldType::of(K::U32), std::nullopt},
      },
      16, 64, std::nullopt, false};
  // The tokens are read as unsigned and have no limits, so eight bytes of ff arrive as 2^64 - 1,
  // not as -1. Unlike in the Index header, a data size of 0 is rejected.
  specs[HeaderComponent::Summary] = HeaderSpec{
      HeaderComponent::Summary,
      {
          {"version", FieldType::of(K::U32), range(kMinHeaderVersion, kMaxHeaderVersion)},
          {"entry_count", FieldType::of(K::U32), range(0, kMaxHeaderEntryCount)},
          {"sampling_rate", FieldType::of(K::U32), range(1, kMaxSamplingRate)},
          {"min_token", FieldType::of(K::U64), std::nullopt},
          {"max_token", FieldType::of(K::U64), std::nullopt},
          {"data_size", FieldType::of(K::U64), range(1, kMaxSummaryDataSize)},
          {"checksum", FieldType::of(K::U32), std::nullopt},
      },
      32, 1024, std::nullopt, false};
  return specs;
}

// Big-endian read without a length check: the caller must have made sure that n bytes are there,
// and n must not exceed 8.
std::uint64_t be(ByteSpan in, size_t n) {
  std::uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | in[i];
  return v;
}

// Reads one value of the given type and returns it with the input behind it. Array and Map call
// this function again for their parts, so an Array type needs element set and a Map type both
// element and value; FieldType::of leaves them null. On failure the partly built value is dropped.
ParseResult<FieldValue> decode(ByteSpan input, const FieldType& type) {
  using K = FieldType::Kind;
  FieldValue out;
  auto take_fixed = [&](size_t n, FieldValue::Kind kind) -> ParseResult<FieldValue> {
    if (input.size() < n) return parse_fail(input, ParseCode::Eof);
    out.kind = kind;
    out.unsigned_value = be(input, n);
    return Parsed<FieldValue>{input.subspan(n), std::move(out)};
  };
  switch (type.kind) {
    case K::U8: return take_fixed(1, FieldValue::Kind::U8);
    case K::U16: return take_fixed(2, FieldValue::Kind::U16);
    case K::U32: return take_fixed(4, FieldValue::Kind::U32);
    case K::U64: return take_fixed(8, FieldValue::Kind::U64);
    case K::U32Le: {
      if (input.size() < 4) return parse_fail(input, ParseCode::Eof);
      out.kind = FieldValue::Kind::U32;
      // The bytes 01 02 00 00 give 513. The top byte is widened before its shift, because as an
      // int a byte of 0x80 or more would reach the sign bit and spread into the upper half of the
      // 64-bit value. The result has the kind U32, so later code sees no difference in byte order.
      out.unsigned_value = input[0] | (input[1] << 8) | (input[2] << 16) | (std::uint64_t{input[3]} << 24);
      return Parsed<FieldValue>{input.subspan(4), std::move(out)};
    }
    case K::VarInt: {
      auto v = read_signed_vint(input);
      if (!v) return std::unexpected(v.error());
      out.kind = FieldValue::Kind::I64;
      // The number goes into signed_value and unsigned_value stays 0, so readers of a FieldValue
      // must look at the kind first.
      out.signed_value = v->value;
      return Parsed<FieldValue>{v->rest, std::move(out)};
    }
    case K::ShortString: {
      if (input.empty()) return parse_fail(input, ParseCode::Eof);
      // One length byte limits the text to 255 bytes. A length of 5 consumes 6 bytes in all, and a
      // length of 0 is a valid empty string.
      const size_t n = input[0];
      if (input.size() < 1 + n) return parse_fail(input, ParseCode::Eof);
      std::string text(reinterpret_cast<const char*>(input.data() + 1), n);
      if (!is_valid_utf8(text)) return parse_fail(input, ParseCode::Verify);
      out.kind = FieldValue::Kind::String;
      out.text = std::move(text);
      return Parsed<FieldValue>{input.subspan(1 + n), std::move(out)};
    }
    case K::FixedBytes: {
      if (input.size() < type.fixed_length) return parse_fail(input, ParseCode::Eof);
      out.kind = FieldValue::Kind::Bytes;
      out.bytes.assign(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(type.fixed_length));
      return Parsed<FieldValue>{input.subspan(type.fixed_length), std::move(out)};
    }
    case K::Bytes: {
      auto n = read_unsigned_vint(input);
      if (!n) return std::unexpected(n.error());
      // The cap is tested before the available size, so an oversized length is TooLarge at the
      // start of the field, while an allowed length with too few bytes behind it is Eof just after
      // the length.
      if (n->value > kMaxHeaderFieldCount) return parse_fail(input, ParseCode::TooLarge);
      if (n->rest.size() < n->value) return parse_fail(n->rest, ParseCode::Eof);
      out.kind = FieldValue::Kind::Bytes;
      out.bytes.assign(n->rest.begin(), n->rest.begin() + static_cast<std::ptrdiff_t>(n->value));
      return Parsed<FieldValue>{n->rest.subspan(n->value), std::move(out)};
    }
    case K::Array:
    case K::Map: {
      auto n = read_unsigned_vint(input);
      if (!n) return std::unexpected(n.error());
      if (n->value > kMaxHeaderFieldCount) return parse_fail(input, ParseCode::TooLarge);
      ByteSpan rest = n->rest;
      out.kind = type.kind == K::Array ? FieldValue::Kind::Array : FieldValue::Kind::Map;
      // Each element takes at least one byte, so the rest bounds the reservation.
      if (type.kind == K::Array) out.array.reserve(std::min<std::uint64_t>(n->value, rest.size()));
      // The count is the number of elements, or of key and value pairs for a Map. Each round
      // starts where the previous one ended, and the first failure ends the whole field.
      for (std::uint64_t i = 0; i < n->value; ++i) {
        auto first = decode(rest, *type.element);
        if (!first) return first;
        if (type.kind == K::Array) {
          out.array.push_back(std::move(first->value));
          rest = first->rest;
          continue;
        }
        // Keys are stored as text, so a key type that decodes to another kind is refused, with the
        // failure placed at the start of the map and not at the key.
        if (first->value.kind != FieldValue::Kind::String) return parse_fail(input, ParseCode::Verify);
        auto second = decode(first->rest, *type.value);
        if (!second) return second;
        out.map[first->value.text] = std::move(second->value);
        rest = second->rest;
      }
      return Parsed<FieldValue>{rest, std::move(out)};
    }
  }
  // Reached only when kind holds a value outside the enumeration, as each case above returns.
  return parse_fail(input, ParseCode::Fail);
}

// Checks the limits that are set, and a value without set limits passes. A limit that does not fit
// the kind of the value, such as a range on a string, lets it pass instead of rejecting it.
bool passes(const FieldValue& v, const FieldConstraints& c) {
  if (c.min || c.max) {
    if (!v.is_numeric()) return true;
    if (v.kind == FieldValue::Kind::I64 && v.signed_value < 0) {
      // A negative value fails only a lower bound, compared as signed.
      return !(c.min && v.signed_value < static_cast<std::int64_t>(std::min<std::uint64_t>(*c.min, INT64_MAX)));
    }
    // Negative numbers have already returned, so the cast keeps the value and both kinds can be
    // compared as unsigned.
    const std::uint64_t x = v.kind == FieldValue::Kind::I64 ? static_cast<std::uint64_t>(v.signed_value) : v.unsigned_value;
    if ((c.min && x < *c.min) || (c.max && x > *c.max)) return false;
  }
  if (c.max_length) {
    // The size is in bytes, so a name with multi-byte UTF-8 characters reaches the limit with
    // fewer characters.
    if (v.kind == FieldValue::Kind::String && v.text.size() > *c.max_length) return false;
    if (v.kind == FieldValue::Kind::Bytes && v.bytes.size() > *c.max_length) return false;
    if (v.kind != FieldValue::Kind::String && v.kind != FieldValue::Kind::Bytes) return true;
  }
  if (c.allowed) {
    if (!v.is_numeric()) return true;
    std::uint64_t x = v.unsigned_value;
    if (v.kind == FieldValue::Kind::I64) {
      // A negative number is compared by its magnitude, so -5 becomes 4 + 1 = 5 and matches an
      // allowed 5. Adding 1 before the negation keeps INT64_MIN from overflowing; it ends up as
      // 2^63.
      x = v.signed_value < 0 ? static_cast<std::uint64_t>(-(v.signed_value + 1)) + 1 : static_cast<std::uint64_t>(v.signed_value);
    }
    // An empty list that is set rejects each numeric value, unlike a list that is not set.
    return std::find(c.allowed->begin(), c.allowed->end(), x) != c.allowed->end();
  }
  return true;
}

}  // namespace

std::string_view header_component_name(HeaderComponent c) {
  switch (c) {
    case HeaderComponent::Data: return "Data";
    case HeaderComponent::Index: return "Index";
    case HeaderComponent::Summary: return "Summary";
    case HeaderComponent::Statistics: return "Statistics";
    case HeaderComponent::CompressionInfo: return "CompressionInfo";
    case HeaderComponent::Filter: return "Filter";
  }
  return "Data";
}

const std::map<HeaderComponent, HeaderSpec>& header_specs() {
  // Initialisation of a local static is thread-safe in C++, and the map then lives until the
  // program ends, so the pointers handed out by get_header_spec stay valid and must not be freed.
  static const std::map<HeaderComponent, HeaderSpec> specs = build_header_specs();
  return specs;
}

// Succeeds for Data, Index and Summary, the three that build_header_specs registers.
Result<const HeaderSpec*> get_header_spec(HeaderComponent component) {
  const auto& specs = header_specs();
  const auto it = specs.find(component);
  if (it == specs.end()) {
    return fail(Error::unsupported_format(
        fmt::format("No specification for component: {}", header_component_name(component))));
  }
  return &it->second;
}

std::string render_parse_failure(const ParseFailure& failure, ByteSpan input) {
  size_t left = 0;
  const std::uint8_t* begin = input.data();
  const std::uint8_t* end = begin + input.size();
  // The pointer must lie in this buffer, with its end included. For a 35-byte input that failed at
  // byte 27, left is 8 and the message shows offset 27. A null or foreign pointer leaves left at
  // 0, which reads as a failure at the very end.
  if (failure.at != nullptr && failure.at >= begin && failure.at <= end) left = static_cast<size_t>(end - failure.at);
  return fmt::format("ParseFailure {{ code: {}, offset: {}, unconsumed: {} bytes }}", parse_code_name(failure.code),
                     input.size() - left, left);
}

ParseResult<FieldValue> parse_field_value(ByteSpan input, const FieldType& type,
                                          const std::optional<FieldConstraints>& constraints) {
  auto r = decode(input, type);
  if (!r) return r;
  // A value that breaks a limit is reported at the start of its field, not behind it, so the
  // offset in a message leads to the offending bytes.
  if (constraints && !passes(r->value, *constraints)) return parse_fail(input, ParseCode::Verify);
  return r;
}

ParseResult<std::pair<std::uint8_t, std::uint16_t>> parse_magic_and_version(ByteSpan input) {
  if (input.size() < 4) return parse_fail(input, ParseCode::Eof);
  const auto magic = static_cast<std::uint32_t>(be(input, 4));
  const auto code = sstable_version_from_magic(magic);
  // The magic is judged before the version bytes are required, so an unknown magic gives Tag even
  // when the input ends after four bytes.
  if (!code) return parse_fail(input.subspan(4), ParseCode::Tag);
  if (input.size() < kPrefixSize) return parse_fail(input.subspan(4), ParseCode::Eof);
  const auto version = static_cast<std::uint16_t>(be(input.subspan(4), 2));
  const auto c = static_cast<std::uint8_t>(*code);
  // Codes 0 to 3 demand version 1 exactly; the others take any version but 0. With version 7, code
  // 5 passes and code 2 fails with Verify.
  const bool ok = c <= 3 ? version == 1 : version != 0;
  if (!ok) return parse_fail(input.subspan(kPrefixSize), ParseCode::Verify);
  return Parsed<std::pair<std::uint8_t, std::uint16_t>>{input.subspan(kPrefixSize), {c, version}};
}

Result<ComponentHeader> parse_component_header(std::span<const std::uint8_t> input, const HeaderSpec& spec) {
  const std::string_view name = header_component_name(spec.component);
  // Tests the size of the buffer, not of the header, and the buffer may run on past the header.
  // The fields still check their own lengths, since names vary in size.
  if (input.size() < spec.min_size) {
    return fail(Error::corruption(
        fmt::format("Insufficient data for {} header: need {} bytes, have {}", name, spec.min_size, input.size())));
  }
  ComponentHeader out;
  out.component = spec.component;
  ByteSpan rest = input;
  bool prefixed = false;
  if (spec.has_version_prefix && spec.magic) {
    if (input.size() < 4) return fail(Error::corruption("Insufficient data for magic number"));
    const auto found = static_cast<std::uint32_t>(be(input, 4));
    if (found != *spec.magic) {
      return fail(Error::corruption(fmt::format("Magic number mismatch: expected 0x{:08x}, got 0x{:08x}", *spec.magic, found)));
    }
    if (input.size() < 8) {
      return fail(Error::corruption(fmt::format(
          "Failed to parse version: {}", render_parse_failure(ParseFailure{input.data() + 4, ParseCode::Eof}, input))));
    }
    out.version = static_cast<std::uint16_t>(be(input.subspan(6), 2));
    rest = input.subspan(8);
    prefixed = true;
  } else if (spec.has_version_prefix) {
    auto p = parse_magic_and_version(input);
    if (!p) {
      return fail(Error::corruption(
          fmt::format("Failed to parse magic/version: {}", render_parse_failure(p.error(), input))));
    }
    out.version_code = p->value.first;
    out.version = p->value.second;
    rest = p->rest;
    prefixed = true;
  } else {
    out.version = 1;
  }
  // Each field starts where the last one ended. Failures are rendered against the whole input, so
  // offsets count from the start of the header: in a Data header with keyspace "ks" and table "t",
  // a generation of 0 is reported at 6 + 16 + 3 + 2 = 27.
  for (const FieldSpec& field : spec.fields) {
    auto v = parse_field_value(rest, field.type, field.constraints);
    if (!v) {
      return fail(Error::corruption(
          fmt::format("Failed to parse field '{}': {}", field.name, render_parse_failure(v.error(), input))));
    }
    out.fields[field.name] = std::move(v->value);
    rest = v->rest;
  }
  // Counts the bytes consumed, prefix included, so the maximum applies to the header alone and a
  // caller may pass a much longer buffer.
  out.header_size = input.size() - rest.size();
  if (out.header_size > spec.max_size) {
    return fail(Error::corruption(
        fmt::format("Header size {} exceeds maximum {} for {}", out.header_size, spec.max_size, name)));
  }
  // Without a prefix, the version field replaces the 1 set above. The range of 1 to 10 in the
  // Index and Summary specifications means the cut to 16 bits loses nothing there.
  if (!prefixed) {
    const auto it = out.fields.find("version");
    if (it != out.fields.end() && it->second.kind == FieldValue::Kind::U32) {
      out.version = static_cast<std::uint16_t>(it->second.unsigned_value & 0xFFFF);
    }
  }
  return out;
}

Result<ComponentHeader> parse_spec_header(std::span<const std::uint8_t> input) {
  HX_ASSIGN_OR_RETURN(const HeaderSpec* spec, get_header_spec(HeaderComponent::Data));
  return parse_component_header(input, *spec);
}

}  // namespace hx

/*
 * Decodes a fixed-order binary header into an SSTableHeader, builds the same record from an
 * already parsed ComponentHeader, and answers questions about magic numbers. parse_sstable_header
 * takes the prefix from parse_magic_and_version, then either fills a placeholder record or pulls
 * the fields in order through Reader. Reader keeps the unread bytes and the first failure, so the
 * field sequence runs without a check after each read and the outcome is judged once at the end.
 * The record is returned with the unread rest, from which a caller can work out the header's size.
 */
#include "format/header/fixed_header.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "base/vint.h"
#include "format/descriptor/path_parts.h"

namespace hx {
namespace {

// The accepted Data.db magic numbers in message order: the seventeen of the
// version table, then three accepted without a version.
constexpr std::array<std::uint32_t, 20> kSupportedMagics = {
    0x6f610000, 0xad010000, 0xa0070000, 0x43160000, 0x64610000, 0x8080015c, 0x8c330000,
    0x43250000, 0x42250000, 0xea220000, 0xaf030000, 0xc0515c00, 0x0010045e, 0x82365c00,
    0x0f3c0000, 0xf07c5c00, 0xd4645400, 0x2c000000, 0xc3020000, 0xf81e0000};
// Up-front reservation cap of a declared list, in bytes of elements.
constexpr size_t kMaxListReserveBytes = 65536;
// Placeholder values of a header whose version carries no fixed-layout body.
constexpr std::uint32_t kPlaceholderChunkLength = 65536;
// Chunk length recorded for a header read through the Data specification.
constexpr std::uint32_t kSpecHeaderChunkLength = 4096;

// Sequential reads over the input; the first failure sticks.
class Reader {
 public:
  explicit Reader(ByteSpan in) : rest_(in) {}
  ByteSpan rest() const { return rest_; }

  std::optional<ParseFailure> failure;

  // Reads n bytes as one big-endian number, so 00 00 10 00 gives 4096. n must be at most 8, since
  // the shifts would push earlier bytes out of the 64-bit result. A short input consumes nothing
  // and yields 0, which callers must not take for data without looking at failure.
  std::uint64_t fixed(size_t n) {
    if (failure) return 0;
    if (rest_.size() < n) {
      failure = ParseFailure{rest_.data(), ParseCode::Eof};
      return 0;
    }
    std::uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | rest_[i];
    rest_ = rest_.subspan(n);
    return v;
  }
  std::int64_t svint() {
    if (failure) return 0;
    auto r = read_signed_vint(rest_);
    if (!r) {
      failure = r.error();
      return 0;
    }
    rest_ = r->rest;
    return r->value;
  }
  std::uint64_t length() {
    if (failure) return 0;
    auto r = parse_length(rest_);
    if (!r) {
      failure = r.error();
      return 0;
    }
    rest_ = r->rest;
    return static_cast<std::uint64_t>(r->value);
  }
  std::uint64_t count() { return length(); }
  std::string string() {
    // Kept from before the length, so a text that is not UTF-8 is reported at the start of the
    // whole field, while a text cut short is reported just after its length.
    const ByteSpan at = rest_;
    const std::uint64_t n = length();
    if (failure) return {};
    if (rest_.size() < n) {
      failure = ParseFailure{rest_.data(), ParseCode::Eof};
      return {};
    }
    std::string s(reinterpret_cast<const char*>(rest_.data()), static_cast<size_t>(n));
    if (!is_valid_utf8(s)) {
      failure = ParseFailure{at.data(), ParseCode::Verify};
      return {};
    }
    rest_ = rest_.subspan(static_cast<size_t>(n));
    return s;
  }

 private:
  ByteSpan rest_;
};

// A declared count comes from the input and may be far larger than the data behind it. For 8-byte
// elements the cap is 65536 / 8 = 8192 entries; a longer list still loads, because push_back grows
// the vector as elements really arrive.
size_t reserve_for(std::uint64_t count, size_t element_size) {
  return static_cast<size_t>(std::min<std::uint64_t>(count, kMaxListReserveBytes / element_size));
}

}  // namespace

ParseResult<SSTableHeader> parse_sstable_header(ByteSpan input) {
  auto prefix = parse_magic_and_version(input);
  if (!prefix) return std::unexpected(prefix.error());
  SSTableHeader h;
  h.version_code = prefix->value.first;
  h.version = prefix->value.second;
  const std::uint8_t code = h.version_code;
  if (!fixed_layout_has_body(code)) {
    // These versions carry no body of the fixed layout: a placeholder record
    // that takes the whole input.
    h.keyspace = "test_keyspace";
    h.table_name = "test_table";
    h.compression.algorithm = "none";
    h.compression.chunk_length = kPlaceholderChunkLength;
    h.generation = 1;
    // The rest is an empty span at the end of the input, so input size minus rest size comes out
    // as the full input.
    return Parsed<SSTableHeader>{input.subspan(input.size()), std::move(h)};
  }
  Reader r(prefix->rest);
  {
    const ByteSpan at = r.rest();
    if (at.size() < h.table_id.size()) return parse_fail(at, ParseCode::Eof);
    std::copy_n(at.begin(), h.table_id.size(), h.table_id.begin());
    // Reader has no raw byte copy, so the id is copied outside it and a new Reader starts behind
    // the 16 bytes. No read has happened on the old one, so no recorded failure is lost.
    r = Reader(at.subspan(h.table_id.size()));
  }
  // The order of these reads is the layout itself. After a failure each further read returns 0 or
  // an empty string and leaves the position alone, so the loops below see a count of 0.
  h.keyspace = r.string();
  h.table_name = r.string();
  h.generation = r.fixed(8);
  h.compression.algorithm = r.string();
  h.compression.chunk_length = static_cast<std::uint32_t>(r.fixed(4));
  const std::uint64_t parameters = r.count();
  for (std::uint64_t i = 0; i < parameters && !r.failure; ++i) {
    std::string key = r.string();
    std::string value = r.string();
    // Stored only when both halves were read, so a cut-off pair never enters the map; a repeated
    // key takes the later value.
    if (!r.failure) h.compression.parameters[std::move(key)] = std::move(value);
  }
  h.stats.count = r.fixed(8);
  for (auto& v : h.stats.signed_values) v = r.svint();
  // The eight bytes are the bit pattern of the double, not a number to convert: 0x3ff0000000000000
  // becomes 1.0.
  h.stats.ratio = std::bit_cast<double>(r.fixed(8));
  const std::uint64_t values = r.count();
  if (!r.failure) h.stats.values.reserve(reserve_for(values, sizeof(std::uint64_t)));
  for (std::uint64_t i = 0; i < values && !r.failure; ++i) {
    const std::uint64_t v = r.fixed(8);
    if (!r.failure) h.stats.values.push_back(v);
  }
  const std::uint64_t columns = r.count();
  if (!r.failure) h.columns.reserve(reserve_for(columns, sizeof(HeaderColumn)));
  for (std::uint64_t i = 0; i < columns && !r.failure; ++i) {
    HeaderColumn c;
    c.name = r.string();
    c.column_type = r.string();
    const auto flags = static_cast<std::uint8_t>(r.fixed(1));
    c.is_key_column = (flags & kColumnFlagKey) != 0;
    c.is_static = (flags & kColumnFlagStatic) != 0;
    c.is_clustering_column = (flags & kColumnFlagClustering) != 0;
    // The position is present in the input only when the key bit is set. Flags 0x05 mean key and
    // clustering with two more bytes to read; after flags 0x02 the next column starts at once.
    // Reading it in the wrong case would shift all later fields.
    if (c.is_key_column) c.key_position = static_cast<std::uint16_t>(r.fixed(2));
    if (!r.failure) h.columns.push_back(std::move(c));
  }
  const std::uint64_t properties = r.count();
  for (std::uint64_t i = 0; i < properties && !r.failure; ++i) {
    std::string key = r.string();
    std::string value = r.string();
    if (!r.failure) h.properties[std::move(key)] = std::move(value);
  }
  // The single exit for failures of the Reader; a partly filled record is dropped here.
  if (r.failure) return std::unexpected(*r.failure);
  return Parsed<SSTableHeader>{r.rest(), std::move(h)};
}

SSTableHeader header_from_component_header(const ComponentHeader& header) {
  SSTableHeader h;
  // Gives a pointer into header.fields, or null for an absent name, so each use below tests
  // presence and kind together.
  auto field = [&](const char* name) -> const FieldValue* {
    const auto it = header.fields.find(name);
    return it == header.fields.end() ? nullptr : &it->second;
  };
  // The size must match exactly because the copy has no bound of its own; otherwise table_id keeps
  // its initial value.
  if (const FieldValue* v = field("table_id"); v && v->kind == FieldValue::Kind::Bytes && v->bytes.size() == 16) {
    std::copy(v->bytes.begin(), v->bytes.end(), h.table_id.begin());
  }
  const FieldValue* ks = field("keyspace");
  h.keyspace = ks && ks->kind == FieldValue::Kind::String ? ks->text : "unknown";
  const FieldValue* t = field("table_name");
  h.table_name = t && t->kind == FieldValue::Kind::String ? t->text : "unknown";
  const FieldValue* g = field("generation");
  h.generation = g && g->kind == FieldValue::Kind::U64 ? g->unsigned_value : 0;
  h.compression.algorithm = "NONE";
  h.compression.chunk_length = kSpecHeaderChunkLength;
  h.stats.ratio = 1.0;
  h.version = header.version;
  h.version_code = header.version_code;
  return h;
}

// Does not look the magic up: magic and path serve only the message, so the caller must pass the
// code that belongs to this magic.
Result<std::uint8_t> require_known_version(std::optional<std::uint8_t> code, std::uint32_t magic,
                                           std::string_view path) {
  if (!code) {
    return fail(Error::corruption(
        fmt::format("Failed to map magic number 0x{:08x} to Cassandra version. File: {}", magic, path)));
  }
  return *code;
}

std::vector<std::string> supported_magic_list() {
  std::vector<std::string> out;
  out.reserve(kSupportedMagics.size());
  // Padding to eight digits keeps leading zeros, as in 0x0010045e.
  for (std::uint32_t m : kSupportedMagics) out.push_back(fmt::format("0x{:08x}", m));
  return out;
}

// Consults the table alone, not the version mapping used by parse_magic_and_version, so true does
// not by itself mean that a header with this magic parses.
bool is_supported_magic(std::uint32_t magic) {
  return std::find(kSupportedMagics.begin(), kSupportedMagics.end(), magic) != kSupportedMagics.end();
}

}  // namespace hx

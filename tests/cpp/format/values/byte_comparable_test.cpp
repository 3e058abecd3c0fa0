// Byte-comparable encoding against Cassandra's own (the committed output of
// the fixture tool's `bytecomparable` command), plus the hand-made cases
// Cassandra's corpus cannot show.
#include "format/values/byte_comparable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <algorithm>
#include <random>

namespace hx {
namespace {

using Json = nlohmann::json;

std::filesystem::path corpus_dir() {
  return std::filesystem::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated" / "bytecomparable";
}

// Parses one JSON document per non-empty line. A file that cannot be opened gives an empty vector
// rather than an error, because getline fails at once; the tests that compare against the corpus
// therefore assert a minimum number of lines before looping.
std::vector<Json> read_lines(const std::string& name) {
  std::vector<Json> out;
  std::ifstream in(corpus_dir() / name);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(Json::parse(line));
  }
  return out;
}

ByteString unhex(const std::string& text) {
  ByteString out;
  // Takes two digits per byte, so "80ff" gives 0x80, 0xFF. An odd last digit is dropped by the i +
  // 1 bound, and stoi throws when a pair does not start with a hex digit.
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto b : bytes) {
    // High nibble first and in lower case: the results are compared as text with the corpus's hex
    // strings.
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

// The user types of the corpus, which the type parser leaves as names.
void resolve_udts(CqlType& type) {
  // Matches on the name alone, under either kind the parser may leave it as. The fields must stay
  // in this order, since a user-type value is a sequence of fields without names.
  if ((type.kind == CqlType::Kind::Custom || type.kind == CqlType::Kind::UdtName) && type.name == "point") {
    type = CqlType::udt("point", {{"x", CqlType(CqlType::Kind::Int)}, {"y", CqlType(CqlType::Kind::Int)}});
    return;
  }
  if ((type.kind == CqlType::Kind::Custom || type.kind == CqlType::Kind::UdtName) && type.name == "address") {
    // An address holds a point, which is itself only a name here. It is resolved before being
    // embedded, because the early return below means the loop over args never visits the fields of
    // the new type.
    CqlType point = CqlType::udt_name("point");
    resolve_udts(point);
    type = CqlType::udt("address", {{"street", CqlType(CqlType::Kind::Text)},
                                    {"zip", CqlType(CqlType::Kind::Int)},
                                    {"tags", CqlType::frozen(CqlType::set(CqlType(CqlType::Kind::Text)))},
                                    {"at", CqlType::frozen(point)}});
    return;
  }
  // Replaces names nested in other types in place, at any depth.
  for (auto& arg : type.args) resolve_udts(arg);
}

CqlType cql_type_of(const std::string& text) {
  auto parsed = parse_cql_type(text);
  // EXPECT and not ASSERT, since ASSERT returns without a value and so needs a void function.
  // After a parse failure the test is already marked failed and goes on with a default type.
  EXPECT_TRUE(parsed) << text;
  CqlType t = parsed ? *parsed : CqlType();
  resolve_udts(t);
  return t;
}

ClusteringKind kind_of(const std::string& name) {
  if (name == "CLUSTERING") return ClusteringKind::Clustering;
  if (name == "INCL_START_BOUND") return ClusteringKind::InclusiveStart;
  if (name == "EXCL_START_BOUND") return ClusteringKind::ExclusiveStart;
  if (name == "INCL_END_BOUND") return ClusteringKind::InclusiveEnd;
  // Any name not matched above ends up here, a misspelt one included; such a line would then show
  // up as a difference in the encoded bytes.
  return ClusteringKind::ExclusiveEnd;
}

TEST(ByteComparableCassandra, ValuesEncodeAndDecodeAsCassandraDoes) {
  const auto lines = read_lines("values.jsonl");
  ASSERT_GT(lines.size(), 200u);
  for (const auto& line : lines) {
    const std::string type_text = line["type"];
    SCOPED_TRACE(type_text + " " + line["literal"].get<std::string>());
    const CqlType type = cql_type_of(type_text);
    const ByteString serialized = unhex(line["serialized"]);
    auto encoded = byte_comparable_value(type, serialized);
    ASSERT_TRUE(encoded) << encoded.error().to_string();
    // There are two layers: the outer result tells whether encoding failed, the inner optional
    // whether the value has an encoding at all. A null "bc" expects success with an empty
    // optional. The message dereferences the optional only when the expectation fails, which is
    // exactly when it holds bytes.
    if (line["bc"].is_null()) {
      EXPECT_FALSE(encoded->has_value()) << hex(**encoded);
      continue;
    }
    ASSERT_TRUE(encoded->has_value());
    EXPECT_EQ(hex(**encoded), line["bc"].get<std::string>());
    if (line["decoded"].is_null()) continue;
    size_t consumed = 0;
    const ByteString bc = unhex(line["bc"]);
    auto decoded = decode_byte_comparable_value(type, bc, consumed);
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    // Compared with the line's "decoded" field and not with "serialized", so that a value whose
    // encoding does not bring back the very same bytes can still be checked.
    EXPECT_EQ(hex(*decoded), line["decoded"].get<std::string>());
    EXPECT_EQ(consumed, bc.size());
  }
}

TEST(ByteComparableCassandra, ClusteringsAndBoundsEncodeAsCassandraDoes) {
  const auto lines = read_lines("clusterings.jsonl");
  ASSERT_GT(lines.size(), 80u);
  for (const auto& line : lines) {
    SCOPED_TRACE(line.dump());
    std::vector<ByteComparableColumn> columns;
    for (size_t i = 0; i < line["types"].size(); ++i) {
      columns.push_back({cql_type_of(line["types"][i]), line["orders"][i] == "desc"});
    }
    std::vector<ByteString> storage;
    for (const auto& s : line["serialized"]) storage.push_back(unhex(s));
    // The spans point into storage, so storage is filled completely first and has to outlive the
    // encode call.
    std::vector<std::optional<std::span<const std::uint8_t>>> values(storage.begin(), storage.end());
    auto encoded = byte_comparable_clustering(columns, values, kind_of(line["kind"]));
    ASSERT_TRUE(encoded) << encoded.error().to_string();
    EXPECT_EQ(hex(*encoded), line["bc"].get<std::string>());
    if (line["decoded"].is_null()) continue;
    auto decoded = decode_byte_comparable_clustering(columns, *encoded);
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    // Only lines with a "decoded" entry get this far, and each of them must be a full clustering
    // and not a bound.
    EXPECT_EQ(decoded->kind, ClusteringKind::Clustering);
    ASSERT_EQ(decoded->values.size(), line["decoded"].size());
    for (size_t i = 0; i < decoded->values.size(); ++i) {
      ASSERT_TRUE(decoded->values[i].has_value());
      EXPECT_EQ(hex(*decoded->values[i]), line["decoded"][i].get<std::string>()) << "component " << i;
    }
  }
}

TEST(ByteComparableCassandra, PartitionKeysAsPartitionsDbOrdersThem) {
  const auto lines = read_lines("partition_keys.jsonl");
  ASSERT_GT(lines.size(), 15u);
  std::vector<std::string> distinct;
  for (const auto& line : lines) {
    SCOPED_TRACE(line.dump());
    const ByteString key = unhex(line["key"]);
    EXPECT_EQ(partition_token(key), line["token"].get<std::int64_t>());
    EXPECT_EQ(partition_hash_byte(key), line["hash_byte"].get<int>());
    const ByteString encoded = byte_comparable_partition_key(key);
    EXPECT_EQ(hex(encoded), line["bc"].get<std::string>());
    auto decoded = decode_byte_comparable_partition_key(encoded);
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    EXPECT_EQ(*decoded, key);
    distinct.push_back(hex(encoded));
  }
  // Composite keys ('a', 'bc') and ('ab', 'c') keep their component lengths.
  std::sort(distinct.begin(), distinct.end());
  // unique drops only adjacent repeats, hence the sort before it. It returns end() exactly when
  // nothing was dropped, so this also requires that the corpus lists no key twice.
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
}

TEST(ByteComparable, SmallValuesTableDriven) {
  using K = CqlType::Kind;
  struct Case {
    K kind;
    ByteString serialized;
    std::string encoded;  // hex; "" for no source
  };
  // Fixed-width integers have their top bit flipped, so -1 (ffffffff) becomes 7fffffff and sorts
  // before 0 (80000000). Doubles with the sign bit clear flip that bit too; those with it set have
  // every bit inverted, which turns -0.0 into 7fff.... In a blob a zero byte needs an escape,
  // because 00 also ends the component: {00, 41} gives 00 ff 41 00, and a trailing zero gives 00
  // fe.
  const std::vector<Case> cases{
      {K::Int, {0, 0, 0, 0}, "80000000"},
      {K::Int, {0xFF, 0xFF, 0xFF, 0xFF}, "7fffffff"},
      {K::BigInt, {0, 0, 0, 0, 0, 0, 0, 1}, "81"},  // variable length, not 8 bytes
      {K::BigInt, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC0}, "40"},
      {K::TinyInt, {0x80}, "00"},
      {K::TinyInt, {0x7F}, "ff"},
      {K::SmallInt, {0xFF, 0xFE}, "7ffe"},
      {K::Text, {}, "00"},
      {K::Blob, {0x00, 0x41}, "00ff4100"},
      {K::Blob, {0x41, 0x00}, "4100fe"},
      {K::Double, {0x80, 0, 0, 0, 0, 0, 0, 0}, "7fffffffffffffff"},  // -0.0
      {K::Double, {0x7F, 0xF8, 0, 0, 0, 0, 0, 0}, "fff8000000000000"},  // NaN
      {K::Int, {}, ""},
  };
  for (const auto& c : cases) {
    auto e = byte_comparable_value(CqlType(c.kind), c.serialized);
    ASSERT_TRUE(e) << e.error().to_string();
    // An absent encoding is written as "", which cannot be confused with a present one in this
    // table: even the empty text encodes to one byte, "00".
    EXPECT_EQ(*e ? hex(**e) : "", c.encoded) << hex(c.serialized);
  }
  const ByteString one{0, 0, 0, 1}, a{'a'};
  struct ClusteringCase {
    bool second_descending;
    std::string encoded;
  };
  // Read the first key as 40, 80000001 (the int 1), 40, 61 00 (the text "a" and its end), 38. The
  // descending column inverts only its own component, 61 00 to 9e ff; the separators and the
  // terminator stay as they are.
  for (const auto& c : std::vector<ClusteringCase>{{false, "408000000140610038"}, {true, "4080000001409eff38"}}) {
    const std::vector<ByteComparableColumn> columns{{CqlType(K::Int), false}, {CqlType(K::Text), c.second_descending}};
    auto e = byte_comparable_clustering(columns, {one, a}, ClusteringKind::Clustering);
    ASSERT_TRUE(e);
    EXPECT_EQ(hex(*e), c.encoded);
  }
  // Unbounded slices on either order: before and after every clustering.
  for (const bool descending : {false, true}) {
    // A clustering starts with 40, as the keys above show, so 20 sorts before it and 60 after it.
    // The bounds are the same for both directions, because inversion touches component bytes and
    // not separators.
    auto keys = byte_comparable_slice({{CqlType(K::Int), descending}}, {}, {});
    ASSERT_TRUE(keys);
    EXPECT_EQ(hex(keys->first), "20");
    EXPECT_EQ(hex(keys->second), "60");
  }
  // The empty key has the minimum token, its sign-flipped bytes all zero.
  EXPECT_EQ(hex(byte_comparable_partition_key({})), "400000000000000000400038");
}

// Data bytes equal to separators stay inside their component.
TEST(ByteComparable, SeparatorBytesInsideAComponentAreData) {
  const std::vector<ByteComparableColumn> columns{{CqlType(CqlType::Kind::Blob), false},
                                              {CqlType(CqlType::Kind::Blob), true},
                                              {CqlType(CqlType::Kind::Int), false}};
  // The first value contains the terminator 38, the second the separator 40 and a run of zeros,
  // the latter in a descending column so that inverted escapes are covered too. The int at the end
  // decodes correctly only if the decoder found the true end of the second blob.
  const ByteString a{0x38, 0x00, 0x3E}, b{0x40, 0x00, 0x00, 0x38}, c{0, 0, 0, 5};
  auto encoded = byte_comparable_clustering(columns, {a, b, c}, ClusteringKind::Clustering);
  ASSERT_TRUE(encoded);
  auto decoded = decode_byte_comparable_clustering(columns, *encoded);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  ASSERT_EQ(decoded->values.size(), 3u);
  EXPECT_EQ(*decoded->values[0], a);
  EXPECT_EQ(*decoded->values[1], b);
  EXPECT_EQ(*decoded->values[2], c);
}

TEST(ByteComparable, ClusteringOrderFollowsTheDoubleOrderAscendingAndDescending) {
  // -inf < -1 < -0.0 < 0.0 < 1 < +inf < NaN, as Cassandra's double comparator.
  const std::vector<std::uint64_t> doubles{0xFFF0000000000000ULL, 0xBFF0000000000000ULL, 0x8000000000000000ULL, 0,
                                           0x3FF0000000000000ULL, 0x7FF0000000000000ULL, 0x7FF8000000000000ULL};
  for (const bool descending : {false, true}) {
    const std::vector<ByteComparableColumn> columns{{CqlType(CqlType::Kind::Double), descending}};
    // Declared inside the loop over directions, so the last key of the ascending run is not
    // compared with the first key of the descending one.
    ByteString previous;
    for (size_t i = 0; i < doubles.size(); ++i) {
      ByteString v;
      // Writes the bits most significant byte first, as doubles are serialized: 1.0 becomes 3f f0
      // followed by six zero bytes.
      for (int s = 56; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(doubles[i] >> s));
      auto e = byte_comparable_clustering(columns, {v}, ClusteringKind::Clustering);
      ASSERT_TRUE(e);
      // The first round has no predecessor, and an empty string would compare less than any key,
      // which contradicts the descending expectation.
      if (i > 0) EXPECT_EQ(previous < *e, !descending) << i;
      previous = *e;
    }
  }
}

TEST(ByteComparable, DamagedEncodingsAreErrors) {
  const std::vector<ByteComparableColumn> columns{{CqlType(CqlType::Kind::Int), false}};
  struct Case {
    ByteString bytes;
  };
  // Each case departs from the well-formed key for the int 1, which is 40 80 00 00 01 38.
  const std::vector<Case> cases{
      {{}},                          // nothing at all
      {{0x40, 0x80, 0x00}},          // int cut short
      {{0x40, 0x80, 0, 0, 1}},       // no terminator
      {{0x40, 0x80, 0, 0, 1, 0x40, 0x80, 0, 0, 1, 0x38}},  // more components than columns
      {{0x77, 0x38}},                // not a separator
      {{0x40, 0x80, 0, 0, 1, 0x38, 0x00}},  // bytes after the end
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(decode_byte_comparable_clustering(columns, c.bytes)) << hex(c.bytes);
  }
  // A counter has no order; a timeuuid must be version 1.
  EXPECT_FALSE(byte_comparable_value(CqlType(CqlType::Kind::Counter), ByteString(8, 0)));
  // The version sits in the high nibble of byte 6, so sixteen zero bytes carry version 0.
  EXPECT_FALSE(byte_comparable_value(CqlType(CqlType::Kind::TimeUuid), ByteString(16, 0)));
  EXPECT_FALSE(byte_comparable_value(CqlType(CqlType::Kind::Int), ByteString(3, 0)));
  // A key whose token does not match its bytes is not a trie key of it.
  ByteString key{'a'};
  ByteString encoded = byte_comparable_partition_key(key);
  // Byte 0 is the separator and bytes 1 to 8 hold the token, so this changes the token and leaves
  // the key bytes alone.
  encoded[3] ^= 1;
  EXPECT_FALSE(decode_byte_comparable_partition_key(encoded));
}

// Damaged encodings of every corpus value decode to something or fail; none
// reads past its input or allocates without bound.
TEST(ByteComparable, DamagedEncodingsOfTheCorpusFailCleanly) {
  // The fixed seed makes every run damage the same bytes, so a failure can be repeated.
  std::mt19937 random(7);
  for (const auto& line : read_lines("values.jsonl")) {
    if (line["bc"].is_null()) continue;
    const CqlType type = cql_type_of(line["type"]);
    const ByteString bc = unhex(line["bc"]);
    for (int round = 0; round < 40; ++round) {
      ByteString damaged = bc;
      // The new byte may happen to equal the old one, which is one reason a successful decode is
      // accepted below. The modulus needs at least one byte in every non-null encoding.
      damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
      // Every fifth round also cuts the input, to a length between 0 and one less than the full
      // size.
      if (round % 5 == 0) damaged.resize(random() % damaged.size());
      size_t consumed = 0;
      auto decoded = decode_byte_comparable_value(type, damaged, consumed);
      if (decoded) EXPECT_LE(consumed, damaged.size());
      const std::vector<ByteComparableColumn> columns{{type, round % 2 == 1}};
      // The leading separator gets the clustering decoder past its first check and into the
      // damaged component. Its result does not matter here, only that the call returns.
      ByteString as_clustering{byte_comparable::kNextComponent};
      as_clustering.insert(as_clustering.end(), damaged.begin(), damaged.end());
      (void)decode_byte_comparable_clustering(columns, as_clustering);
    }
  }
  // A decimal exponent far past what any scale gives would need 10^(2^31)
  // to rebuild: refused, not computed.
  size_t consumed = 0;
  EXPECT_FALSE(decode_byte_comparable_value(CqlType(CqlType::Kind::Decimal),
                                            ByteString{0xC4, 0x7F, 0xFF, 0xFF, 0xFF, 0x81, 0x00}, consumed));
}

}  // namespace
}  // namespace hx

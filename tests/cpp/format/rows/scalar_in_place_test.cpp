// The in-place decode of common scalar values must give exactly what the
// general decoder gives, overwrite whatever the reused value held, and hand
// back every case it does not take (wrong widths, empty values of
// fixed-width types, bad UTF-8) untouched.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "format/rows/cell_reader.h"
#include "format/values/cell_value.h"
#include "types/value_text.h"

namespace hx {
namespace {

using K = CqlType::Kind;

struct InPlaceCase {
  K kind;
  Bytes bytes;
};

std::vector<InPlaceCase> cases() {
  const Bytes sixteen(16, 0xAB);
  return {
      {K::Boolean, {0x01}},
      {K::Boolean, {0x00}},
      {K::Boolean, {}},
      {K::TinyInt, {0xFF}},
      {K::TinyInt, {0x01, 0x02}},
      {K::SmallInt, {0x80, 0x01}},
      {K::SmallInt, {}},
      {K::Int, {0x80, 0x00, 0x00, 0x01}},
      {K::Int, {0x01, 0x02, 0x03}},
      {K::Int, {}},
      {K::BigInt, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
      {K::Float, {0x3F, 0xC0, 0x00, 0x00}},
      {K::Double, {0xC0, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18}},
      {K::Double, {0x01}},
      {K::Timestamp, {0x00, 0x00, 0x01, 0x7F, 0x00, 0x00, 0x00, 0x00}},
      {K::Date, {0x80, 0x00, 0x00, 0x00}},
      {K::Date, {0x7F, 0xFF, 0xFF, 0xFF}},
      {K::Time, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xE8}},
      {K::Uuid, sixteen},
      {K::TimeUuid, sixteen},
      {K::Uuid, Bytes(15, 0x01)},
      {K::Text, {'h', 'i'}},
      {K::Text, {}},
      // Long enough for the eight-byte ASCII steps, with a multi-byte
      // character after them and at the very end.
      {K::Varchar, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0xC3, 0xA9, 'j', 'k', 'l', 'm', 'n', 'o', 'p', 0xE2,
                    0x82, 0xAC}},
      {K::Ascii, {'p', 'l', 'a', 'i', 'n'}},
      {K::Text, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xC3}},
      {K::Text, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0xED, 0xA0, 0x80}},
      {K::Text, {0xFF}},
      {K::Blob, {0x00, 0xFF}},
      {K::Blob, {}},
  };
}

// What the previous cell may have left in the reused value.
std::vector<Value> previous_values() {
  return {Value::null(), Value::text(std::string(100, 'x')), Value::blob(Bytes(50, 7)), Value::integer(9),
          Value::empty()};
}

TEST(ScalarInPlaceTest, AgreesWithTheGeneralDecoderWhateverTheValueHeld) {
  const ValueDecodeContext context;
  for (const InPlaceCase& c : cases()) {
    const CqlType type(c.kind);
    const auto general = decode_cassandra_value(type, c.bytes, context, "c");
    for (const Value& before : previous_values()) {
      Value reused = before;
      const bool taken = decode_scalar_in_place(type, c.bytes, reused);
      const std::string label = fmt::format("{} of {} bytes over {}", cql_type_kind_name(c.kind), c.bytes.size(),
                                            debug_value(before));
      if (!taken) {
        EXPECT_TRUE(values_equal(reused, before)) << label << ": changed a value it did not take";
        continue;
      }
      ASSERT_TRUE(general.has_value()) << label << ": taken, but the general decoder refuses it";
      EXPECT_EQ(reused.kind(), general->kind()) << label;
      EXPECT_TRUE(values_equal(reused, *general)) << label << ": " << debug_value(reused) << " vs "
                                                  << debug_value(*general);
    }
  }
}

TEST(ScalarInPlaceTest, LeavesRefusedAndEmptyValuesToTheGeneralDecoder) {
  const ValueDecodeContext context;
  for (const InPlaceCase& c : cases()) {
    const CqlType type(c.kind);
    const auto general = decode_cassandra_value(type, c.bytes, context, "c");
    Value reused;
    const bool taken = decode_scalar_in_place(type, c.bytes, reused);
    if (!general || general->kind() == Value::Kind::Empty) {
      EXPECT_FALSE(taken) << cql_type_kind_name(c.kind) << " of " << c.bytes.size() << " bytes";
    }
  }
}

// Text of every length up to three words, with one non-ASCII byte at each
// place in turn (a valid two-byte character, a lone lead byte, a byte that
// starts nothing): the quick ASCII pass reads short text in overlapping
// words, and must never let one of them through unchecked.
TEST(ScalarInPlaceTest, TextOfEveryLengthWithANonAsciiByteAnywhere) {
  const ValueDecodeContext context;
  const CqlType type(K::Text);
  for (size_t n = 1; n <= 24; ++n) {
    for (size_t at = 0; at < n; ++at) {
      for (const Bytes& insert : {Bytes{0xC3, 0xA9}, Bytes{0xC3}, Bytes{0xFF}}) {
        if (at + insert.size() > n) continue;
        Bytes bytes(n, 'a');
        std::copy(insert.begin(), insert.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        const auto general = decode_cassandra_value(type, bytes, context, "c");
        Value reused = Value::integer(1);
        const bool taken = decode_scalar_in_place(type, bytes, reused);
        const std::string label = fmt::format("{} bytes, 0x{:02x} at {}", n, insert[0], at);
        EXPECT_EQ(taken, general.has_value()) << label;
        if (taken && general) EXPECT_TRUE(values_equal(reused, *general)) << label;
      }
    }
  }
}

TEST(ScalarInPlaceTest, OtherTypesAreNotTaken) {
  const Bytes four{0, 0, 0, 1};
  for (const CqlType& type : {CqlType::frozen(CqlType(K::Int)), CqlType(K::Varint), CqlType(K::Decimal),
                              CqlType(K::Inet), CqlType(K::Counter), CqlType::custom("org.example.Type")}) {
    Value reused = Value::text("kept");
    EXPECT_FALSE(decode_scalar_in_place(type, four, reused)) << cql_type_debug(type);
    EXPECT_TRUE(values_equal(reused, Value::text("kept")));
  }
}

}  // namespace
}  // namespace hx

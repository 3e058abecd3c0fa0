// Random and mutated bytes through every decoder of outside bytes: each must
// return a value or a failure, never read outside its input, never crash.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "format/values/typed_value.h"
#include "format/values/udt.h"
#include "format/values/partition_key_codec.h"
#include "types/udt_registry.h"
#include "test_support/fuzz_rounds.h"

namespace hx {
namespace {

using B = std::vector<std::uint8_t>;

// One fuzz input through the typed-value decoders.
void decode_everything(const B& input, const TypedValueContext& context) {
  // The id byte is cast to NativeTypeId without a check, so the decoders also have to cope with an
  // id they may not know, as 0xFF tries out.
  static constexpr std::uint8_t kIds[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0C, 0x0D, 0x0E,
                                          0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x20, 0x21, 0x22, 0x30, 0x31, 0xFF};
  for (const std::uint8_t id : kIds) {
    // The defaulted arguments of a function are not part of its pointer type, so the call has to
    // pass context and depth 0 itself.
    for (auto* decode : {&parse_simple_value, &parse_typed_value}) {
      auto r = decode(input, static_cast<NativeTypeId>(id), context, 0);
      if (r) {
        // On success, rest must be a window into input. After four bytes of a 13-byte input it
        // starts at offset 4 with size 9 and ends exactly at the end.
        ASSERT_GE(r->rest.data(), input.data());
        ASSERT_LE(r->rest.data() + r->rest.size(), input.data() + input.size());
      } else {
        (void)typed_value_error(r.error(), input);
      }
    }
  }
}

TEST(TypedValueFuzzTest, RandomAndMutatedInputs) {
  UdtRegistry registry;
  // Type p holds a list of p, so random bytes can lead the decoders into recursion through the
  // registry.
  registry.register_udt(UdtDefinition{"ks", "p", {{"a", CqlType(CqlType::Kind::Int), true},
                                                  {"b", CqlType::list(CqlType::custom("p")), true}}});
  const TypedValueContext context{&registry, "ks"};
  // Seeds: valid values of several layouts, then mutated byte by byte.
  const std::vector<B> seeds = {
      {0x02, 0x00, 0x09, 0x04, 0, 0, 0, 1, 0x04, 0, 0, 0, 2},
      {0x04, 0x09, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x08, 0, 0, 0, 2},
      {0x01, 0x0D, 0x09, 0x01, 'k', 0x04, 0, 0, 0, 9},
      {0x04, 0x09, 0x0D, 0, 0, 0, 4, 0, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0xFF},
      {0x02, 'p', 0x04, 0x02, 'a', 0x09, 0x02, 'b', 0x20, 0, 0, 0, 4, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF},
  };
  // The fixed seed gives the same byte sequence on each run, so a failing input comes back. An
  // added or removed draw changes the inputs after it.
  std::mt19937 rng(1234);
  for (const B& seed : seeds) {
    decode_everything(seed, context);
    for (int round = 0; round < test::fuzz_rounds(200); ++round) {
      // Each round starts from a fresh copy, so edits do not pile up and the input stays close to
      // a valid value.
      B mutated = seed;
      const int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits; ++e) mutated[rng() % mutated.size()] = static_cast<std::uint8_t>(rng());
      // About one round in four cuts the input to between 0 and size - 1 bytes. The cut comes
      // after the edits because they take a remainder by size(), which must not be zero.
      if (rng() % 4 == 0) mutated.resize(rng() % mutated.size());
      decode_everything(mutated, context);
    }
  }
  for (int round = 0; round < test::fuzz_rounds(300); ++round) {
    // Lengths run from 0 to 63, so empty input is covered too.
    B random(rng() % 64);
    for (auto& b : random) b = static_cast<std::uint8_t>(rng());
    decode_everything(random, context);
    // The results are dropped: random bytes may decode or fail, and this part checks just that the
    // calls return.
    for (const CqlType& type : {CqlType::custom("p"), CqlType::map(CqlType(CqlType::Kind::Text), CqlType::custom("p")),
                                CqlType::frozen(CqlType::set(CqlType(CqlType::Kind::Varint)))}) {
      (void)parse_value_by_cql_type(random, type, "ks", &registry);
    }
    const std::vector<KeyColumn> keys = {KeyColumn{"a", "text", 0}, KeyColumn{"b", "decimal", 1},
                                         KeyColumn{"c", "duration", 2}};
    (void)decode_partition_key(random, keys);
  }
}

}  // namespace
}  // namespace hx

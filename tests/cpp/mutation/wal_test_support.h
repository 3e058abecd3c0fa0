// Mutations and byte builders shared by the mutation and log-record tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mutation/mutation.h"
#include "mutation/wal_payload.h"

namespace hx::test {

// A mutation that uses every part of the model: each Value kind a record can
// hold (all but Json), every cell operation, every bound kind and every
// optional element, within the tagged record's rules.
Mutation rich_mutation();
// The least a mutation holds: a key and a timestamp.
Mutation minimal_mutation();
// `m` without what `shape` cannot carry (expiry times in every untagged
// shape; deletion times of DeleteColumn, the row tombstone, the column
// timestamps and the local deletion time where the shape lacks them).
Mutation fit_to_shape(Mutation m, WalShape shape);

// A canonical text of every field, for comparisons with a readable diff.
std::string describe(const Mutation& m);

// Little-endian bytes written by hand, for fixtures independent of the
// encoder under test.
class LeBytes {
 public:
  LeBytes& u8(std::uint8_t v);
  LeBytes& u32(std::uint32_t v);
  LeBytes& u64(std::uint64_t v);
  LeBytes& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  LeBytes& i64(std::int64_t v) { return u64(static_cast<std::uint64_t>(v)); }
  LeBytes& text(std::string_view s);
  LeBytes& raw(std::vector<std::uint8_t> bytes);
  LeBytes& tag(std::uint32_t version = 1);  // "HXWL" and the version
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Elements 0-4 of the mutation `minimal_mutation` describes: keyspace "ks",
// table "t", partition key [("id", Integer 1)], no clustering key, no
// operations, timestamp 1000.
LeBytes& minimal_head(LeBytes& b);

}  // namespace hx::test

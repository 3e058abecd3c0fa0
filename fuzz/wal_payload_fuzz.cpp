// A write-ahead log record's payload, in every shape it may take; what
// decodes is encoded again.
#include "mutation/wal_payload.h"
#include "support/fuzz_support.h"
#include "types/value.h"

// Records of each shape, encoded by the code itself.
extern "C" void HxFuzzSeedInputs(void (*add)(const std::uint8_t* data, size_t size)) {
  hx::Mutation m;
  m.keyspace = "ks";
  m.table = "t";
  m.partition_key.values = {{"id", hx::Value::integer(42)}, {"name", hx::Value::text("n")}};
  m.clustering_key = hx::ClusteringKey{{{"at", hx::Value::timestamp(1735689600000)}}};
  // The values include a null on its own and inside a list, a set nested in a map, and an empty
  // frozen list inside a tuple.
  const hx::Value values[] = {
      hx::Value::null(), hx::Value::bigint(1), hx::Value::text("x"), hx::Value::blob({0, 1}),
      hx::Value::list({hx::Value::integer(1), hx::Value::null()}),
      hx::Value::map({hx::MapEntry{hx::Value::text("k"), hx::Value::set({hx::Value::integer(2)})}}),
      hx::Value::tuple({hx::Value::integer(1), hx::Value::frozen(hx::Value::list({}))}),
      hx::Value::decimal(2, {0x30, 0x39}), hx::Value::duration(1, -2, 3)};
  int i = 0;
  // Each value gets a column of its own, c0 to c8.
  for (const auto& v : values) m.operations.push_back({hx::CellOperation::Write{"c" + std::to_string(i++), v}});
  // The remaining operations use the other kinds of cell change: a write that expires, a column
  // deletion and a write to one element of a collection.
  m.operations.push_back({hx::CellOperation::WriteWithTtl{"ttl", hx::Value::text("soon"), 60, std::nullopt}});
  m.operations.push_back({hx::CellOperation::DeleteColumn{"gone", std::nullopt}});
  m.operations.push_back({hx::CellOperation::WriteComplexElement{"tags", {'a'}, hx::Value::text("v"), 5,
                                                                 std::nullopt, std::nullopt, false}});
  m.write_timestamp = 1700000000000000;
  // Both numbers name the same instant, first in microseconds and then in seconds, and it is
  // earlier than the write timestamp above.
  m.partition_deletion = hx::MutationDeletion{1600000000000000, 1600000000};
  // Bottom to top leaves both ends open, so the range covers every row of the partition.
  m.range_tombstones.push_back(hx::RangeTombstone{hx::RangeTombstoneBound::bottom(), hx::RangeTombstoneBound::top(),
                                                  1, 1});
  for (auto shape : {hx::WalShape::Tagged, hx::WalShape::UntaggedMutation, hx::WalShape::PreCellWriteTimestamps,
                     hx::WalShape::PreRowTombstone, hx::WalShape::LegacyWithLdt, hx::WalShape::Legacy}) {
    // A shape that cannot carry this mutation returns an error and simply adds no seed; the others
    // are still tried.
    if (auto bytes = hx::encode_wal_record(m, shape)) add(bytes->data(), bytes->size());
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  auto decoded = hx::decode_wal_record(hxfuzz::bytes_of(data, size));
  // Encoding uses the shape the decoder recognised, so an older record goes back through its own
  // layout and not the current one. The result is dropped without being compared with the input,
  // so a refusal to encode is an accepted outcome.
  if (decoded) (void)hx::encode_wal_record(decoded->mutation, decoded->shape);
  return 0;
}

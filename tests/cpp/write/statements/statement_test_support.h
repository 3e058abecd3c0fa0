// A small table set and a fixed clock for the statement-conversion tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mutation/mutation.h"
#include "schema/table_schema.h"
#include "types/udt_registry.h"
#include "write/statements/statement_mutations.h"

namespace hx::test {

// 2024-06-01T00:00:00Z plus half a second.
inline constexpr std::int64_t kNowMicros = 1'717'200'000'500'000;
inline constexpr std::uint32_t kNowSeconds = 1'717'200'000;

inline write::WriteClock fixed_clock() {
  return write::WriteClock{[] { return kNowMicros; }};
}

inline TableSchema make_table(std::string table, std::vector<KeyColumn> pk, std::vector<ClusteringColumn> ck,
                              std::vector<ColumnSchema> regular) {
  TableSchema s;
  s.keyspace = "ks";
  s.table = std::move(table);
  s.partition_keys = std::move(pk);
  s.clustering_keys = std::move(ck);
  for (const auto& k : s.partition_keys) s.columns.push_back(ColumnSchema{k.name, k.data_type});
  for (const auto& c : s.clustering_keys) s.columns.push_back(ColumnSchema{c.name, c.data_type});
  for (auto& c : regular) s.columns.push_back(std::move(c));
  return s;
}

// t (k int, c int, v int, w text, asc ascii, s int static, l list<int>,
//    m map<text,int>, st set<int>, fl frozen<list<int>>, fs frozen<set<int>>,
//    a addr, fa frozen<addr>, tp tuple<int,text>, PRIMARY KEY (k, c))
inline TableSchema clustered_table() {
  return make_table("t", {{"k", "int", 0}}, {{"c", "int", 0}},
                    {{"v", "int"},
                     {"w", "text"},
                     {"asc", "ascii"},
                     {"s", "int", true, true},
                     {"l", "list<int>"},
                     {"m", "map<text, int>"},
                     {"st", "set<int>"},
                     {"fl", "frozen<list<int>>"},
                     {"fs", "frozen<set<int>>"},
                     {"a", "addr"},
                     {"fa", "frozen<addr>"},
                     {"tp", "tuple<int, text>"}});
}

// A counter table, as Cassandra has them (its columns all counters):
// n (k int, c int, n counter, sn counter static, PRIMARY KEY (k, c))
inline TableSchema counter_table() {
  return make_table("n", {{"k", "int", 0}}, {{"c", "int", 0}}, {{"n", "counter"}, {"sn", "counter", true, true}});
}

// Two clustering columns, the second descending.
inline TableSchema wide_table() {
  return make_table("w", {{"k", "int", 0}}, {{"c1", "int", 0}, {"c2", "int", 1, ClusteringOrder::Desc}},
                    {{"v", "int"}});
}

inline TableSchema unclustered_table() { return make_table("u", {{"k", "text", 0}}, {}, {{"v", "int"}}); }

inline UdtRegistry test_udts() {
  UdtRegistry r;
  UdtDefinition addr;
  addr.keyspace = "ks";
  addr.name = "addr";
  addr.fields.push_back(UdtFieldDefinition{"street", CqlType(CqlType::Kind::Text)});
  addr.fields.push_back(UdtFieldDefinition{"zip", CqlType(CqlType::Kind::Int)});
  r.register_udt(addr);
  return r;
}

}  // namespace hx::test

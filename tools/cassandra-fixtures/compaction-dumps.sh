#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/compaction: Cassandra 5.0's own compaction (compact-dump) of the
# tables of several generations, at two clocks and two gc_grace_seconds, each output's dump and the rows the
# compaction counted (counts.json). The inputs are the "nb" tables of set1_types and set3_deletions, and the
# tables of compaction/purged, which Cassandra 4.1 writes here (apply) from its statements.cql.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
data="$here/../../tests/data/cassandra-generated"
purged="$data/compaction/purged"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$here/fixtures.sh" c41 apply --schema "$purged/schema.cql" --statements "$purged/statements.cql" --out "$work/purged"
rm -rf "$purged/data"
cp -r "$work/purged/data" "$purged/data"
cp "$work/purged/results.jsonl" "$purged/results.jsonl"
tables=(
  "$data/nb/set1_types/schema.cql $data/nb/set1_types/data/set1_types/counters-39940ca415c63230b7e3ecc387d31040"
  "$data/nb/set3_deletions/schema.cql $data/nb/set3_deletions/data/set3_deletions/events-0f21119221fa345e9ded7b12bc99c017"
  "$data/nb/set3_deletions/schema.cql $data/nb/set3_deletions/data/set3_deletions/ranges-b7fa7c407c163554b58e1deab5a0fabb"
  "$data/nb/set3_deletions/schema.cql $data/nb/set3_deletions/data/set3_deletions/ttl_cells-b592bbc5d7cc361e9653c7acd00014c0"
  "$purged/schema.cql $purged/data/purged/t-5d1e7a1c0b1f4c559a2e1f0000000001"
  "$purged/schema.cql $purged/data/purged/expired-5d1e7a1c0b1f4c559a2e1f0000000002"
)
for now in 1717200060 1735689600; do
  for grace in 0 default; do
    out="$data/compaction/nb/now_$now/gc_grace_$grace"
    for t in "${tables[@]}"; do
      read -r schema dir <<<"$t"
      args=(--data "$dir" --schema "$schema" --now "$now" --out "$out")
      [ "$grace" = default ] || args+=(--gc-grace "$grace")
      rm -rf "$out/$(basename "$(dirname "$dir")")/$(basename "$dir")"
      "$here/fixtures.sh" c50 compact-dump "${args[@]}"
    done
  done
done

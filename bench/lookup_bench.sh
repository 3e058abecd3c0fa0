#!/usr/bin/env bash
# Point reads by partition key: ours against Cassandra's own reader, on the
# same generations, in one run.
#
#   bench/lookup_bench.sh [big|bti]          (default big)
#
# 1. Generates, when they are not there yet, with the fixture tool's
#    generate-large (never committed; needs Java 17, Maven and Maven Central
#    the first time), both formats:
#      <data>/lookup  2,000,000 rows, 20 per partition (100,000 partitions)
#      <data>/wide    1,000,000 rows, 10,000 per partition (100 partitions)
# 2. Builds halvex_bench (Release) in build/bench/ when needed.
# 3. Runs Cassandra's lookup-bench (partition and first_row on the lookup
#    table, slice on the wide one: 100 rows from the middle), once with its
#    chunk cache on and once off, and our cases of bench/lookup_bench.cpp on
#    the same generations, warm and cold.
# 4. Prints both sides' lookups/s and the ratios (the target is at least 3):
#    warm is Cassandra's chunk cache on against our block cache, cold is its
#    chunk cache off (Cassandra's default) against a block cache that keeps
#    nothing.
#
# Environment: HALVEX_BENCH_DATA, HALVEX_BENCH_BUILD, HALVEX_BENCH_CPU and
# HALVEX_BENCH_JOBS as bench/common.sh gives them.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup
bench_cores
format="$(bench_format "${1:-}")"

lookup_dir="$(bench_ensure_table "$data/lookup" "$format" --table lookup --rows 2000000 --rows-per-partition 20)"
wide_dir="$(bench_ensure_table "$data/wide" "$format" --table wide --rows 1000000 --rows-per-partition 10000)"

bench_build
# Cassandra 4.1 and 5.0 run with the chunk cache off by default: every read
# then reads, checks and decompresses its chunk again, as our block cache
# keeping nothing does. So the warm rows set Cassandra's chunk cache on
# against our configured block cache, the cold rows Cassandra's default
# against a block cache that keeps nothing. One JVM per setting: Cassandra
# fixes it when its cache class loads.
echo "== Cassandra's lookups on $lookup_dir and $wide_dir (chunk cache on, then off)" >&2
{
  for cache in on off; do
    "${pin[@]}" "$fixtures" c50 lookup-bench --chunk-cache "$cache" --data "$lookup_dir" --kinds partition,first_row
    "${pin[@]}" "$fixtures" c50 lookup-bench --chunk-cache "$cache" --data "$wide_dir" --kinds slice
  done
} | grep -o '{"bench":"lookup".*' > "$results/cassandra-lookup-$format.json"

echo "== our lookups" >&2
HALVEX_BENCH_LOOKUP_DIR="$lookup_dir" HALVEX_BENCH_WIDE_DIR="$wide_dir" "${pin[@]}" "$build/halvex_bench" \
  --benchmark_filter='^(LookupPartition|LookupFirstRow|SliceMiddle)(Cold)?(Reused)?/' \
  --benchmark_out="$results/halvex-lookup-$format.json" --benchmark_out_format=json >&2

python3 - "$results/cassandra-lookup-$format.json" "$results/halvex-lookup-$format.json" <<'EOF'
import json
import sys

cassandra = {}
for line in open(sys.argv[1]):
    j = json.loads(line)
    cassandra[(j["kind"], j["chunk_cache"])] = j
ours = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[2]))["benchmarks"]}


def our_rate(case):
    b = ours.get(case)
    if not b or b.get("error_occurred"):
        return None
    return b["lookups_per_s"]


print(f"{'kind':<28}{'Cassandra lookups/s':>20}{'Halvex lookups/s':>18}{'ratio':>8}{'reused':>12}{'ratio':>8}")
for label, kind, case in [("whole partition", "partition", "LookupPartition"),
                          ("first row", "first_row", "LookupFirstRow"),
                          ("100-row slice, wide", "slice", "SliceMiddle")]:
    for cache, warm in (("warm", True), ("cold", False)):
        c = cassandra.get((kind, warm), {}).get("lookups_per_s")
        name = case if warm else case + "Cold"
        o = our_rate(name)
        r = our_rate(name + "Reused")
        ratio = f"{o / c:.2f}" if c and o else "n/a"
        reused_ratio = f"{r / c:.2f}" if c and r else "n/a"
        print(f"{label + ', ' + cache:<28}{c or 0:>20,.0f}{o or 0:>18,.0f}{ratio:>8}{r or 0:>12,.0f}{reused_ratio:>8}")
print("warm: Cassandra with its chunk cache on, Halvex with its configured block cache.")
print("cold: Cassandra with its chunk cache off (its default), Halvex with a block cache that keeps nothing;")
print("      both read, check and decompress the chunks of every read; the OS page cache stays warm.")
print("reused: each read decodes into the same Partition (find_partition_into, read_clustering_slice_into).")
print("target: ratio >= 3.")
EOF

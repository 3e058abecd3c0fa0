#!/usr/bin/env bash
# Reads across a table's generations: our point reads and merged scan
# (bench/engine_bench.cpp) beside Cassandra's own reader on the same
# generations, in one run.
#
#   bench/engine_bench.sh [big|bti]          (default big)
#
# 1. Generates, when they are not there yet, with the fixture tool's
#    generate-large (never committed; needs Java 17, Maven and Maven Central
#    the first time), both formats unless noted:
#      <data>/reads1       200,000 rows, 20 per partition, 1 generation
#      <data>/reads4       the same rows as 4 generations
#      <data>/reads16      the same rows as 16 generations
#      <data>/reads1large  2,000,000 rows, 20 per partition, 1 generation (big)
# 2. Builds halvex_bench (Release) in build/bench/ when needed.
# 3. Runs Cassandra's lookup-bench (whole partitions) and scan-bench on the
#    same tables. Both read one generation at a time: the tool has no merge
#    across generations, so Cassandra's figures are per generation, our
#    PointRead/1 and a scan of one generation being the like-for-like rows.
# 4. Prints both sides.
#
# Environment: HALVEX_BENCH_DATA, HALVEX_BENCH_BUILD, HALVEX_BENCH_CPU and
# HALVEX_BENCH_JOBS as bench/common.sh gives them.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup
bench_cores
format="$(bench_format "${1:-}")"

# ensure NAME ROWS GENERATIONS FORMATS: the table's directory, generated when missing.
ensure() {
  bench_ensure_table "$data/$1" "$format" --table "$1" --format "$4" --rows "$2" --rows-per-partition 20 \
    --generations "$3"
}

reads1="$(ensure reads1 200000 1 both)"
reads4="$(ensure reads4 200000 4 both)"
ensure reads16 200000 16 both >/dev/null
if [ "$format" = big ]; then ensure reads1large 2000000 1 big >/dev/null; fi

bench_build
echo "== Cassandra's reader, one generation at a time" >&2
{
  "${pin[@]}" "$fixtures" c50 lookup-bench --data "$reads1" --kinds partition
  "${pin[@]}" "$fixtures" c50 scan-bench --data "$reads4"
} | grep -o '{"bench":.*' > "$results/cassandra-engine-$format.json"

echo "== our reads" >&2
HALVEX_BENCH_ENGINE_DATA="$data" HALVEX_BENCH_ENGINE_FORMAT="$format" "${pin[@]}" "$build/halvex_bench" \
  --benchmark_filter='^(PointRead|PointReadLarge|PointReadAbsent|PointReadOneHolder|TableMergedScan|TableStreamedScan)(/|$)' \
  --benchmark_out="$results/halvex-engine-$format.json" --benchmark_out_format=json >&2

python3 - "$results/cassandra-engine-$format.json" "$results/halvex-engine-$format.json" <<'EOF'
import json
import sys

cassandra = [json.loads(line) for line in open(sys.argv[1])]
ours = json.load(open(sys.argv[2]))["benchmarks"]

print("Cassandra (one generation at a time):")
for c in cassandra:
    if c["bench"] == "lookup":
        print(f"  point read, whole partition    {c['lookups_per_s']:>14,.0f} lookups/s")
    elif c["bench"] == "scan":
        print(f"  scan of {c['data'].split('/')[-1]:<22} {c['rows_per_s']:>14,.0f} rows/s")
print("Halvex (across the table's generations):")
for b in ours:
    if b.get("error_occurred"):
        print(f"  {b['name']:<46} skipped: {b.get('error_message', '')}")
    elif "lookups_per_s" in b:
        print(f"  {b['name']:<46} {b['lookups_per_s']:>14,.0f} lookups/s")
    elif "rows_per_s" in b:
        print(f"  {b['name']:<46} {b['rows_per_s']:>14,.0f} rows/s (merged output)")
EOF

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
# HALVEX_BENCH_JOBS as for bench/scan_bench.sh.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
format="${1:-big}"
case "$format" in
  big | bti) ;;
  *) echo "usage: $0 [big|bti]" >&2; exit 2 ;;
esac
data="${HALVEX_BENCH_DATA:-$root/build/bench-data}"
build="${HALVEX_BENCH_BUILD:-$root/build/bench}"
jobs="${HALVEX_BENCH_JOBS:-3}"
results="$data/results"
pin=()
if [ -n "${HALVEX_BENCH_CPU:-}" ]; then pin=(taskset -c "$HALVEX_BENCH_CPU"); fi
fixtures="$root/tools/cassandra-fixtures/fixtures.sh"

table_dir() { find "$1/$2/data" -mindepth 2 -maxdepth 2 -type d 2>/dev/null | head -n 1 || true; }

# ensure NAME ROWS GENERATIONS FORMATS: generates the table when missing.
ensure() {
  local out="$data/$1" dir
  dir="$(table_dir "$out" "$format")"
  if [ -z "$dir" ] || ! compgen -G "$dir/*-Data.db" >/dev/null; then
    rm -rf "$out"
    echo "== generating $out ($2 rows, 20 per partition, $3 generations)" >&2
    "$fixtures" c50 generate-large --out "$out" --table "$1" --format "$4" \
      --rows "$2" --rows-per-partition 20 --generations "$3" >&2
  fi
}

ensure reads1 200000 1 both
ensure reads4 200000 4 both
ensure reads16 200000 16 both
ensure reads1large 2000000 1 big

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVEX_BUILD_BENCH=ON -DHALVEX_BUILD_TESTS=OFF >&2
fi
echo "== building halvex_bench in $build" >&2
cmake --build "$build" -j "$jobs" --target halvex_bench >&2

mkdir -p "$results"
echo "== Cassandra's reader, one generation at a time" >&2
{
  "${pin[@]}" "$fixtures" c50 lookup-bench --data "$(table_dir "$data/reads1" "$format")" --kinds partition
  "${pin[@]}" "$fixtures" c50 scan-bench --data "$(table_dir "$data/reads4" "$format")"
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

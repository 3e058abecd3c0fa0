#!/usr/bin/env bash
# The SELECT executor against the storage engine's own reads, and both beside
# Cassandra's whole-partition lookup, on the same generations in one run
# (bench/query_bench.cpp).
#
#   bench/query_bench.sh
#
# 1. Generates with the fixture tool's generate-large (big format), when
#    they are not there yet, the tables bench/engine_bench.sh reads:
#      <data>/reads1       200,000 rows, 20 per partition, 1 generation
#      <data>/reads1large  2,000,000 rows, 20 per partition, 1 generation
#    Never committed. Needs Java 17, Maven and Maven Central the first time.
# 2. Builds halvex_bench (Release) in build/bench/ when needed.
# 3. Runs Cassandra's lookup-bench (whole partitions of reads1large), then
#    SelectPoint, EnginePointRead, SelectFullTable and EngineStreamedScan,
#    and prints each side's rate and the ratios: a point SELECT's time over
#    the engine's point read (target: at most 1.5), the full SELECT's rows/s
#    over the engine's scan, and point SELECTs over Cassandra's lookups.
#
# Environment: HALVEX_BENCH_DATA, HALVEX_BENCH_BUILD, HALVEX_BENCH_CPU and
# HALVEX_BENCH_JOBS as bench/common.sh gives them.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup
bench_cores

ensure() {
  bench_ensure_table "$data/$1" big --table "$1" --format big --rows "$2" --rows-per-partition 20 --generations 1
}
ensure reads1 200000 >/dev/null
large="$(ensure reads1large 2000000)"
bench_build

echo "== Cassandra's whole-partition lookups on $large" >&2
"${pin[@]}" "$fixtures" c50 lookup-bench --data "$large" --kinds partition |
  grep -o '{"bench":.*' > "$results/cassandra-query-lookup.json"

echo "== our SELECTs and engine reads" >&2
HALVEX_BENCH_ENGINE_DATA="$data" "${pin[@]}" "$build/halvex_bench" \
  --benchmark_filter='^(SelectPoint|EnginePointRead|SelectFullTable|EngineStreamedScan)/' \
  --benchmark_out="$results/halvex-query.json" --benchmark_out_format=json >&2

python3 - "$results/cassandra-query-lookup.json" "$results/halvex-query.json" <<'PY'
import json
import sys

cassandra = [json.loads(line) for line in open(sys.argv[1])]
# Cassandra's default, as a caller that configures nothing reads: chunk cache off.
lookups = next((j for j in cassandra if j.get("kind") == "partition" and not j.get("chunk_cache")), None)
lookups = lookups or next((j for j in cassandra if j.get("kind") == "partition"), None)
# Another file's case of the same name runs too, and is skipped without its
# table: the case that ran is kept.
ours = {}
for b in json.load(open(sys.argv[2]))["benchmarks"]:
    name = b["name"].split("/")[0]
    if b.get("run_type", "iteration") == "iteration" and (name not in ours or ours[name].get("error_occurred")):
        ours[name] = b


def rate(case, counter):
    b = ours.get(case)
    if not b or b.get("error_occurred"):
        print(f"{case}: n/a ({b.get('error_message') if b else 'did not run'})")
        return None
    return b[counter]


select = rate("SelectPoint", "selects_per_s")
read = rate("EnginePointRead", "reads_per_s")
full = rate("SelectFullTable", "rows_per_s")
scan = rate("EngineStreamedScan", "rows_per_s")
if lookups:
    print(f"Cassandra whole-partition lookups:  {lookups['lookups_per_s']:>12,.0f} /s"
          f"  (chunk cache {'on' if lookups.get('chunk_cache') else 'off'})")
if select:
    print(f"SELECT * WHERE pk = ?:              {select:>12,.0f} /s"
          + (f"  {select / lookups['lookups_per_s']:.2f}x Cassandra's lookups" if lookups else ""))
if read:
    print(f"engine point read:                  {read:>12,.0f} /s")
if select and read:
    print(f"point SELECT time / engine read time: {read / select:.2f} (target <= 1.5)")
if full and scan:
    print(f"SELECT * of reads1:                 {full:>12,.0f} rows/s")
    print(f"engine streamed scan of reads1:     {scan:>12,.0f} rows/s")
    print(f"full SELECT rows/s / engine scan rows/s: {full / scan:.2f}")
PY

#!/usr/bin/env bash
# Streamed SELECT * of the large table beside the storage engine's own
# streamed scan of it, with the memory each holds (bench/stream_bench.cpp).
#
#   bench/stream_bench.sh [big|bti]          (default big)
#
# 1. Generates the large table (2,000,000 rows, 100 per partition) with the
#    fixture tool's generate-large into <data>/large/ when it is not there
#    yet, as bench/scan_bench.sh does. Never committed. Needs Java 17, Maven
#    and Maven Central the first time.
# 2. Builds halvex_bench (Release) in build/bench/ when needed.
# 3. Runs EngineStreamedScan, StreamedSelect (channels of 1024 and 16 rows)
#    and WholeSelect, and prints rows/s and the growth of the resident set
#    of each.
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
large="$data/large"
results="$data/results"
pin=()
if [ -n "${HALVEX_BENCH_CPU:-}" ]; then pin=(taskset -c "$HALVEX_BENCH_CPU"); fi

if ! compgen -G "$large/$format/data/halvex_bench/large-*/*-Data.db" >/dev/null; then
  rm -rf "$large"
  echo "== generating the large table into $large (both formats)" >&2
  "$root/tools/cassandra-fixtures/fixtures.sh" c50 generate-large --out "$large" >&2
fi

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVEX_BUILD_BENCH=ON -DHALVEX_BUILD_TESTS=OFF >&2
fi
echo "== building halvex_bench in $build" >&2
cmake --build "$build" -j "$jobs" --target halvex_bench >&2

mkdir -p "$results"
out="$results/halvex-stream-$format.json"
HALVEX_BENCH_STREAM_DATA="$large" HALVEX_BENCH_STREAM_FORMAT="$format" "${pin[@]}" "$build/halvex_bench" \
  --benchmark_filter='^(EngineStreamedScan|StreamedSelect|WholeSelect)(/|$)' \
  --benchmark_out="$out" --benchmark_out_format=json >&2

python3 - "$out" <<'PY'
import json
import sys

runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
best = {}
for b in runs:
    if b.get("error_occurred"):
        best.setdefault(b["run_name"], b)
        continue
    kept = best.get(b["run_name"])
    if kept is None or kept.get("error_occurred") or b["rows_per_s"] > kept["rows_per_s"]:
        best[b["run_name"]] = b
growth = {}
for b in runs:
    if not b.get("error_occurred"):
        growth[b["run_name"]] = max(growth.get(b["run_name"], 0.0), b["rss_growth_mb"])
engine = best.get("EngineStreamedScan")
for name, b in best.items():
    if b.get("error_occurred"):
        print(f"{name:<28} n/a ({b.get('error_message')})")
        continue
    ratio = ""
    if engine and not engine.get("error_occurred") and name != "EngineStreamedScan":
        ratio = f"  {b['rows_per_s'] / engine['rows_per_s']:.2f}x the engine's scan"
    print(f"{name:<28} {b['rows']:>10,.0f} rows  {b['rows_per_s']:>12,.0f} rows/s  "
          f"RSS growth {growth[name]:>8.1f} MB (most of any run)  max RSS {b['max_rss_mb']:>8.1f} MB{ratio}")
PY

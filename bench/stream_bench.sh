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
# One process per case: memory a case frees stays with the allocator and
# would hide the next case's growth.
cases=(EngineStreamedScan StreamedSelect/1024 StreamedSelect/16 WholeSelect)
outs=()
for c in "${cases[@]}"; do
  out="$results/halvex-stream-$format-${c//\//-}.json"
  outs+=("$out")
  HALVEX_BENCH_STREAM_DATA="$large" HALVEX_BENCH_STREAM_FORMAT="$format" "${pin[@]}" "$build/halvex_bench" \
    --benchmark_filter="^$c(/iterations|\$)" --benchmark_out="$out" --benchmark_out_format=json >&2
done

python3 - "${outs[@]}" <<'PY'
import json
import sys

runs = []
for path in sys.argv[1:]:
    runs += [b for b in json.load(open(path))["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
best = {}
growth = {}
for b in runs:
    name = b["run_name"].split("/iterations")[0]
    if b.get("error_occurred"):
        best.setdefault(name, b)
        continue
    growth[name] = max(growth.get(name, 0.0), b["anon_growth_mb"])
    kept = best.get(name)
    if kept is None or kept.get("error_occurred") or b["rows_per_s"] > kept["rows_per_s"]:
        best[name] = b
engine = best.get("EngineStreamedScan")
for name, b in best.items():
    if b.get("error_occurred"):
        print(f"{name:<22} n/a ({b.get('error_message')})")
        continue
    ratio = ""
    if engine and not engine.get("error_occurred") and name != "EngineStreamedScan":
        ratio = f"  {b['rows_per_s'] / engine['rows_per_s']:.2f}x the engine's scan"
    print(f"{name:<22} {b['rows']:>10,.0f} rows  {b['rows_per_s']:>10,.0f} rows/s (best run)  "
          f"heap growth {growth[name]:>7.1f} MB (largest run)  max RSS {b['max_rss_mb']:>7.1f} MB{ratio}")
PY

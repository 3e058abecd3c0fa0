#!/usr/bin/env bash
# Streamed SELECT * of the large table beside the storage engine's own
# streamed scan of it and the bare row decoder on the same generation, with
# the memory each holds (bench/stream_bench.cpp, bench/rows_bench.cpp).
#
#   bench/stream_bench.sh [big|bti]          (default big)
#
# 1. Generates the large table (2,000,000 rows, 100 per partition) with the
#    fixture tool's generate-large into <data>/large/ when it is not there
#    yet, as bench/scan_bench.sh does. Never committed. Needs Java 17, Maven
#    and Maven Central the first time.
# 2. Builds halvex_bench (Release) in build/bench/ when needed.
# 3. Runs DecodeAllRows (every row decoded on the calling thread, nothing
#    kept), EngineStreamedScan, StreamedSelect (channels of 1024 and 16
#    rows) and WholeSelect, and prints rows/s, the growth of the resident set
#    of each, and the engine's scan over the decoder (target: at least 0.8).
#    Every case counts wall time; pinned to one core, that is all the work of
#    every thread of the case.
#
# Environment: HALVEX_BENCH_DATA, HALVEX_BENCH_BUILD, HALVEX_BENCH_CPU and
# HALVEX_BENCH_JOBS as bench/common.sh gives them.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup
bench_cores
format="$(bench_format "${1:-}")"
large="$data/large"

dir="$(bench_ensure_table "$large" "$format")"
bench_build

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
decoder="$results/halvex-stream-$format-decoder.json"
HALVEX_BENCH_LARGE_DIR="$dir" "${pin[@]}" "$build/halvex_bench" --benchmark_filter='^DecodeAllRows/' \
  --benchmark_repetitions=3 --benchmark_out="$decoder" --benchmark_out_format=json >&2

python3 - "$decoder" "${outs[@]}" <<'PY'
import json
import sys

decoded = [b for b in json.load(open(sys.argv[1]))["benchmarks"]
           if b.get("run_type", "iteration") == "iteration" and not b.get("error_occurred")]
runs = []
for path in sys.argv[2:]:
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
decoder = None
if decoded:
    # The decoder's rate over wall time, as the streamed cases count it.
    d = min(decoded, key=lambda b: b["real_time"])
    unit = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}[d.get("time_unit", "ms")]
    decoder = d["rows"] / (d["real_time"] * unit)
    print(f"{'DecodeAllRows':<22} {d['rows']:>10,.0f} rows  {decoder:>10,.0f} rows/s (best of {len(decoded)}, wall time)")
    # The same over CPU time: a shared machine stretches wall times, not
    # these (the engine's case counts every thread of its process).
    c = min(decoded, key=lambda b: b["cpu_time"])
    decoder_cpu = c["rows"] / (c["cpu_time"] * unit)
engine = best.get("EngineStreamedScan")
for name, b in best.items():
    if b.get("error_occurred"):
        print(f"{name:<22} n/a ({b.get('error_message')})")
        continue
    ratio = ""
    if name == "EngineStreamedScan" and decoder:
        ratio = f"  {b['rows_per_s'] / decoder:.2f}x the decoder (target >= 0.8)"
        runs_cpu = [r for r in runs if r["run_name"].startswith(name) and not r.get("error_occurred")]
        fastest = min(runs_cpu, key=lambda r: r["cpu_time"])
        unit = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}[fastest.get("time_unit", "ms")]
        ratio += f"; CPU time {fastest['rows'] / (fastest['cpu_time'] * unit) / decoder_cpu:.2f}x"
    elif engine and not engine.get("error_occurred"):
        ratio = f"  {b['rows_per_s'] / engine['rows_per_s']:.2f}x the engine's scan"
    print(f"{name:<22} {b['rows']:>10,.0f} rows  {b['rows_per_s']:>10,.0f} rows/s (best run)  "
          f"heap growth {growth[name]:>7.1f} MB (largest run)  max RSS {b['max_rss_mb']:>7.1f} MB{ratio}")
PY

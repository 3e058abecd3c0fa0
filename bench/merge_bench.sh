#!/usr/bin/env bash
# Merged read of four generations against the scan of one, in one run.
#
#   bench/merge_bench.sh [ROWS]          (default 1,000,000 rows)
#
# 1. Generates with the fixture tool's generate-large (big format) the same
#    rows twice: as four generations (--generations 4) into
#    <data>/merge4/ and as one into <data>/merge1/, when not there yet.
#    Never committed. Needs Java 17, Maven and Maven Central the first time.
# 2. Builds halvex_bench (Release) in build/bench/ when needed.
# 3. Runs the SingleScan and MergedRead cases of bench/merge_bench.cpp and
#    prints rows/s of both and the ratio of their times (target: the merged
#    read takes at most 1.5 times the scan), each case's best of
#    HALVEX_BENCH_REPETITIONS runs (default 5): the machine may be shared.
#    CPU times are the whole process's, producer threads included. Also
#    runs SingleScanPooled, the scan building its partitions in reused
#    storage as the merge's producers do, and prints the ratio to it.
#
# Environment: HALVEX_BENCH_DATA, HALVEX_BENCH_BUILD, HALVEX_BENCH_CPU and
# HALVEX_BENCH_JOBS as bench/common.sh gives them. With HALVEX_BENCH_CPU the
# whole process (merge, producers and consumer) runs on those cores: one
# core compares the work of both reads without the producers' spare cores,
# and there the merge reads its generations on its own thread.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup
rows="${1:-1000000}"
repetitions="${HALVEX_BENCH_REPETITIONS:-5}"

merge4="$(bench_ensure_table "$data/merge4" big --format big --rows "$rows" --generations 4)"
merge1="$(bench_ensure_table "$data/merge1" big --format big --rows "$rows" --generations 1)"
bench_build

bench_cores
HALVEX_BENCH_MERGE_DIR="$merge4" HALVEX_BENCH_SINGLE_DIR="$merge1" \
  "${pin[@]}" "$build/halvex_bench" --benchmark_filter='^(SingleScan|SingleScanPooled|MergedRead)' --benchmark_repetitions="$repetitions" \
  --benchmark_out="$results/merge.json" --benchmark_out_format=json >&2

python3 - "$results/merge.json" <<'PY'
import json
import sys

runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "aggregate":
        continue
    runs.setdefault(b["name"].split("/")[0], []).append(b)
best = {}
for name, label in (("SingleScan", "scan of 1 generation"), ("SingleScanPooled", "the same, pooled"),
                    ("MergedRead", "merged read of 4")):
    bs = runs.get(name, [])
    failed = [b for b in bs if b.get("error_occurred")]
    if not bs or failed:
        print(f"{label}: n/a ({failed[0].get('error_message') if failed else 'did not run'})")
        sys.exit(1)
    b = min(bs, key=lambda b: b["real_time"])
    best[name] = b
    print(f"{label:22} best of {len(bs)}: {b['real_time']:>8.1f} ms wall, {b['cpu_time']:>8.1f} ms CPU"
          f"  {b['rows_per_s']:>12,.0f} rows/s  ({b['rows']:,.0f} rows)")
scan, merged = best["SingleScan"], best["MergedRead"]
if scan["rows"] != merged["rows"]:
    print(f"MISMATCH: the merge gave {merged['rows']:,.0f} rows, the scan {scan['rows']:,.0f}")
    sys.exit(1)
print(f"ratio merged / scan: {merged['real_time'] / scan['real_time']:.2f} wall, "
      f"{merged['cpu_time'] / scan['cpu_time']:.2f} CPU (target <= 1.5)")
pooled = best["SingleScanPooled"]
print(f"ratio merged / pooled scan (partitions built as the merge's producers build them): "
      f"{merged['real_time'] / pooled['real_time']:.2f} wall, {merged['cpu_time'] / pooled['cpu_time']:.2f} CPU")
PY

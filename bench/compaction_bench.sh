#!/usr/bin/env bash
# Compaction: four generations of the large table merged into one, by our
# maintenance step and by Cassandra's own compaction, on the same inputs in
# one run; then how closely our steps keep to their time budget.
#
#   bench/compaction_bench.sh
#
# 1. Builds halvex_bench (Release) in build/bench/ when needed.
# 2. Generates the inputs when missing: generate-large of Cassandra 4.1 with
#    --generations 4 (2,000,000 rows in 20,000 partitions per generation,
#    LZ4, "nb" files: the version our steps list and merge), in
#    $HALVEX_BENCH_DATA/compaction-nb. Needs Java 17, Maven and Maven Central
#    the first time.
# 3. Cassandra 5.0's CompactionTask, offline, on a copy of the inputs (the
#    fixture tool's compact-bench; three passes, the best counted).
# 4. bench/compaction_bench.cpp on a copy of the same inputs (three
#    repetitions, the best counted), then its step-budget accuracy.
# 5. Prints both rates (MB/s of input Data.db, rows/s written) and their ratio.
#
# Environment:
#   HALVEX_BENCH_DATA   where generated tables live (default build/bench-data)
#   HALVEX_BENCH_BUILD  the benchmark build directory (default build/bench)
#   HALVEX_BENCH_CPU    a CPU number: pin both sides to that one core
#   HALVEX_BENCH_JOBS   parallel compile jobs (default 3)
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

bench_build

out="$data/compaction-nb"
dir="$(bench_table_dir "$out" big)"
if [ -z "$dir" ] || [ "$(compgen -G "$dir/nb-*-big-TOC.txt" | wc -l)" -ne 4 ]; then
  rm -rf "$out"
  echo "== generating $out" >&2
  "$(dirname "$fixtures")/fixtures.sh" c41 generate-large --out "$out" --format big --generations 4 >&2
  dir="$(bench_table_dir "$out" big)"
fi
schema="$out/big/schema-large.cql"

echo "== Cassandra's compaction" >&2
"${pin[@]}" "$fixtures" c50 compact-bench --data "$dir" --schema "$schema" --out "$work/cassandra" \
  --passes 3 2>/dev/null | grep '^{' | tee "$work/cassandra.jsonl" >&2
echo "== our maintenance step" >&2
HALVEX_COMPACTION_BENCH_DIR="$dir" HALVEX_COMPACTION_BENCH_SCHEMA="$schema" "${pin[@]}" "$build/halvex_bench" \
  --benchmark_filter='^CompactFourGenerations' --benchmark_repetitions=3 --benchmark_format=json > "$work/ours.json"
HALVEX_COMPACTION_BENCH_DIR="$dir" HALVEX_COMPACTION_BENCH_SCHEMA="$schema" "${pin[@]}" "$build/halvex_bench" \
  --benchmark_filter='^StepBudgetAccuracy' --benchmark_format=json > "$work/budget.json"

python3 - "$work/cassandra.jsonl" "$work/ours.json" "$work/budget.json" <<'PY'
import json, sys
theirs = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
ours = [b for b in json.load(open(sys.argv[2]))["benchmarks"] if b.get("run_type") == "iteration"]
budget = [b for b in json.load(open(sys.argv[3]))["benchmarks"] if b.get("run_type") == "iteration"]
c = max(theirs, key=lambda t: t["mb_per_s"])
o = max(ours, key=lambda b: b["MB_per_s"])
print(f"inputs: 4 generations, {c['input_bytes'] / 1e6:.1f} MB of Data.db, {o['rows_written']:.0f} rows written")
print(f"{c['compactor']}: {c['mb_per_s']:.1f} MB/s of input, {c['rows_per_s']:.0f} rows/s ({c['seconds']:.2f} s, best of {len(theirs)})")
print(f"Halvex:           {o['MB_per_s']:.1f} MB/s of input, {o['rows_per_s']:.0f} rows/s "
      f"({o['real_time'] / 1e3:.2f} s, best of {len(ours)})")
print(f"ratio:            {o['MB_per_s'] / c['mb_per_s']:.2f}x (target 3x)")
for b in budget:
    print(f"budget {b['name'].split('/')[1]} ms: {b['steps']:.0f} steps, first step {b['first_step_ms']:.1f} ms, "
          f"time spent / budget p50 {b['spent_over_budget_p50']:.2f}, p99 {b['spent_over_budget_p99']:.2f}, "
          f"max {b['spent_over_budget_max']:.2f}")
PY

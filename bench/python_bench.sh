#!/usr/bin/env bash
# Rows per second delivered to Python (COUNT(*), Database.execute,
# execute_streaming) beside the same SELECTs in C++ and Cassandra's own scan
# of the same generation, in one run, both sides pinned alike
# (bench/python_bench.py).
#
#   bench/python_bench.sh [big|bti]          (default big)
#
# 1. Generates the large table (2,000,000 rows) with the fixture tool's
#    generate-large into <data>/large/ when it is not there yet.
# 2. Builds halvex_bench (HALVEX_BENCH_BUILD) and the Python module
#    (HALVEX_BENCH_PYBUILD, default build/bench-py) in Release when needed.
# 3. Runs Cassandra's scan-bench and lookup-bench (whole partitions), then
#    bench/python_bench.py, on the cores
#    HALVEX_BENCH_CPU names (one core: HALVEX_BENCH_CPU=3).
#
# Environment: HALVEX_BENCH_DATA, HALVEX_BENCH_BUILD, HALVEX_BENCH_CPU,
# HALVEX_BENCH_JOBS as bench/common.sh gives them; HALVEX_BENCH_REPS as
# python_bench.py reads it; HALVEX_BENCH_PYBUILD as above.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup
bench_cores
format="$(bench_format "${1:-}")"

dir="$(bench_ensure_table "$data/large" "$format")"
bench_build
bench_python_module

echo "== Cassandra's scan of $dir" >&2
"${pin[@]}" "$fixtures" c50 scan-bench --data "$dir" | grep -o '{"bench":"scan".*' > "$results/cassandra-scan-$format.json"

echo "== Cassandra's whole-partition lookups on $dir" >&2
"${pin[@]}" "$fixtures" c50 lookup-bench --data "$dir" --kinds partition |
  grep -o '{"bench":"lookup".*' > "$results/cassandra-lookup-$format.json"

HALVEX_BENCH_CASSANDRA_SCAN="$results/cassandra-scan-$format.json" \
  HALVEX_BENCH_CASSANDRA_LOOKUP="$results/cassandra-lookup-$format.json" PYTHONPATH="$pybuild/pkg" "${pin[@]}" \
  "$PY" "$root/bench/python_bench.py" "$format"

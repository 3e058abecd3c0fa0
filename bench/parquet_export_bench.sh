#!/usr/bin/env bash
# Parquet export of the large table: Database.export_parquet beside the path a
# user would take without it (execute + pyarrow.Table.from_pylist +
# pyarrow.parquet.write_table), in one run (bench/parquet_export_bench.py).
#
#   bench/parquet_export_bench.sh [big|bti] [options of parquet_export_bench.py]
#
# 1. Generates the large table (2,000,000 rows) with the fixture tool's
#    generate-large into build/bench-data/large/ when it is not there yet.
# 2. Builds the Python module (Release) in build/bench-py/ when needed
#    (HALVEX_BENCH_PYBUILD names another Release build directory to use).
# 3. Runs Cassandra's scan-bench of the same table on the same cores, then
#    both paths, each in a process of its own, and prints rows/s, MB/s of
#    Parquet written, peak memory, the ratio, and the export's rate beside
#    Cassandra's scan rate of this run.
#
# Environment: HALVEX_BENCH_DATA, HALVEX_BENCH_CPU and HALVEX_BENCH_JOBS as
# bench/common.sh gives them; HALVEX_BENCH_PYBUILD as above.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup
bench_cores
format="$(bench_format "${1:-}")"
shift || true

dir="$(bench_ensure_table "$data/large" "$format")"
bench_python_module

echo "== Cassandra's scan of $dir" >&2
"${pin[@]}" "$fixtures" c50 scan-bench --data "$dir" | grep -o '{"bench":"scan".*' > "$results/cassandra-scan-$format.json"

HALVEX_BENCH_CASSANDRA_SCAN="$results/cassandra-scan-$format.json" PYTHONPATH="$pybuild/pkg" "${pin[@]}" "$PY" "$root/bench/parquet_export_bench.py" \
  --data "$(dirname "$(dirname "$dir")")" --schema "$data/large/$format/schema-large.cql" "$@"

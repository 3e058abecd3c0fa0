#!/usr/bin/env bash
# Peak memory of SELECT COUNT(*) from Python on the large table at two sizes,
# 2,000,000 and 20,000,000 rows (100 a partition), each in a fresh process:
# the scan's memory should not grow with the table (bench/count_memory_bench.py).
#
#   bench/count_memory_bench.sh [big|bti]      (default big)
#
# 1. Generates both tables with the fixture tool's generate-large when they
#    are not there yet: <data>/large (the one bench/python_bench.sh reads)
#    and <data>/large20m (about 1.5 GB of Data.db). Never committed; needs
#    Java 17, Maven and Maven Central the first time.
# 2. Builds the Python module (Release) as bench/python_bench.sh does.
# 3. Prints, per table, rows/s, the peak resident set and its anonymous and
#    file-backed parts after the open and after the COUNT.
#
# Environment: HALVEX_BENCH_DATA, HALVEX_BENCH_CPU and HALVEX_BENCH_JOBS as
# bench/common.sh gives them; HALVEX_BENCH_PYBUILD as bench/python_bench.sh.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_setup
bench_cores
format="$(bench_format "${1:-}")"

small="$(bench_ensure_table "$data/large" "$format")"
large="$(bench_ensure_table "$data/large20m" "$format" --format "$format" --rows 20000000)"
bench_python_module
for dir in "$small" "$large"; do
  PYTHONPATH="$pybuild/pkg" "${pin[@]}" "$PY" "$root/bench/count_memory_bench.py" "$(dirname "$(dirname "$dir")")"
done

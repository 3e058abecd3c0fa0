#!/usr/bin/env bash
# Durable writes through Python's execute beside sqlite3 on the same disk,
# and the flush rate (bench/write_engine_bench.py), pinned to one core.
#
#   bench/write_engine_bench.sh [options of write_engine_bench.py]
#
# Builds the Python module (Release) in build/bench-py/ when needed
# (HALVEX_BENCH_PYBUILD names another Release build directory to use).
# Environment: HALVEX_BENCH_CPU and HALVEX_BENCH_JOBS as bench/common.sh gives them.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup

bench_python_module

PYTHONPATH="$pybuild/pkg" "${pin[@]}" "$PY" "$root/bench/write_engine_bench.py" "$@"

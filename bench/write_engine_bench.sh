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

pybuild="${HALVEX_BENCH_PYBUILD:-$root/build/bench-py}"
if [ ! -f "$pybuild/build.ninja" ]; then
  cmake -S "$root" -B "$pybuild" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVEX_BUILD_TESTS=OFF \
    -DHALVEX_BUILD_PYTHON=ON -DPython_EXECUTABLE="$(command -v python3)" >&2
fi
echo "== building the Python module in $pybuild" >&2
cmake --build "$pybuild" -j "$jobs" --target _halvex >&2
rm -rf "$pybuild/pkg" && mkdir -p "$pybuild/pkg"
cp -r "$root/python/halvex" "$pybuild/pkg/"
cp "$pybuild"/_halvex*.so "$pybuild/pkg/halvex/"

PYTHONPATH="$pybuild/pkg" "${pin[@]}" python3 "$root/bench/write_engine_bench.py" "$@"

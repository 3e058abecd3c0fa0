#!/usr/bin/env bash
# Builds and runs every test: the include-order check, the C++ unit tests
# under AddressSanitizer + UndefinedBehaviorSanitizer with ctest (every test
# binary, and every fuzz target replaying its past findings and seeds), the
# long sweeps again in a Release build, and the Python tests with pytest
# against the module built from this tree.
#
# Each test binary is compiled for the run that needs it: all of them for the
# sanitized run, which checks every test with the sanitizers (and assertions)
# on; in the Release build only the "sweeps" binaries (ctest label "sweeps"):
# those whose tests read every partition of every Cassandra file and run every
# randomised round there, which under the sanitizers cost tens of times more
# and are sampled (HALVEX_SANITIZED). The Release core is built once for those
# binaries and for the Python module (an unsanitized interpreter cannot load a
# sanitized core), which pytest drives through the optimised code.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

JOBS="${JOBS:-$(nproc)}"
PY="$(command -v python3)"
status=0

echo "== include order"
"$PY" scripts/check_layers.py && echo "include order: ok" || status=1

echo "== build (Release: core, Python module, the sweep tests)"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DHALVEX_BUILD_TESTS=ON -DHALVEX_BUILD_PYTHON=ON -DPython_EXECUTABLE="$PY" >/dev/null
cmake --build build/test -j "$JOBS" --target _halvex _halvex_testing halvex_sweep_tests

echo "== ctest (Release: the sweeps in full)"
(cd build/test && ctest --output-on-failure -j "$JOBS" -L sweeps) || status=1

echo "== build (C++ tests and fuzz targets under ASan/UBSan)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVEX_SANITIZE=address,undefined \
  -DHALVEX_BUILD_TESTS=ON -DHALVEX_BUILD_FUZZ=ON >/dev/null
cmake --build build/asan -j "$JOBS"

echo "== ctest (ASan/UBSan: every test, sweeps sampled; fuzz regressions replayed)"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$JOBS") || status=1

echo "== pytest"
rm -rf build/pypkg && mkdir -p build/pypkg
cp -r python/halvex build/pypkg/
cp build/test/_halvex*.so build/pypkg/halvex/
PYTHONPATH="$PWD/build/pypkg" "$PY" -m pytest -q tests/python || status=1

echo "== Cassandra's own CQL unit tests (on the files halvex writes from the cases' writes)"
PYTHONPATH="$PWD/build/pypkg" "$PY" scripts/cassandra_tests_written.py || status=1

echo "== Cassandra's own CQL unit tests (on the files in \$HX_CT_GEN; skipped without them)"
PYTHONPATH="$PWD/build/pypkg" "$PY" scripts/cassandra_tests_compare.py || status=1

exit $status

#!/usr/bin/env bash
# Builds and runs every test: the include-order check, the C++ unit tests in
# a Release build and again under AddressSanitizer + UndefinedBehaviorSanitizer
# with ctest, and the Python tests with pytest against the module built from
# this tree.
#
# The Release build makes the core once for both the Python module (an
# unsanitized interpreter cannot load a sanitized core) and its test binaries.
# Its ctest run is the one that reads every partition of every Cassandra file
# and runs every randomised round: under the sanitizers each of those costs
# tens of times more, so the sanitized run samples them (HALVEX_SANITIZED),
# and the Release run, a small part of the whole, keeps them all checked.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

JOBS="${JOBS:-$(nproc)}"
PY="$(command -v python3)"
status=0

echo "== include order"
"$PY" scripts/check_layers.py && echo "include order: ok" || status=1

echo "== build (Release: core, Python module, C++ tests)"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DHALVEX_BUILD_TESTS=ON -DHALVEX_BUILD_PYTHON=ON -DPython_EXECUTABLE="$PY" >/dev/null
cmake --build build/test -j "$JOBS"

echo "== ctest (Release, every comparison in full)"
(cd build/test && ctest --output-on-failure -j "$JOBS") || status=1

echo "== build (C++ tests under ASan/UBSan)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVEX_SANITIZE=address,undefined \
  -DHALVEX_BUILD_TESTS=ON >/dev/null
cmake --build build/asan -j "$JOBS"

echo "== ctest (ASan/UBSan)"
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

#!/usr/bin/env bash
# Builds and runs every test: the include-order check, the C++ unit tests
# under AddressSanitizer + UndefinedBehaviorSanitizer with ctest, and the
# Python tests with pytest against the module built from this tree.
#
# The C++ tests are compiled once, in the sanitizer build, which checks more
# than a plain run of them would; compiling them twice doubled the run time.
# The plain Release build makes only the core and the Python module, since an
# unsanitized interpreter cannot load a sanitized core.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

JOBS="${JOBS:-$(nproc)}"
PY="$(command -v python3)"
status=0

echo "== include order"
"$PY" scripts/check_layers.py && echo "include order: ok" || status=1

echo "== build (C++ tests under ASan/UBSan)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVEX_SANITIZE=address,undefined \
  -DHALVEX_BUILD_TESTS=ON >/dev/null
cmake --build build/asan -j "$JOBS"

echo "== build (Python module)"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DHALVEX_BUILD_TESTS=OFF -DHALVEX_BUILD_PYTHON=ON -DPython_EXECUTABLE="$PY" >/dev/null
cmake --build build/test -j "$JOBS"

echo "== ctest (ASan/UBSan)"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$JOBS") || status=1

echo "== pytest"
rm -rf build/pypkg && mkdir -p build/pypkg
cp -r python/halvex build/pypkg/
cp build/test/_halvex*.so build/pypkg/halvex/
PYTHONPATH="$PWD/build/pypkg" "$PY" -m pytest -q tests/python || status=1

exit $status

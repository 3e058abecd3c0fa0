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
#
# The Release sweeps, and then the Python tests, run while the sanitized build
# compiles: each stage alone leaves a core idle for minutes at its end (the
# last long test, the last large files and links), which the other one fills,
# and the Python tests run on one core. Each stage prints its wall time and
# the CPU time it and its children used; the runs beside the build print
# their wall times in their logs.
#
# Python runs in the environment scripts/install.sh installs into (the active
# virtual environment, else `.venv` in this clone): install-deps.sh makes it
# when needed and installs the test tools there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
. scripts/python-env.sh

JOBS="${JOBS:-$(nproc)}"
status=0

# Sets cpu_now to the CPU seconds (user + system) of the finished children of
# this shell: `times` must run in this shell, as a subshell reports its own.
cpu_file="$(mktemp)"
children_cpu() {
  times >"$cpu_file"
  cpu_now="$(tail -n 1 "$cpu_file" |
    awk '{ n = 0; for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); n += t[1] * 60 + t[2] } printf "%.0f", n }')"
}
run_start=$SECONDS
stage_name=""
# Ends the running stage (printing its times) and starts the next, if named.
stage() {
  local now=$SECONDS cpu
  children_cpu
  cpu=$cpu_now
  if [ -n "$stage_name" ]; then
    echo "-- time: $stage_name: $((now - stage_wall))s wall, $((cpu - stage_cpu))s CPU (run so far: $((now - run_start))s)"
  fi
  stage_name="${1:-}"
  stage_wall=$now
  stage_cpu=$cpu
  [ -z "$stage_name" ] || echo "== $stage_name"
}

stage "include order"
"$PY" scripts/check_layers.py && echo "include order: ok" || status=1

stage "build (Release: core, Python module, the sweep tests)"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DHALVEX_BUILD_TESTS=ON -DHALVEX_BUILD_PYTHON=ON -DPython_EXECUTABLE="$PY" >/dev/null
cmake --build build/test -j "$JOBS" --target _halvex _halvex_testing halvex_sweep_tests

stage "Release sweeps, pytest and Cassandra's CQL unit tests, beside the build of the C++ tests and fuzz targets under ASan/UBSan"
# The runs on the Release build, one after the other, each into its own log
# ending with its wall time; each one that fails adds a line to
# build/test/beside.status.
beside() {
  local name="$1" log="$2" start=$SECONDS
  shift 2
  if "$@" >"$log" 2>&1; then
    echo "-- time: $name: $((SECONDS - start))s wall (beside the sanitized build)" >>"$log"
  else
    echo "-- time: $name: $((SECONDS - start))s wall (beside the sanitized build), failed" >>"$log"
    echo failed >>build/test/beside.status
  fi
}
release_tests() {
  beside "ctest (Release: the sweeps in full)" build/test/ctest-sweeps.log \
    bash -c 'cd build/test && ctest --output-on-failure -j "$1" -L sweeps' _ "$JOBS"
  rm -rf build/pypkg && mkdir -p build/pypkg
  cp -r python/halvex build/pypkg/
  cp build/test/_halvex*.so build/pypkg/halvex/
  beside "pytest" build/test/pytest.log \
    env PYTHONPATH="$PWD/build/pypkg" "$PY" -m pytest -q tests/python
  beside "Cassandra's own CQL unit tests (on the files halvex writes from the cases' writes)" \
    build/test/cassandra-tests-written.log \
    env PYTHONPATH="$PWD/build/pypkg" "$PY" scripts/cassandra_tests_written.py
  beside "Cassandra's own CQL unit tests (on the files in \$HX_CT_GEN; skipped without them)" \
    build/test/cassandra-tests-compare.log \
    env PYTHONPATH="$PWD/build/pypkg" "$PY" scripts/cassandra_tests_compare.py
}
rm -f build/test/beside.status
release_tests &
release_runs=$!
trap 'pkill -P "$release_runs" 2>/dev/null; kill "$release_runs" 2>/dev/null || true' EXIT
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVEX_SANITIZE=address,undefined \
  -DHALVEX_BUILD_TESTS=ON -DHALVEX_BUILD_FUZZ=ON -DPython_EXECUTABLE="$PY" >/dev/null
cmake --build build/asan -j "$JOBS"
echo "-- the sanitized build is done after $((SECONDS - stage_wall))s; the runs beside it:"
wait "$release_runs" || status=1
trap - EXIT
for log in ctest-sweeps pytest cassandra-tests-written cassandra-tests-compare; do
  [ ! -f "build/test/$log.log" ] || cat "build/test/$log.log"
done
[ ! -s build/test/beside.status ] || status=1

stage "ctest (ASan/UBSan: every test, sweeps sampled; fuzz regressions replayed)"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$JOBS") || status=1

stage
children_cpu
rm -f "$cpu_file"
echo "-- time: whole run: $((SECONDS - run_start))s wall, ${cpu_now}s CPU"
exit $status

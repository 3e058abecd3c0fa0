#!/usr/bin/env bash
# Builds the core and the concurrency soak under ThreadSanitizer (build/tsan)
# and runs the soak for a given number of seconds (default 60): one writable
# database driven by a writer, readers, a stream, flushes, maintenance steps
# and refreshes at once. The first race reported stops the run and fails it.
#
#   scripts/tsan.sh [seconds] [extra test binaries to build and run...]
#
# e.g. `scripts/tsan.sh 300 halvex_runtime_tests halvex_write_tests`.
# Not part of the test command: the instrumented build and a useful run take
# far more CPU time than its budget.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_TO_RUN="${1:-60}"
shift || true
EXTRA=("$@")
JOBS="${JOBS:-2}"

echo "== build (ThreadSanitizer: core and soak${EXTRA:+, ${EXTRA[*]}})"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVEX_SANITIZE=thread \
  -DHALVEX_BUILD_TESTS=ON >/dev/null
cmake --build build/tsan -j "$JOBS" --target halvex_soak_tests "${EXTRA[@]}"

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=4 suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}"

echo "== soak (${SECONDS_TO_RUN} s)"
HALVEX_SOAK_SECONDS="$SECONDS_TO_RUN" build/tsan/halvex_soak_tests

for binary in "${EXTRA[@]}"; do
  echo "== $binary"
  "build/tsan/$binary" --gtest_brief=1
done

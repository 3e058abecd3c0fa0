# Shared set-up of the benchmark scripts; sourced, never run.
#
# After `bench_setup`: root, data, build, jobs, results, fixtures, pin (an
# array: taskset on HALVEX_BENCH_CPU, empty otherwise), and PY: the Python
# interpreter scripts/install-deps.sh installs the tools into (the active
# virtual environment's, else that of `.venv` in this clone).
#
# Environment:
#   HALVEX_BENCH_DATA   where generated tables live (default build/bench-data)
#   HALVEX_BENCH_BUILD  the benchmark build directory (default build/bench)
#   HALVEX_BENCH_CPU    a CPU list as taskset takes it (3, or 2-5): pin both
#                       sides to those cores, and the builds the scripts
#                       make first
#   HALVEX_BENCH_JOBS   parallel compile jobs (default 3)

bench_setup() {
  root="$(cd "$(dirname "${BASH_SOURCE[1]}")/.." && pwd)"
  data="${HALVEX_BENCH_DATA:-$root/build/bench-data}"
  build="${HALVEX_BENCH_BUILD:-$root/build/bench}"
  jobs="${HALVEX_BENCH_JOBS:-3}"
  results="$data/results"
  fixtures="$root/tools/cassandra-fixtures/fixtures.sh"
  pin=()
  if [ -n "${HALVEX_BENCH_CPU:-}" ]; then pin=(taskset -c "$HALVEX_BENCH_CPU"); fi
  mkdir -p "$results"
  . "$root/scripts/python-env.sh"
}

# bench_cores: says which cores the pinned processes run on.
bench_cores() {
  if [ ${#pin[@]} -gt 0 ]; then
    echo "cores: $HALVEX_BENCH_CPU (both sides pinned)"
  else
    echo "cores: all $(nproc), unpinned (set HALVEX_BENCH_CPU to pin both sides)"
  fi
}

# bench_format ARG: checks and echoes the index format asked for (big by default).
bench_format() {
  case "${1:-big}" in
    big | bti) echo "${1:-big}" ;;
    *) echo "usage: $0 [big|bti]" >&2; exit 2 ;;
  esac
}

# bench_table_dir OUT FORMAT [NAME_GLOB]: the table directory of a table
# generated into OUT, empty when there is none.
bench_table_dir() {
  find "$1/$2/data" -mindepth 2 -maxdepth 2 -type d -name "${3:-*}" 2>/dev/null | head -n 1 || true
}

# bench_ensure_table OUT FORMAT [generate-large options...]: generates the
# table with the fixture tool's generate-large when OUT holds no finished
# generation of FORMAT (never committed; needs Java 17, Maven and Maven
# Central the first time), and echoes its table directory. A partial table of
# an interrupted run is removed first: generate-large refuses to write over
# an existing table directory.
bench_ensure_table() {
  local out="$1" format="$2" dir
  shift 2
  dir="$(bench_table_dir "$out" "$format")"
  if [ -z "$dir" ] || ! compgen -G "$dir/*-Data.db" >/dev/null; then
    rm -rf "$out"
    echo "== generating $out ($*)" >&2
    "$fixtures" c50 generate-large --out "$out" "$@" >&2
    dir="$(bench_table_dir "$out" "$format")"
  fi
  echo "$dir"
}

# bench_python_module: builds the Python module (Release) in pybuild
# (HALVEX_BENCH_PYBUILD, default build/bench-py) when needed and packages it
# in $pybuild/pkg, for PYTHONPATH.
bench_python_module() {
  pybuild="${HALVEX_BENCH_PYBUILD:-$root/build/bench-py}"
  if [ ! -x "$PY" ]; then
    echo "no $PY: scripts/install-deps.sh makes it" >&2
    exit 1
  fi
  if [ ! -f "$pybuild/build.ninja" ]; then
    cmake -S "$root" -B "$pybuild" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVEX_BUILD_TESTS=OFF \
      -DHALVEX_BUILD_PYTHON=ON -DPython_EXECUTABLE="$PY" >&2
  fi
  echo "== building the Python module in $pybuild" >&2
  "${pin[@]}" cmake --build "$pybuild" -j "$jobs" --target _halvex >&2
  rm -rf "$pybuild/pkg" && mkdir -p "$pybuild/pkg"
  cp -r "$root/python/halvex" "$pybuild/pkg/"
  cp "$pybuild"/_halvex*.so "$pybuild/pkg/halvex/"
}

# bench_build: configures build/bench (Release, benchmarks on) when needed
# and builds halvex_bench.
bench_build() {
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVEX_BUILD_BENCH=ON -DHALVEX_BUILD_TESTS=OFF >&2
  fi
  echo "== building halvex_bench in $build" >&2
  "${pin[@]}" cmake --build "$build" -j "$jobs" --target halvex_bench >&2
}

#!/usr/bin/env bash
# The long coverage-guided search of one fuzz target:
#   scripts/fuzz.sh TARGET SECONDS
# TARGET is a file name of fuzz/ without "_fuzz.cpp" (statistics, index, ...).
# Builds the targets with coverage under ASan/UBSan in build/fuzz, seeds the
# search from the real files under tests/data, the hand-made seeds in
# fuzz/seeds/TARGET and the past findings in fuzz/regressions/TARGET, and
# keeps what it learns in build/fuzz/corpus/TARGET for the next run. A crash,
# a hang (over 10 s) or an allocation past the cap ends the run with the input
# written to build/fuzz/artifacts/TARGET: fix the code, then move the input
# to fuzz/regressions/TARGET/ so the test command replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 2 ]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS" >&2
  exit 2
fi
target="$1"
seconds="$2"
if [ ! -f "fuzz/${target}_fuzz.cpp" ]; then
  echo "no fuzz target fuzz/${target}_fuzz.cpp" >&2
  exit 2
fi

build=build/fuzz
if [ -z "${HALVEX_FUZZ_NO_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVEX_SANITIZE=address,undefined \
    -DHALVEX_BUILD_TESTS=OFF -DHALVEX_BUILD_FUZZ=ON -DHALVEX_FUZZ_COVERAGE=ON >/dev/null
  cmake --build "$build" -j "${JOBS:-3}" --target "halvex_fuzz_${target}"
fi

# Seeds from the real files: the component(s) each target decodes, with the
# leading bytes the target reads first (modes, key lengths) set to zero.
seeds="$build/seeds/$target"
rm -rf "$seeds" && mkdir -p "$seeds"
data=tests/data
seed_files() {  # PATTERN PREFIX_BYTES
  local pattern="$1" prefix="$2" n=0
  while IFS= read -r -d '' f; do
    n=$((n + 1))
    { head -c "$prefix" /dev/zero; cat "$f"; } > "$seeds/real-$n"
  done < <(find "$data" -name "$pattern" -size -1024k -print0 | sort -z)
}
case "$target" in
  statistics) seed_files '*Statistics.db' 0 ;;
  index) seed_files '*Index.db' 1 ;;
  summary) seed_files '*Summary.db' 0 ;;
  bti_partitions) seed_files '*Partitions.db' 1 ;;
  bti_rows) seed_files '*Rows.db' 3 ;;
  compression_info) seed_files '*CompressionInfo.db' 0 ;;
  crc) seed_files '*CRC.db' 0 ;;
  filter) seed_files '*Filter.db' 0 ;;
  schema_cql) seed_files '*.cql' 0 ;;
  select | e2e_select)
    # The SELECTs of the answer files, one a file (e2e_select reads set1_types).
    queries="$data/cassandra-generated/queries"
    [ "$target" = e2e_select ] && queries="$queries/set1_types.cql"
    grep -rhoE '^SELECT[^;]*' "$queries" 2>/dev/null | sort -u | awk "NR <= 400" |
      awk -v d="$seeds" '{ f = d "/select-" NR; print > f; close(f) }' ;;
  dml)
    grep -rhE '^(INSERT|UPDATE|DELETE|BEGIN)' "$data/cassandra-generated/oa" --include=statements.cql | sort -u | awk "NR <= 300" |
      awk -v d="$seeds" '{ f = d "/dml-" NR; print > f; close(f) }' ;;
esac

dict=()
case "$target" in
  select | e2e_select | dml | schema_cql | types) dict=(-dict=fuzz/dict/cql.dict) ;;
  schema_json | config_json) dict=(-dict=fuzz/dict/json.dict) ;;
  wal_replay) dict=(-dict=fuzz/dict/wal.dict) ;;
esac
mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" "$build/fuzz/halvex_fuzz_$target" -fuzz -seconds="$seconds" \
  -corpus="$build/corpus/$target" -artifacts="$build/artifacts/$target" "${dict[@]}" \
  "fuzz/seeds/$target" "fuzz/regressions/$target" "$seeds"

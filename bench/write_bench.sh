#!/usr/bin/env bash
# Writing the large table: our writer against Cassandra's own, on the same
# schema and number of rows, in one run.
#
#   bench/write_bench.sh
#
# 1. Builds halvex_bench (Release) in build/bench/ when needed.
# 2. Runs Cassandra 4.1's write-bench (the fixture tool: CQLSSTableWriter
#    writing the rows of generate-large, 2,000,000 rows in 20,000 partitions,
#    into an uncompressed "nb" generation; three passes, the best counted).
#    Needs Java 17, Maven and Maven Central the first time.
# 3. Runs bench/write_bench.cpp: the same rows as INSERT mutations through
#    our writer into an uncompressed "nb" generation.
# 4. Prints both rates in MB/s of Data.db written and their ratio (the target
#    is at least 3).
#
# Environment:
#   HALVEX_BENCH_BUILD  the benchmark build directory (default build/bench)
#   HALVEX_BENCH_CPU    a CPU number: pin both writers to that one core
#   HALVEX_BENCH_JOBS   parallel compile jobs (default 3)
#   HALVEX_WRITE_BENCH_ROWS  rows to write (default 2000000)
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup
bench_cores
rows="${HALVEX_WRITE_BENCH_ROWS:-2000000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

bench_build

echo "== Cassandra's writer" >&2
"${pin[@]}" "$fixtures" c41 write-bench --out "$work/cassandra" --rows "$rows" \
  --passes 3 2>/dev/null | grep '^{' | tee "$work/cassandra.jsonl" >&2
echo "== our writer" >&2
HALVEX_WRITE_BENCH_ROWS="$rows" "${pin[@]}" "$build/halvex_bench" --benchmark_filter='^WriteLargeTable' \
  --benchmark_repetitions=3 --benchmark_format=json > "$work/ours.json"

python3 - "$work/cassandra.jsonl" "$work/ours.json" <<'PY'
import json, sys
theirs = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
ours = [b for b in json.load(open(sys.argv[2]))["benchmarks"] if b.get("run_type") == "iteration"]
c = max(t["mb_per_s"] for t in theirs)
o = max(b["MB_per_s"] for b in ours)
print(f"Cassandra {theirs[0]['writer']}: {c:.1f} MB/s of Data.db ({theirs[0]['data_bytes'] / 1e6:.1f} MB, best of {len(theirs)})")
print(f"Halvex:            {o:.1f} MB/s of Data.db ({ours[0]['data_bytes'] / 1e6:.1f} MB, best of {len(ours)})")
print(f"ratio:             {o / c:.2f}x (target 3x)")
PY

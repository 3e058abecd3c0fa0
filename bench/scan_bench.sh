#!/usr/bin/env bash
# Whole-table scan: our row decoding against Cassandra's own reader, on the
# same generation, in one run.
#
#   bench/scan_bench.sh [big|bti]          (default big)
#
# 1. Generates the large table (2,000,000 rows, 100 per partition, LZ4 with
#    16 KiB chunks, six mixed regular columns) with the fixture tool's
#    generate-large into build/bench-data/large/ when it is not there yet.
#    Never committed. Needs Java 17, Maven and Maven Central the first time.
# 2. Builds halvex_bench (Release) in build/bench/ when needed.
# 3. Runs Cassandra's scan-bench (every partition, row and cell through
#    SSTableReader.getScanner()) and our DecodeAllRows, StreamedScan (1, 2
#    and 4 streams at once), Lz4Floor and Lz4Crc32 cases of
#    bench/rows_bench.cpp on that generation.
# 4. Prints Cassandra's rows/s, our rows/s, the LZ4 floor in MB/s of
#    uncompressed data, and the two ratios: our rows/s over Cassandra's (the
#    target is at least 3), and our MB/s over the floor. DecodeAllRows counts
#    CPU time, and is set beside the CPU time of Cassandra's scanning thread
#    (a shared machine stretches wall times); the streamed scans count wall
#    time and are set beside Cassandra's wall time.
#
# Environment:
#   HALVEX_BENCH_DATA   where the table lives (default build/bench-data)
#   HALVEX_BENCH_BUILD  the benchmark build directory (default build/bench)
#   HALVEX_BENCH_CPU    a CPU number: pin both readers to that one core
#   HALVEX_BENCH_JOBS   parallel compile jobs (default 3)
#   HALVEX_BENCH_REPS   repetitions of each of our cases, the best one
#                       reported, as Cassandra's best pass is (default 5)
# The raw results stay in <data>/results/ (Cassandra's JSON line, Google
# Benchmark's JSON).
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup
bench_cores
format="$(bench_format "${1:-}")"
reps="${HALVEX_BENCH_REPS:-5}"

dir="$(bench_ensure_table "$data/large" "$format")"
bench_build

echo "== Cassandra's scan of $dir" >&2
"${pin[@]}" "$fixtures" c50 scan-bench --data "$dir" |
  grep -o '{"bench":"scan".*' > "$results/cassandra-scan-$format.json"

echo "== our scan of $dir" >&2
HALVEX_BENCH_LARGE_DIR="$dir" "${pin[@]}" "$build/halvex_bench" \
  --benchmark_filter='^(Lz4Floor|Lz4Crc32|DecodeAllRows|StreamedScan)/' --benchmark_repetitions="$reps" \
  --benchmark_out="$results/halvex-scan-$format.json" --benchmark_out_format=json >&2

python3 - "$results/cassandra-scan-$format.json" "$results/halvex-scan-$format.json" <<'EOF'
import json
import sys

cassandra = json.loads(open(sys.argv[1]).readline())
# Each repetition of a case is one entry; the fastest is kept, as the best
# of Cassandra's passes is.
benchmarks = [b for b in json.load(open(sys.argv[2]))["benchmarks"] if b.get("run_type", "iteration") == "iteration"]


def better(b, kept):
    if kept is None or kept.get("error_occurred"):
        return True
    return not b.get("error_occurred") and b.get("bytes_per_second", 0) > kept.get("bytes_per_second", 0)


ours = {}
by_name = {}
for b in benchmarks:
    case = b["name"].split("/")[0]
    if better(b, ours.get(case)):
        ours[case] = b
    if better(b, by_name.get(b["name"])):
        by_name[b["name"]] = b
streamed = [b for name, b in by_name.items() if name.startswith("StreamedScan/")]


def mb_per_s(case):
    b = ours.get(case)
    if not b or b.get("error_occurred"):
        return None
    return b["bytes_per_second"] / 1e6


def why(case):
    b = ours.get(case)
    return b.get("error_message", "did not run") if b else "did not run"


c_rows = cassandra["rows_per_s"]
c_wall_rows = c_rows
floor = mb_per_s("Lz4Floor")
crc = mb_per_s("Lz4Crc32")
decode = ours.get("DecodeAllRows")
our_rows = None if decode is None or decode.get("error_occurred") else decode["rows_per_s"]
our_mb = mb_per_s("DecodeAllRows")

print(f"table: {cassandra['data']}")
print(f"       {cassandra['rows']:,} rows, {cassandra['partitions']:,} partitions, "
      f"{cassandra['uncompressed_bytes'] / 1e6:.1f} MB uncompressed, {cassandra['compressed_bytes'] / 1e6:.1f} MB on disk")
# Our rows/s count CPU time; so does Cassandra's figure beside them, where
# the fixture tool reports it (the wall-time one stays for reference).
c_cpu_rows = cassandra.get("cpu_rows_per_s")
print(f"Cassandra {cassandra['cassandra']} reader:  {c_rows:>14,.0f} rows/s  {cassandra['mb_per_s']:>8.1f} MB/s"
      f"  (wall time, best of {len(cassandra['passes_s'])} passes; median {cassandra['rows'] / cassandra['median_s']:,.0f} rows/s)")
if c_cpu_rows:
    print(f"Cassandra, CPU time:     {c_cpu_rows:>14,.0f} rows/s"
          f"            (the scanning thread's, best of {len(cassandra['cpu_passes_s'])} passes)")
    c_rows = c_cpu_rows
if our_rows is None:
    print(f"Halvex row decoding:     {'n/a':>14}          ({why('DecodeAllRows')})")
else:
    print(f"Halvex row decoding:     {our_rows:>14,.0f} rows/s  {our_mb:>8.1f} MB/s  (CPU time)")
print(f"LZ4 floor:               {'':>14}         {floor:>8.1f} MB/s" if floor else f"LZ4 floor: n/a ({why('Lz4Floor')})")
if crc:
    print(f"LZ4 + CRC-32 block reads:{'':>14}         {crc:>8.1f} MB/s")
for b in streamed:
    if b.get("error_occurred"):
        print(f"Halvex streamed scan {b['name']}: n/a ({b.get('error_message')})")
        continue
    n = int(b["streams"])
    print(f"Halvex streamed, {n} at once: {b['rows_per_s']:>11,.0f} rows/s  {b['bytes_per_second'] / 1e6:>8.1f} MB/s"
          f"  ({b['rows_per_s'] / c_wall_rows:.2f}x Cassandra's single reader, wall time both)")
    if b["rows"] != cassandra["rows"]:
        print(f"MISMATCH: a Halvex stream decoded {b['rows']:,.0f} rows, Cassandra read {cassandra['rows']:,}")
        sys.exit(1)
if decode is not None and not decode.get("error_occurred") and decode["rows"] != cassandra["rows"]:
    print(f"MISMATCH: Halvex decoded {decode['rows']:,.0f} rows, Cassandra read {cassandra['rows']:,}")
    sys.exit(1)
if our_rows is None:
    print("ratio Halvex / Cassandra rows/s: n/a (target >= 3)")
    print("ratio Halvex MB/s / LZ4 floor:   n/a")
else:
    print(f"ratio Halvex / Cassandra rows/s: {our_rows / c_rows:.2f} (target >= 3)"
          + (" (CPU time both)" if c_cpu_rows else ""))
    print(f"ratio Halvex MB/s / LZ4 floor:   {our_mb / floor:.2f}" if floor else "ratio Halvex MB/s / LZ4 floor:   n/a")
EOF

#!/usr/bin/env bash
# INSERT, INSERT JSON, UPDATE and DELETE on a partition key of 2,000 and of
# 16,000 blob components (bench/wide_key_bench.cpp), through the write
# engine's execute: the time per component at each size, and their ratio.
# Linear statements keep the ratio near 1; a step quadratic in the key's width
# makes it near 8.
#
#   bench/wide_key_bench.sh
#
# Builds halvex_bench (Release) in build/bench/ when needed.
# Environment: HALVEX_BENCH_BUILD, HALVEX_BENCH_CPU and HALVEX_BENCH_JOBS as
# bench/common.sh gives them; HALVEX_WRITE_ENGINE_BENCH_DIR the directory
# written in (default: the system's temporary directory).
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_setup
bench_cores
bench_build

"${pin[@]}" "$build/halvex_bench" --benchmark_filter='^WideKey/' \
  --benchmark_out="$results/halvex-wide-key.json" --benchmark_out_format=json >&2

python3 - "$results/halvex-wide-key.json" <<'EOF'
import json
import sys

per_component = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    statement, width = b["name"].split("/")[1:3]
    if b.get("error_occurred"):
        print(f"  {statement:<7} {width:>6} components: skipped: {b.get('error_message', '')[:120]}")
        continue
    per_component.setdefault(statement, {})[int(width)] = b["ns_per_component"]
print("time per key component (ns), and the ratio of the wider key's to the narrower's (1 is linear):")
for statement, by_width in per_component.items():
    narrow, wide = min(by_width), max(by_width)
    print(f"  {statement:<7} {narrow:>6}: {by_width[narrow]:>8.0f}   {wide:>6}: {by_width[wide]:>8.0f}   "
          f"ratio {by_width[wide] / by_width[narrow]:.2f}")
EOF

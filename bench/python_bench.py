#!/usr/bin/env python3
"""Rows per second delivered to Python for a full SELECT of the large table,
through Database.execute and through execute_streaming, beside the same
SELECTs in C++ and the engine's own streamed scan (halvex_bench's
WholeSelect, StreamedSelect/1024 and EngineStreamedScan, bench/stream_bench.cpp,
on the same generation): the gap between a Python rate and its C++ twin is
what turning core rows into Python objects costs.

    python3 bench/python_bench.py [big|bti]        (default big)
    bench/python_bench.sh [big|bti]                (the same, pinned, beside
                                                    Cassandra's own scan)

A quarter of the token ring (token(pk) in (-2^62, 0]) is streamed too, and
its time set beside the streamed full scan's: a range should read about its
share of the table. SELECT COUNT(*) is timed first, in a fresh process, so the peak resident
set printed after it is its own. When HALVEX_BENCH_CASSANDRA_SCAN names the
JSON line of the fixture tool's scan-bench on the same generation, every
Python rate is also set beside Cassandra's scan rate (wall time both).
Run it pinned (taskset, as bench/python_bench.sh does): the C++ cases it
runs inherit the pinning, and the cores used are printed.

The large table (2,000,000 rows, 100 per partition, six mixed regular
columns) is the one bench/scan_bench.sh reads; it is generated with the
fixture tool's generate-large when it is not there yet (Java 17, Maven and
Maven Central the first time). halvex_bench is built in build/bench/ when
needed. The `halvex` module must be importable (scripts/install.sh, or
PYTHONPATH pointing at a dev build's package).

Environment: HALVEX_BENCH_DATA (default build/bench-data), HALVEX_BENCH_BUILD
(default build/bench), HALVEX_BENCH_JOBS (default 3), HALVEX_BENCH_REPS
(passes of each Python case, the best reported; default 1),
HALVEX_BENCH_CASSANDRA_SCAN (above), HALVEX_BENCH_CASSANDRA_LOOKUP (the JSON
line of the fixture tool's lookup-bench --kinds partition on the same
generation: the point SELECTs of whole partitions are set beside its
lookups/s).
"""

import json
import os
import random
import resource
import subprocess
import sys
import time
from pathlib import Path

import halvex

ROOT = Path(__file__).resolve().parents[1]
FORMAT = sys.argv[1] if len(sys.argv) > 1 else "big"
if FORMAT not in ("big", "bti"):
    sys.exit("usage: python_bench.py [big|bti]")
DATA = Path(os.environ.get("HALVEX_BENCH_DATA", ROOT / "build" / "bench-data"))
BUILD = Path(os.environ.get("HALVEX_BENCH_BUILD", ROOT / "build" / "bench"))
JOBS = os.environ.get("HALVEX_BENCH_JOBS", "3")
REPS = int(os.environ.get("HALVEX_BENCH_REPS", "1"))
LARGE = DATA / "large"
QUERY = "SELECT * FROM halvex_bench.large"
# Whole 100-row partitions by key, a new text each time, over as many
# distinct keys as Cassandra's lookup-bench reads.
POINT_SELECTS = 20_000
POINT_KEYS = 1_000
PARTITIONS = 20_000


def table_dir():
    found = sorted((LARGE / FORMAT / "data").glob("*/large-*"))
    return found[0] if found and any(found[0].glob("*-Data.db")) else None


def ensure_table():
    if table_dir() is None:
        subprocess.run(["rm", "-rf", str(LARGE)], check=True)
        print(f"== generating the large table into {LARGE}", file=sys.stderr)
        subprocess.run([str(ROOT / "tools/cassandra-fixtures/fixtures.sh"), "c50", "generate-large", "--out",
                        str(LARGE)], check=True, stdout=sys.stderr)
    return table_dir()


def cpp_rows_per_s():
    """Best rows/s of each C++ case, by name."""
    if not (BUILD / "build.ninja").exists():
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(BUILD), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DHALVEX_BUILD_BENCH=ON", "-DHALVEX_BUILD_TESTS=OFF"], check=True, stdout=sys.stderr)
    subprocess.run(["cmake", "--build", str(BUILD), "-j", JOBS, "--target", "halvex_bench"], check=True,
                   stdout=sys.stderr)
    out = BUILD / "python-bench-cpp.json"
    env = dict(os.environ, HALVEX_BENCH_STREAM_DATA=str(LARGE), HALVEX_BENCH_STREAM_FORMAT=FORMAT)
    subprocess.run([str(BUILD / "halvex_bench"), "--benchmark_filter=^(EngineStreamedScan|StreamedSelect/1024|WholeSelect)",
                    f"--benchmark_out={out}", "--benchmark_out_format=json"], check=True, env=env, stdout=sys.stderr)
    best = {}
    for b in json.loads(out.read_text())["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred"):
            continue
        name = b["run_name"].split("/")[0]
        best[name] = max(best.get(name, 0.0), b["rows_per_s"])
    return best


def best(fn, passes=None):
    """(rows, best rows/s) over `passes` passes (default REPS)."""
    rates, rows = [], 0
    for _ in range(passes or REPS):
        start = time.perf_counter()
        rows = fn()
        rates.append(rows / (time.perf_counter() - start))
    return rows, max(rates)


def main():
    directory = ensure_table()
    schema = LARGE / FORMAT / "schema-large.cql"
    # Two million rows are more than the default result limits allow.
    config = halvex.performance_optimized()
    config["query"]["max_result_rows"] = 10_000_000
    config["query"]["max_result_bytes"] = 8 * 1024**3
    config["memory"]["max_memory"] = 16 * 1024**3
    db = halvex.open(str(LARGE / FORMAT / "data"), schema=str(schema), config=config)

    def count():
        return db.execute(f"SELECT COUNT(*) FROM halvex_bench.large").rows[0].values()[0]

    def execute():
        return len(db.execute(QUERY))

    def execute_rows():
        # Reading every value as a caller would.
        n = 0
        for row in db.execute(QUERY):
            row.values()
            n += 1
        return n

    def streaming():
        n = 0
        for _ in db.execute_streaming(QUERY):
            n += 1
        return n

    # A quarter of the Murmur3 ring, (-2^62, 0], against the whole table,
    # both streamed: a range restriction should read about its share.
    quarter = (f"{QUERY} WHERE token(pk) > {-(1 << 62)} AND token(pk) <= 0")

    def quarter_ring():
        n = 0
        for _ in db.execute_streaming(quarter):
            n += 1
        return n

    counted, count_rate = best(count)
    count_rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    rows, execute_rate = best(execute)
    assert counted == rows, (counted, rows)
    _, execute_read_rate = best(execute_rows)
    streamed_rows, streaming_rate = best(streaming)
    assert streamed_rows == rows, (streamed_rows, rows)
    # A pass over a quarter is short, and one slow pass would decide the
    # figure alone: the best of three at least.
    quarter_rows, quarter_rate = best(quarter_ring, max(REPS, 3))
    # Time of the quarter over the time of the whole, both streamed.
    quarter_share = (quarter_rows / quarter_rate) / (rows / streaming_rate)

    def point_selects():
        rng = random.Random(2)
        keys = [rng.randrange(PARTITIONS) for _ in range(POINT_KEYS)]
        n = 0
        for i in range(POINT_SELECTS):
            n += len(db.execute(f"SELECT * FROM halvex_bench.large WHERE pk = {keys[i % POINT_KEYS]}"))
        return n

    point_rows, point_rate = best(point_selects)
    point_rate *= POINT_SELECTS / point_rows
    db.close()
    cpp = cpp_rows_per_s()

    cassandra = None
    if os.environ.get("HALVEX_BENCH_CASSANDRA_SCAN"):
        cassandra = json.loads(Path(os.environ["HALVEX_BENCH_CASSANDRA_SCAN"]).read_text().splitlines()[0])
        assert cassandra["rows"] == rows, (cassandra["rows"], rows)

    def line(name, rate, twin=None):
        text = f"  {name:<42}{rate:>14,.0f} rows/s"
        if cassandra:
            text += f"  {rate / cassandra['rows_per_s']:.2f}x Cassandra's scan"
        if twin and cpp.get(twin):
            text += (f"  {rate / cpp[twin]:.2f}x {twin}; Python objects cost "
                     f"{1e9 / rate - 1e9 / cpp[twin]:,.0f} ns/row")
        print(text)

    cores = sorted(os.sched_getaffinity(0))
    print(f"cores: {','.join(map(str, cores))} ({len(cores)} of {os.cpu_count()}; the C++ cases and "
          f"Cassandra's scan on the same when run by bench/python_bench.sh)")
    print(f"table: {directory} ({rows:,} rows)")
    if cassandra:
        print(f"Cassandra {cassandra['cassandra']} scan: {cassandra['rows_per_s']:>14,.0f} rows/s (wall time, best pass)")
    print("C++:")
    for name in ("EngineStreamedScan", "WholeSelect", "StreamedSelect"):
        if name in cpp:
            line(name, cpp[name])
    print("Python:")
    line("SELECT COUNT(*)", count_rate)
    print(f"  {'':<42}peak RSS after COUNT(*): {count_rss:,.0f} MB")
    line("Database.execute", execute_rate, "WholeSelect")
    line("Database.execute, every row's values()", execute_read_rate, "WholeSelect")
    line("Database.execute_streaming", streaming_rate, "StreamedSelect")
    print(f"  {'token(pk) over a quarter of the ring':<42}{quarter_rows:>14,} rows "
          f"({quarter_rows / rows:.2f} of the table) in {quarter_share:.2f}x the streamed full scan's time")
    text = f"  {'SELECT * WHERE pk = <key> (whole partition)':<42}{point_rate:>14,.0f} selects/s"
    if os.environ.get("HALVEX_BENCH_CASSANDRA_LOOKUP"):
        lookup = json.loads(Path(os.environ["HALVEX_BENCH_CASSANDRA_LOOKUP"]).read_text().splitlines()[0])
        text += f"  {point_rate / lookup['lookups_per_s']:.2f}x Cassandra's {lookup['lookups_per_s']:,.0f} lookups/s"
    print(text)


if __name__ == "__main__":
    main()

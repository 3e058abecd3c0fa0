#!/usr/bin/env python3
"""Durable writes per second through Database.execute beside Python's sqlite3
doing the same rows on the same disk in the same run:

  single   one INSERT per execute (halvex) / one row per transaction (sqlite3)
  batch    one BATCH of 100 INSERTs per execute / 100 rows per transaction

sqlite3 runs with journal_mode=WAL and synchronous=FULL, so each of its
commits is synced as each halvex statement is. Each side's input (the
statement texts for halvex, the rows for sqlite3) is made before its clock
starts, so Python's building of it counts on neither side; what the
database's binding does with it counts on both. The work is split into
rounds that alternate the two sides, since a shared disk's sync latency
drifts over seconds; the medians and the median of the rounds' ratios are
printed. Then the flush: rows per
second of flush_run() over a memtable of --flush-rows rows (compare with
halvex_bench's WriteLargeTable, the SSTable writer alone).

    python3 bench/write_engine_bench.py [--dir DIR] [--rows N] [--batches N]
                                        [--rounds N] [--flush-rows N]
                                        [--sqlite-only]

DIR (default build/bench-data/write-engine) decides the disk measured; it is
emptied first. bench/write_engine_bench.sh builds the module and pins the
run to HALVEX_BENCH_CPU.
"""

import argparse
import shutil
import sqlite3
import statistics
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BATCH = 100

SCHEMA = """
CREATE KEYSPACE bench WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};
CREATE TABLE bench.kv (id int PRIMARY KEY, v text);
"""


def rate(rows, seconds):
    return rows / seconds if seconds > 0 else float("inf")


def kv_rows(first, count):
    return [(i, f"value-{i}") for i in range(first, first + count)]


def kv_inserts(first, count, value=lambda i: f"value-{i}"):
    return "".join(f"INSERT INTO bench.kv (id, v) VALUES ({i}, '{value(i)}'); " for i in range(first, first + count))


class Sqlite:
    def __init__(self, work):
        self.con = sqlite3.connect(str(work / "sqlite.db"), isolation_level=None)
        self.con.execute("PRAGMA journal_mode=WAL")
        self.con.execute("PRAGMA synchronous=FULL")
        self.con.execute("CREATE TABLE kv (id INTEGER PRIMARY KEY, v TEXT)")

    def single(self, first, rows):
        values = kv_rows(first, rows)
        start = time.perf_counter()
        for row in values:
            self.con.execute("BEGIN")
            self.con.execute("INSERT INTO kv (id, v) VALUES (?, ?)", row)
            self.con.execute("COMMIT")
        return rate(rows, time.perf_counter() - start)

    def batches(self, first, batches):
        groups = [kv_rows(first + b * BATCH, BATCH) for b in range(batches)]
        start = time.perf_counter()
        for group in groups:
            self.con.execute("BEGIN")
            self.con.executemany("INSERT INTO kv (id, v) VALUES (?, ?)", group)
            self.con.execute("COMMIT")
        return rate(batches * BATCH, time.perf_counter() - start)

    def close(self):
        self.con.close()


class Halvex:
    def __init__(self, work):
        import halvex

        schema = work / "schema.cql"
        schema.write_text(SCHEMA)
        write_dir = work / "halvex"
        self.db = halvex.open(str(write_dir / "data"), schema=str(schema), writable=True, write_dir=str(write_dir),
                              flush_threshold=256 * 1024 * 1024)

    def single(self, first, rows):
        texts = [f"INSERT INTO bench.kv (id, v) VALUES ({i}, '{v}')" for i, v in kv_rows(first, rows)]
        start = time.perf_counter()
        for text in texts:
            self.db.execute(text)
        return rate(rows, time.perf_counter() - start)

    def batches(self, first, batches):
        texts = [f"BEGIN BATCH {kv_inserts(first + b * BATCH, BATCH)}APPLY BATCH" for b in range(batches)]
        start = time.perf_counter()
        for text in texts:
            self.db.execute(text)
        return rate(batches * BATCH, time.perf_counter() - start)

    def flush(self, first, rows):
        self.db.flush_run()
        for b in range(rows // BATCH):
            self.db.execute(f"BEGIN BATCH {kv_inserts(first + b * BATCH, BATCH, lambda i: f'v{i % BATCH}')}APPLY BATCH")
        start = time.perf_counter()
        self.db.flush_run()
        return rate(rows // BATCH * BATCH, time.perf_counter() - start)

    def close(self):
        self.db.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", default=str(ROOT / "build" / "bench-data" / "write-engine"))
    parser.add_argument("--rows", type=int, default=2000, help="single-row statements per side")
    parser.add_argument("--batches", type=int, default=200, help="batches of 100 rows per side")
    parser.add_argument("--rounds", type=int, default=5,
                        help="the work is split into rounds that alternate the sides, so both meet the same disk")
    parser.add_argument("--flush-rows", type=int, default=100_000)
    parser.add_argument("--sqlite-only", action="store_true")
    args = parser.parse_args()
    work = Path(args.dir)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    sides = {"sqlite3": Sqlite(work)}
    if not args.sqlite_only:
        sides["halvex"] = Halvex(work)
    rows, batches = args.rows // args.rounds, args.batches // args.rounds
    rates = {name: {"single": [], "batch": []} for name in sides}
    next_id = 0
    for _ in range(args.rounds):
        for kind, count in (("single", rows), ("batch", batches)):
            for name, side in sides.items():
                rates[name][kind].append(side.single(next_id, count) if kind == "single"
                                         else side.batches(next_id, count))
            next_id += count if kind == "single" else count * BATCH

    def show(name, label):
        single, batch = rates[name]["single"], rates[name]["batch"]
        print(f"{label}single {statistics.median(single):,.0f} rows/s, batch of {BATCH} "
              f"{statistics.median(batch):,.0f} rows/s  (medians of {args.rounds} rounds; "
              f"single {', '.join(f'{r:,.0f}' for r in single)}; batch {', '.join(f'{r:,.0f}' for r in batch)})")

    show("sqlite3", "sqlite3 (WAL, synchronous=FULL): ")
    if args.sqlite_only:
        return
    show("halvex", "halvex execute:                  ")
    ratio = {kind: statistics.median(h / s for h, s in zip(rates["halvex"][kind], rates["sqlite3"][kind]))
             for kind in ("single", "batch")}
    print(f"ratio halvex/sqlite3 (median of the rounds' ratios): single {ratio['single']:.2f}, "
          f"batch {ratio['batch']:.2f}")
    flush = sides["halvex"].flush(next_id, args.flush_rows)
    print(f"halvex flush_run:                {flush:,.0f} rows/s over {args.flush_rows:,} rows")
    for side in sides.values():
        side.close()


if __name__ == "__main__":
    main()

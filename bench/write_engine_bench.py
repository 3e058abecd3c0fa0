#!/usr/bin/env python3
"""Durable writes per second through Database.execute beside Python's sqlite3
doing the same rows on the same disk in the same run:

  single   one INSERT per execute (halvex) / one row per transaction (sqlite3)
  batch    one BATCH of 100 INSERTs per execute / 100 rows per transaction

sqlite3 runs with journal_mode=WAL and synchronous=FULL, so each of its
commits is synced as each halvex statement is. Then the flush: rows per
second of flush_run() over a memtable of --flush-rows rows (compare with
halvex_bench's WriteLargeTable, the SSTable writer alone).

    python3 bench/write_engine_bench.py [--dir DIR] [--rows N] [--batches N]
                                        [--flush-rows N] [--sqlite-only]

DIR (default build/bench-data/write-engine) decides the disk measured; it is
emptied first. bench/write_engine_bench.sh builds the module and pins the
run to HALVEX_BENCH_CPU.
"""

import argparse
import shutil
import sqlite3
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


def sqlite_rates(work, rows, batches):
    path = work / "sqlite.db"
    con = sqlite3.connect(str(path), isolation_level=None)
    con.execute("PRAGMA journal_mode=WAL")
    con.execute("PRAGMA synchronous=FULL")
    con.execute("CREATE TABLE kv (id INTEGER PRIMARY KEY, v TEXT)")
    start = time.perf_counter()
    for i in range(rows):
        con.execute("BEGIN")
        con.execute("INSERT INTO kv (id, v) VALUES (?, ?)", (i, f"value-{i}"))
        con.execute("COMMIT")
    single = rate(rows, time.perf_counter() - start)
    start = time.perf_counter()
    base = rows
    for b in range(batches):
        con.execute("BEGIN")
        con.executemany("INSERT INTO kv (id, v) VALUES (?, ?)",
                        [(base + b * BATCH + i, f"value-{base + b * BATCH + i}") for i in range(BATCH)])
        con.execute("COMMIT")
    batch = rate(batches * BATCH, time.perf_counter() - start)
    con.close()
    return single, batch


def halvex_rates(work, rows, batches, flush_rows):
    import halvex

    schema = work / "schema.cql"
    schema.write_text(SCHEMA)
    write_dir = work / "halvex"
    db = halvex.open(str(write_dir / "data"), schema=str(schema), writable=True, write_dir=str(write_dir),
                     flush_threshold=256 * 1024 * 1024)
    start = time.perf_counter()
    for i in range(rows):
        db.execute(f"INSERT INTO bench.kv (id, v) VALUES ({i}, 'value-{i}')")
    single = rate(rows, time.perf_counter() - start)
    start = time.perf_counter()
    base = rows
    for b in range(batches):
        inserts = "".join(f"INSERT INTO bench.kv (id, v) VALUES ({base + b * BATCH + i}, 'value-{base + b * BATCH + i}'); "
                          for i in range(BATCH))
        db.execute(f"BEGIN BATCH {inserts}APPLY BATCH")
    batch = rate(batches * BATCH, time.perf_counter() - start)
    db.flush_run()
    base = rows + batches * BATCH
    for b in range(flush_rows // BATCH):
        inserts = "".join(f"INSERT INTO bench.kv (id, v) VALUES ({base + b * BATCH + i}, 'v{i}'); " for i in range(BATCH))
        db.execute(f"BEGIN BATCH {inserts}APPLY BATCH")
    start = time.perf_counter()
    db.flush_run()
    flush = rate(flush_rows // BATCH * BATCH, time.perf_counter() - start)
    db.close()
    return single, batch, flush


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", default=str(ROOT / "build" / "bench-data" / "write-engine"))
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--batches", type=int, default=200)
    parser.add_argument("--flush-rows", type=int, default=100_000)
    parser.add_argument("--sqlite-only", action="store_true")
    args = parser.parse_args()
    work = Path(args.dir)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    s_single, s_batch = sqlite_rates(work, args.rows, args.batches)
    print(f"sqlite3 (WAL, synchronous=FULL): single {s_single:,.0f} rows/s, batch of {BATCH} {s_batch:,.0f} rows/s")
    if args.sqlite_only:
        return
    h_single, h_batch, h_flush = halvex_rates(work, args.rows, args.batches, args.flush_rows)
    print(f"halvex execute:                  single {h_single:,.0f} rows/s, batch of {BATCH} {h_batch:,.0f} rows/s")
    print(f"ratio halvex/sqlite3:            single {h_single / s_single:.2f}, batch {h_batch / s_batch:.2f}")
    print(f"halvex flush_run:                {h_flush:,.0f} rows/s over {args.flush_rows:,} rows")


if __name__ == "__main__":
    main()

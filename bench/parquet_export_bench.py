#!/usr/bin/env python3
"""Parquet export of the large generated table: Database.export_parquet beside
the path a user would take without it (execute the SELECT, turn its rows into
dicts, pyarrow.Table.from_pylist, pyarrow.parquet.write_table), in one run.

    bench/parquet_export_bench.sh [big|bti]       (generates the table, builds the module, runs this)
    python3 bench/parquet_export_bench.py --data DIR --schema FILE [--rows N] [--row-group-size N] [--reps N]

Each case runs in a process of its own, so that its peak resident memory
(ru_maxrss) is its own; the figure reported is that peak above the resident
size the process had just before the export began (database open, modules
loaded). The export is also run on a tenth of the rows: a peak that does not
grow with the row count is bounded by the row-group size, not the table.

Prints rows/s, MB/s of Parquet written, peak memory, and the ratio of the
export's rows/s over the alternative's (the target is at least 3).
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def peak_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def run_case(args):
    import halvex

    # The alternative path holds the whole result: lift the result guards so
    # that execute answers the whole table, as a user doing this must.
    config = {"query": {"max_result_rows": 1 << 40, "max_result_bytes": 1 << 50}}
    db = halvex.open(args.data, schema=args.schema, config=config)
    query = f"SELECT * FROM {args.table}" + (f" LIMIT {args.rows}" if args.rows else "")
    out = os.path.join(args.out_dir, f"{args.case}.parquet")
    before = resident_bytes()
    start = time.perf_counter()
    if args.case == "export":
        rows = db.export_parquet(query, out, row_group_size=args.row_group_size, compression="snappy")
    else:
        import pyarrow as pa
        import pyarrow.parquet as pq

        result = db.execute(query)
        table = pa.Table.from_pylist([row.to_dict() for row in result.rows])
        pq.write_table(table, out, row_group_size=args.row_group_size, compression="snappy")
        rows = table.num_rows
    seconds = time.perf_counter() - start
    size = os.path.getsize(out)
    os.unlink(out)
    db.close()
    print(json.dumps({"rows": rows, "seconds": seconds, "bytes": size, "peak": max(0, peak_bytes() - before)}))


def spawn(args, case, rows):
    command = [sys.executable, __file__, "--case", case, "--data", args.data, "--schema", args.schema,
               "--table", args.table, "--row-group-size", str(args.row_group_size), "--out-dir", args.out_dir]
    if rows:
        command += ["--rows", str(rows)]
    done = subprocess.run(command, check=True, capture_output=True, text=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def best(args, case, rows):
    runs = [spawn(args, case, rows) for _ in range(args.reps)]
    return min(runs, key=lambda r: r["seconds"]) | {"peak": max(r["peak"] for r in runs)}


def line(name, r):
    rate = r["rows"] / r["seconds"]
    mb = r["bytes"] / r["seconds"] / 1e6
    print(f"{name:<34} {r['rows']:>9} rows  {r['seconds']:8.2f} s  {rate:>12,.0f} rows/s  {mb:8.1f} MB/s  "
          f"peak +{r['peak'] / 2**20:7.1f} MiB  ({r['bytes'] / 2**20:.1f} MiB written)")
    return rate


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", required=True, help="data directory of the large table")
    parser.add_argument("--schema", required=True, help="its schema file")
    parser.add_argument("--table", default="halvex_bench.large")
    parser.add_argument("--rows", type=int, default=0, help="LIMIT of the SELECT (default: the whole table)")
    parser.add_argument("--row-group-size", type=int, default=10000)
    parser.add_argument("--reps", type=int, default=1, help="runs of each case; the fastest is reported")
    parser.add_argument("--out-dir", default=None, help="where the files are written (default: a temporary dir)")
    parser.add_argument("--case", choices=("export", "alternative"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.case:
        run_case(args)
        return

    with tempfile.TemporaryDirectory() as tmp:
        args.out_dir = args.out_dir or tmp
        export = best(args, "export", args.rows)
        alternative = best(args, "alternative", args.rows)
        tenth = best(args, "export", max(1, (args.rows or export["rows"]) // 10))
    print(f"table {args.table}, row_group_size {args.row_group_size}, snappy")
    ours = line("export_parquet", export)
    theirs = line("execute + from_pylist + write_table", alternative)
    line("export_parquet, a tenth of the rows", tenth)
    print(f"ratio (export_parquet rows/s over the alternative's): {ours / theirs:.1f}x (target >= 3)")
    print(f"export peak memory: {export['peak'] / 2**20:.1f} MiB for {export['rows']} rows, "
          f"{tenth['peak'] / 2**20:.1f} MiB for {tenth['rows']} rows")


if __name__ == "__main__":
    main()

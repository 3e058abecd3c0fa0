#!/usr/bin/env python3
"""Parquet export of the large generated table: Database.export_parquet beside
the path a user would take without it (execute the SELECT, turn its rows into
dicts, pyarrow.Table.from_pylist, pyarrow.parquet.write_table), in one run.

    bench/parquet_export_bench.sh [big|bti]       (generates the table, builds the module, runs this)
    python3 bench/parquet_export_bench.py --data DIR --schema FILE [--rows N] [--row-group-size N] [--reps N]

Each case runs in a process of its own. Its memory figure is the peak of the
process's anonymous resident memory (RssAnon, sampled every 5 ms) above what
it held just before the export began (database open, modules loaded): the
rows, arrays and buffers a path holds, without the mapped pages of the table
files that the kernel counts as resident too. The export is also run on a
tenth of the rows and at a tenth of the row-group size: a peak that does not
grow with the row count but with the row-group size is bounded by the row
group, not the table.

The alternative holds the whole result at once (the engine's result set,
then the Python rows, then their dicts and the Arrow table: about 4.5 GiB for
the 2,000,000 rows). --alt-rows limits it to fewer rows on a smaller machine;
a LIMIT still makes execute read the table through, so only the whole table
compares like with like.

Prints rows/s, MB/s of Parquet written, peak memory (beside that of the
streamed SELECT alone, which the export reads), the ratio of the export's
rows/s over the alternative's (the target is at least 3), and, when
HALVEX_BENCH_CASSANDRA_SCAN names the JSON of Cassandra's scan-bench of the
same table on the same cores (as parquet_export_bench.sh runs it), the
export's rate over Cassandra's scan rate.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import threading
import time


def anonymous_bytes():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1]) * 1024
    return 0


class PeakSampler:
    """Samples RssAnon on a thread of its own (the export releases the
    interpreter lock, so the sampler runs beside it)."""

    def __init__(self):
        self.peak = anonymous_bytes()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.done.wait(0.005):
            self.peak = max(self.peak, anonymous_bytes())

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join()
        self.peak = max(self.peak, anonymous_bytes())


def run_case(args):
    import halvex

    # The alternative path holds the whole result: lift the result guards so
    # that execute answers the whole table, as a user doing this must. Both
    # paths run with the same settings.
    config = halvex.performance_optimized()
    config["query"]["max_result_rows"] = 10_000_000
    config["query"]["max_result_bytes"] = 8 * 1024**3
    config["memory"]["max_memory"] = 16 * 1024**3
    # The caches would fill with the table's blocks and rows (up to 1.5 GiB
    # here) and hide what each path itself holds; a single pass gains
    # nothing from them.
    config["memory"]["block_cache"]["enabled"] = False
    config["memory"]["row_cache"]["enabled"] = False
    db = halvex.open(args.data, schema=args.schema, config=config)
    query = f"SELECT * FROM {args.table}" + (f" LIMIT {args.rows}" if args.rows else "")
    out = os.path.join(args.out_dir, f"{args.case}.parquet")
    before = anonymous_bytes()
    sampler = PeakSampler().__enter__()
    start = time.perf_counter()
    if args.case == "export":
        rows = db.export_parquet(query, out, row_group_size=args.row_group_size, compression="snappy")
    elif args.case == "stream":
        # The streamed SELECT alone, rows dropped as they come: what the
        # engine's scan holds, which every export holds too.
        rows = sum(1 for _ in db.execute_streaming(query))
        open(out, "wb").close()
    else:
        import pyarrow as pa
        import pyarrow.parquet as pq

        result = db.execute(query)
        table = pa.Table.from_pylist([row.to_dict() for row in result.rows])
        pq.write_table(table, out, row_group_size=args.row_group_size, compression="snappy")
        rows = table.num_rows
    seconds = time.perf_counter() - start
    sampler.__exit__()
    size = os.path.getsize(out)
    os.unlink(out)
    db.close()
    print(json.dumps({"rows": rows, "seconds": seconds, "bytes": size, "peak": max(0, sampler.peak - before)}))


def spawn(args, case, rows, row_group_size=None):
    command = [sys.executable, __file__, "--case", case, "--data", args.data, "--schema", args.schema,
               "--table", args.table, "--row-group-size", str(row_group_size or args.row_group_size),
               "--out-dir", args.out_dir]
    if rows:
        command += ["--rows", str(rows)]
    done = subprocess.run(command, check=True, capture_output=True, text=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def best(args, case, rows, row_group_size=None):
    runs = [spawn(args, case, rows, row_group_size) for _ in range(args.reps)]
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
    parser.add_argument("--rows", type=int, default=0, help="LIMIT of the export's SELECT (default: the whole table)")
    parser.add_argument("--alt-rows", type=int, default=0,
                        help="LIMIT of the alternative's SELECT (default: the whole table)")
    parser.add_argument("--row-group-size", type=int, default=10000)
    parser.add_argument("--reps", type=int, default=1, help="runs of each case; the fastest is reported")
    parser.add_argument("--out-dir", default=None, help="where the files are written (default: a temporary dir)")
    parser.add_argument("--case", choices=("export", "stream", "alternative"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.case:
        run_case(args)
        return

    with tempfile.TemporaryDirectory() as tmp:
        args.out_dir = args.out_dir or tmp
        export = best(args, "export", args.rows)
        alternative = best(args, "alternative", args.alt_rows)
        same_rows = export if alternative["rows"] == export["rows"] else best(args, "export", alternative["rows"])
        tenth = best(args, "export", max(1, export["rows"] // 10))
        small_groups = best(args, "export", args.rows, max(1, args.row_group_size // 10))
        stream = best(args, "stream", args.rows)
    cores = sorted(os.sched_getaffinity(0))
    print(f"cores: {','.join(map(str, cores))} ({len(cores)} of {os.cpu_count()}); "
          f"table {args.table}, row_group_size {args.row_group_size}, snappy")
    cassandra = None
    if os.environ.get("HALVEX_BENCH_CASSANDRA_SCAN"):
        with open(os.environ["HALVEX_BENCH_CASSANDRA_SCAN"]) as f:
            cassandra = json.loads(f.read().splitlines()[0])
        print(f"Cassandra {cassandra['cassandra']} scan of the same table, same cores: "
              f"{cassandra['rows']:>9} rows  {cassandra['rows_per_s']:>12,.0f} rows/s (wall time, best pass)")
    line("export_parquet", export)
    if same_rows is not export:
        line(f"export_parquet, {same_rows['rows']} rows", same_rows)
    theirs = line("execute + from_pylist + write_table", alternative)
    line("export_parquet, a tenth of the rows", tenth)
    line(f"export_parquet, row_group_size {max(1, args.row_group_size // 10)}", small_groups)
    line("execute_streaming alone (rows dropped)", stream)
    print(f"ratio (export_parquet rows/s over the alternative's, both on {alternative['rows']} rows): "
          f"{same_rows['rows'] / same_rows['seconds'] / theirs:.1f}x (target >= 3)")
    if cassandra:
        rate = export["rows"] / export["seconds"]
        print(f"export_parquet over Cassandra's scan: {rate:,.0f} / {cassandra['rows_per_s']:,.0f} rows/s = "
              f"{rate / cassandra['rows_per_s']:.2f}x")
    print(f"export peak memory: {export['peak'] / 2**20:.1f} MiB for {export['rows']} rows, "
          f"{tenth['peak'] / 2**20:.1f} MiB for {tenth['rows']} rows, "
          f"{small_groups['peak'] / 2**20:.1f} MiB at a tenth of the row-group size; "
          f"the streamed SELECT alone: {stream['peak'] / 2**20:.1f} MiB; "
          f"the alternative: {alternative['peak'] / 2**20:.1f} MiB for {alternative['rows']} rows")


if __name__ == "__main__":
    main()

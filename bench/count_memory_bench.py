#!/usr/bin/env python3
"""SELECT COUNT(*) of halvex_bench.large under one data directory, in this
process alone, with its rate and memory: the peak resident set (VmHWM) and
the anonymous and file-backed resident sets after the open and after the
COUNT. Run by bench/count_memory_bench.sh once per table size.

    python3 bench/count_memory_bench.py DATA_DIR
"""

import sys
import time

import halvex


def memory():
    fields = {}
    with open("/proc/self/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmHWM", "RssAnon", "RssFile"):
                fields[key] = int(value.split()[0]) / 1024
    return fields


def main():
    data = sys.argv[1]
    db = halvex.open(data)
    opened = memory()
    start = time.perf_counter()
    rows = db.execute("SELECT COUNT(*) FROM halvex_bench.large").rows[0].values()[0]
    seconds = time.perf_counter() - start
    counted = memory()
    db.close()
    print(f"{data}: {rows:,} rows, {rows / seconds:,.0f} rows/s; peak RSS {counted['VmHWM']:,.0f} MB "
          f"(after the open: anonymous {opened['RssAnon']:,.0f} MB, file {opened['RssFile']:,.0f} MB; "
          f"after COUNT(*): anonymous {counted['RssAnon']:,.0f} MB, file {counted['RssFile']:,.0f} MB)")


if __name__ == "__main__":
    main()

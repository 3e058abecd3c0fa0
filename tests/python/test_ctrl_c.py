"""Ctrl-C during the long calls of a Database, as a real SIGINT to a child process.

The child reads 60 copies of one generation (a scan of them takes over a second, and nothing is written). An
`execute` stopped by Ctrl-C raises KeyboardInterrupt, counts as a failed statement and leaves the database as it
was; so does `execute_streaming` of a statement answered before its first row (a filter's), and the same
statement then answers whole. (The export is stopped in test_export_stops.py; a stream's wait for rows, flushes
and maintenance steps stop at points the C++ tests drive.)

A Ctrl-C once the call has returned, while its rows become Python objects, is Python's to handle at once, as between
two steps of Python code: the conversion makes no more rows (the steps of a call that go over many rows ask for Ctrl-C
as a scan does: the C++ tests drive them).

The parent sends one SIGINT for each call, once the child says "calling": a thread of the child says so when the
call's statement is counted as begun, so the main thread is inside the call then, however late either process
runs. A call that ended before its signal came (the parent held up for the whole call) waits for it and is made
again: a call counts as stopped only when its statement was counted as begun and failed."""

import json
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import pytest

import halvex

ROOT = Path(__file__).resolve().parents[1] / "data" / "cassandra-generated" / "oa" / "set5_sizes"
COPIES = 60
PATIENCE_SECONDS = 120

CHILD = r"""
import json, sys, threading, time, halvex
data, schema = sys.argv[1], sys.argv[2]
db = halvex.open(data, schema=schema)
query = "SELECT pk FROM set5_sizes.many WHERE v = 89 ALLOW FILTERING"
out = {}
TRIES = 10

def counts():
    stats = db.stats().query_stats
    return [stats["total_queries"], stats["error_queries"]]

def say_calling(begun):
    while counts()[0] == begun:
        time.sleep(0.001)
    print("calling", flush=True)

def wait_for_signal():
    # Not signal.pause(): a SIGINT that lands after Python's last look for signals and before the pause starts has
    # its handler deferred to the next step of Python code, and the pause would wait for ever for another. Short
    # sleeps give the handler those steps.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        time.sleep(0.01)

def stopped(call):
    # Makes the call until its SIGINT stops it; returns the statements begun and failed by that try, [1, 1]. A
    # call that ended first waits for its signal, counts [1, 0], and is made again.
    for _ in range(TRIES):
        before = counts()
        threading.Thread(target=say_calling, args=(before[0],), daemon=True).start()
        try:
            call()
            wait_for_signal()
        except KeyboardInterrupt:
            pass
        counted = [now - then for now, then in zip(counts(), before)]
        if counted != [1, 0]:
            break
    return counted

out["execute"] = stopped(lambda: db.execute(query))
out["execute_streaming"] = stopped(lambda: db.execute_streaming(query))
out["rows"] = [row["pk"] for row in db.execute_streaming(query)]
print(json.dumps(out), flush=True)
"""


@pytest.fixture(scope="module")
def copies(tmp_path_factory):
    """set5_sizes.many's generation 60 times over: each copy's rows the same, so the table reads as one."""
    data = tmp_path_factory.mktemp("copies") / "data"
    source = next((ROOT / "data" / "set5_sizes").glob("many-*"))
    table = data / "set5_sizes" / source.name
    table.mkdir(parents=True)
    for generation in range(1, COPIES + 1):
        for component in source.glob("oa-1-big-*"):
            shutil.copy(component, table / component.name.replace("oa-1-", f"oa-{generation}-"))
    return data


def keys_of(query):
    with halvex.open(str(ROOT / "data"), schema=str(ROOT / "schema.cql")) as db:
        return [row["pk"] for row in db.execute(query)]


def test_ctrl_c_stops_a_scan_and_loses_nothing(copies):
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(copies), str(ROOT / "schema.cql")],
                             stdout=subprocess.PIPE, text=True)
    line = ""
    try:
        for line in child.stdout:
            if line != "calling\n":
                break
            child.send_signal(signal.SIGINT)
        out = json.loads(line)
    finally:
        child.kill()
        child.wait(PATIENCE_SECONDS)
    assert out == {"execute": [1, 1], "execute_streaming": [1, 1],
                   "rows": keys_of("SELECT pk FROM set5_sizes.many WHERE v = 89 ALLOW FILTERING")}


class Stopped(Exception):
    pass


def test_ctrl_c_while_the_rows_become_python_objects_stops_there(testing):
    # Python's signal handler runs where the conversion asks for signals: a handler of the program's own sees what the
    # conversion made before it (Python's allocated blocks), and what it raises is the call's exception. Made to the
    # end first, the rows would be tens of thousands of blocks more.
    rows = [[("id", ("Integer", i)), ("name", ("Text", f"name {i}"))] for i in range(20000)]
    columns = [("id", "Integer", True, 0, None), ("name", "Text", True, 1, None)]
    made = []

    def handler(signum, frame):
        made.append(sys.getallocatedblocks() - before)
        raise Stopped()

    previous = signal.signal(signal.SIGINT, handler)
    try:
        before = sys.getallocatedblocks()
        with pytest.raises(Stopped):
            testing.query_result_after_sigint(columns, rows)
    finally:
        signal.signal(signal.SIGINT, previous)
    assert len(made) == 1 and made[0] < len(rows) // 4
    assert len(testing.query_result(columns, rows)) == len(rows)

"""Ctrl-C during the long calls of a Database, as a real SIGINT to a child process.

The child reads 60 copies of one generation (a scan of them takes over a second, and nothing is written). An
`execute` stopped by Ctrl-C raises KeyboardInterrupt, counts as a failed statement and leaves the database as it
was; so does `execute_streaming` of a statement answered before its first row (a filter's), and the same
statement then answers whole. (The export is stopped in test_export_stops.py; a stream's wait for rows, flushes
and maintenance steps stop at points the C++ tests drive.)"""

import json
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import halvex

ROOT = Path(__file__).resolve().parents[1] / "data" / "cassandra-generated" / "oa" / "set5_sizes"
COPIES = 60
# How long the parent waits, once the child says it makes a call, before it sends SIGINT: the call must have
# begun (each takes over a second), and the signal must not reach the child before it did.
SETTLE_SECONDS = 0.1
PATIENCE_SECONDS = 120

CHILD = r"""
import json, sys, halvex
data, schema = sys.argv[1], sys.argv[2]
db = halvex.open(data, schema=schema)
query = "SELECT pk FROM set5_sizes.many WHERE v = 89 ALLOW FILTERING"
out = {}

def stopped(call):
    print("calling", flush=True)
    try:
        call()
    except KeyboardInterrupt:
        return True
    return False

out["execute"] = stopped(lambda: db.execute(query))
stats = db.stats().query_stats
out["statements"] = [stats["total_queries"], stats["error_queries"]]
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
    try:
        for _ in range(2):
            assert child.stdout.readline() == "calling\n"
            time.sleep(SETTLE_SECONDS)
            child.send_signal(signal.SIGINT)
        out = json.loads(child.stdout.readline())
    finally:
        child.kill()
        child.wait(PATIENCE_SECONDS)
    assert out == {"execute": True, "statements": [1, 1], "execute_streaming": True,
                   "rows": keys_of("SELECT pk FROM set5_sizes.many WHERE v = 89 ALLOW FILTERING")}

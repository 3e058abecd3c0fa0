"""SIGKILL at seeded random moments: a child process runs a long mix of
INSERT, UPDATE and BATCH statements through a writable Database (flushing
often) and prints the id of each acknowledged one; it is killed during
appends, syncs and flushes. After each kill the write directory reopens,
every acknowledged statement is there whole, no statement is half there,
and every generation on disk is published."""

import os
import random
import signal
import subprocess
import sys
import time
from pathlib import Path

import halvex

SCHEMA_CQL = """
CREATE KEYSPACE ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};
CREATE TABLE ks.t (pk int, ck int, v text, PRIMARY KEY (pk, ck));
"""

CHILD = r"""
import sys, halvex
write_dir, schema, first = sys.argv[1], sys.argv[2], int(sys.argv[3])
db = halvex.open(write_dir + "/data", schema=schema, writable=True, write_dir=write_dir, flush_threshold=4096)
i = first
while True:
    pk, ck = i % 13, i * 4
    kind = i % 3
    if kind == 0:
        db.execute(f"INSERT INTO ks.t (pk, ck, v) VALUES ({pk}, {ck}, 's{i}')")
    elif kind == 1:
        db.execute(f"UPDATE ks.t SET v = 's{i}' WHERE pk = {pk} AND ck = {ck}")
    else:
        db.execute("BEGIN BATCH " + "".join(
            f"INSERT INTO ks.t (pk, ck, v) VALUES ({pk}, {ck + j}, 's{i}'); " for j in range(3)) + "APPLY BATCH")
    print(i, flush=True)
    i += 1
"""


def rows_of(statement_id):
    return 3 if statement_id % 3 == 2 else 1


def test_seeded_kills_never_lose_acknowledged_statements(tmp_path):
    schema = tmp_path / "schema.cql"
    schema.write_text(SCHEMA_CQL)
    write_dir = tmp_path / "w"
    rng = random.Random(20261214)
    rounds = 3 if os.environ.get("HALVEX_SANITIZED") else 8
    acknowledged = set()
    env = dict(os.environ)
    for round_ in range(rounds):
        child = subprocess.Popen([sys.executable, "-c", CHILD, str(write_dir), str(schema), str(round_ * 1_000_000)],
                                 stdout=subprocess.PIPE, text=True, env=env)
        wait_for = rng.randint(1, 60)
        for _ in range(wait_for):
            line = child.stdout.readline()
            if not line:
                break
            acknowledged.add(int(line))
        time.sleep(rng.random() * 0.005)
        child.send_signal(signal.SIGKILL)
        for line in child.stdout:
            acknowledged.add(int(line))
        assert child.wait() == -signal.SIGKILL, "the child ended on its own"

        with halvex.open(str(write_dir / "data"), schema=str(schema), writable=True,
                         write_dir=str(write_dir)) as db:
            for data in (write_dir / "data").rglob("*-Data.db"):
                assert Path(str(data)[:-len("Data.db")] + "TOC.txt").exists(), data
        with halvex.open(str(write_dir / "data"), schema=str(schema)) as reader:
            seen = {}
            for row in reader.execute("SELECT v FROM ks.t").rows:
                sid = int(row["v"][1:])
                seen[sid] = seen.get(sid, 0) + 1
        missing = acknowledged - set(seen)
        assert not missing, f"acknowledged statements lost: {sorted(missing)[:5]}"
        half = {sid: n for sid, n in seen.items() if n != rows_of(sid)}
        assert not half, f"statements half applied: {half}"
    assert len(acknowledged) > rounds

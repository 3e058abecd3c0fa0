"""SIGKILL at seeded random moments: a child process runs a long mix of
INSERT, UPDATE and BATCH statements through a writable Database (flushing
often) and prints the id of each acknowledged one; it is killed during
appends, syncs and flushes. After each kill the write directory reopens,
every acknowledged statement is there whole, no statement is half there,
and every generation on disk is published. Then what recovery tells: a
generation that lost its TOC.txt, a damaged log (also when the open that
repaired it was killed before it returned), and nothing of the handle's own
flushes and merges. Last, an open refused (for its schema, a table or
keyspace directory that is a link or a file, data/ a link, two copies of
the table with two ids, generations of another partitioner than the
writer's) leaves the write directory, interrupted work and all, as it
found it, and makes no wal/ where there was none."""

import gc
import os
import random
import shutil
import signal
import stat
import struct
import subprocess
import sys
import threading
import time
import warnings
from pathlib import Path

import pytest

import halvex
from shared_fixtures import require_legacy_fixtures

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


# ------------------------------------------------------------ what recovery tells


def open_writable(write_dir, schema):
    return halvex.open(str(write_dir / "data"), schema=str(schema), writable=True, write_dir=str(write_dir))


def runtime_warnings(call):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]


def wal_frames(wal):
    """(offset, end) of each frame of the log, after its 32-byte header."""
    data = wal.read_bytes()
    out, at = [], 32
    while at + 12 <= len(data):
        length = struct.unpack_from("<I", data, at)[0]
        if length == 0:
            break
        out.append((at, at + 12 + length))
        at += 12 + length
    return out


def test_generation_that_lost_its_toc_is_kept_and_reported(tmp_path):
    schema = tmp_path / "schema.cql"
    schema.write_text(SCHEMA_CQL)
    write_dir = tmp_path / "w"
    with open_writable(write_dir, schema) as db:
        for flush in range(2):
            for i in range(10):
                db.execute(f"INSERT INTO ks.t (pk, ck, v) VALUES ({flush}, {i}, 's')")
            db.flush_run()
    table = write_dir / "data" / "ks" / "t"
    (table / "nb-2-big-TOC.txt").unlink()
    files = sorted(p.name for p in table.glob("nb-2-big-*"))
    assert "nb-2-big-Data.db" in files

    def names_them(message):
        return "nb-2-big-TOC.txt" in message and all(f in message for f in files)

    # A read-only open skips the generation, and says so.
    reader, told = runtime_warnings(lambda: halvex.open(str(write_dir / "data"), schema=str(schema)))
    assert len(told) == 1 and names_them(told[0]), told
    assert len(reader.execute("SELECT * FROM ks.t").rows) == 10
    # A refresh does not tell it again.
    _, told = runtime_warnings(reader.refresh)
    assert told == []
    reader.close()
    # A writable open leaves its files in place (the log no longer holds its
    # rows) and tells it once.
    db, told = runtime_warnings(lambda: open_writable(write_dir, schema))
    assert len(told) == 1 and names_them(told[0]), told
    assert sorted(p.name for p in table.glob("nb-2-big-*")) == files
    db.execute("INSERT INTO ks.t (pk, ck, v) VALUES (9, 9, 's')")
    assert db.flush_run().endswith("nb-3-big-Data.db")
    db.close()


def damage_a_log(write_dir, schema):
    """Five statements logged, never flushed, one bit of the frame holding
    byte 400 flipped: (the damaged frame's index, its bytes' range, the log
    as damaged)."""
    db = open_writable(write_dir, schema)
    for i in range(1, 6):
        db.execute(f"INSERT INTO ks.t (pk, ck, v) VALUES ({i}, {i}, 's{i}')")
    del db  # an unclean exit: nothing flushed
    gc.collect()
    wal = write_dir / "wal" / "commitlog.wal"
    frames = wal_frames(wal)
    assert len(frames) == 5
    damaged = next(k for k, (start, end) in enumerate(frames) if start <= 400 < end)
    data = bytearray(wal.read_bytes())
    data[400] ^= 0x01
    wal.write_bytes(bytes(data))
    return damaged, frames[damaged], bytes(data)


def kept_copies(write_dir):
    return [p for p in (write_dir / "wal").glob("commitlog.wal.corrupt.*") if not p.name.endswith(".unreported")]


def pks_read(write_dir, schema):
    with halvex.open(str(write_dir / "data"), schema=str(schema)) as reader:
        return sorted(row["pk"] for row in reader.execute("SELECT pk FROM ks.t").rows)


def test_a_damaged_log_loses_the_damaged_statement_only_and_says_so_once(tmp_path):
    schema = tmp_path / "schema.cql"
    schema.write_text(SCHEMA_CQL)
    write_dir = tmp_path / "w"
    damaged, (start, end), data = damage_a_log(write_dir, schema)

    db, told = runtime_warnings(lambda: open_writable(write_dir, schema))
    assert len(told) == 1, told
    lost = f"WAL replay dropped 1 statement(s): 1 statement(s) in the damaged bytes {start} to {end}"
    assert told[0].startswith(lost), told
    kept = list((write_dir / "wal").glob("commitlog.wal.corrupt.*"))
    assert len(kept) == 1 and kept[0].read_bytes() == data and str(kept[0]) in told[0]
    db.close()
    db, told = runtime_warnings(lambda: open_writable(write_dir, schema))
    assert told == []
    db.close()
    assert len(list((write_dir / "wal").glob("commitlog.wal.corrupt.*"))) == 1
    assert pks_read(write_dir, schema) == [i for i in range(1, 6) if i != damaged + 1]


# The open repairs the log (the copy kept, the log written anew and renamed
# into place) and is killed as it hands the warning on, before open()
# returns: the next open tells it, and the one after is silent.
KILLED_AS_IT_WARNS = r"""
import os, signal, sys, warnings
import halvex
write_dir, schema = sys.argv[1], sys.argv[2]
warnings.simplefilter("always")
warnings.showwarning = lambda *args, **kwargs: os.kill(os.getpid(), signal.SIGKILL)
halvex.open(write_dir + "/data", schema=schema, writable=True, write_dir=write_dir)
sys.exit(3)
"""


def test_an_open_killed_before_it_returned_leaves_its_warning_to_the_next(tmp_path):
    schema = tmp_path / "schema.cql"
    schema.write_text(SCHEMA_CQL)
    write_dir = tmp_path / "w"
    damaged, (start, end), data = damage_a_log(write_dir, schema)
    child = subprocess.run([sys.executable, "-c", KILLED_AS_IT_WARNS, str(write_dir), str(schema)])
    assert child.returncode == -signal.SIGKILL
    kept = kept_copies(write_dir)
    assert len(kept) == 1 and kept[0].read_bytes() == data
    assert (write_dir / "wal" / "commitlog.wal").read_bytes() != data  # written anew

    db, told = runtime_warnings(lambda: open_writable(write_dir, schema))
    assert len(told) == 1, told
    lost = f"WAL replay dropped 1 statement(s): 1 statement(s) in the damaged bytes {start} to {end}"
    assert told[0].startswith(lost), told
    assert str(kept[0]) in told[0]
    db.close()
    db, told = runtime_warnings(lambda: open_writable(write_dir, schema))
    assert told == []
    db.close()
    assert kept_copies(write_dir) == kept
    assert pks_read(write_dir, schema) == [i for i in range(1, 6) if i != damaged + 1]


# A backup job renames the keyspace directory away while the database
# writes, and the process is killed once the flush has been refused.
KILLED_WHILE_RENAMED = r"""
import os, signal, sys
import halvex
write_dir, schema = sys.argv[1], sys.argv[2]
db = halvex.open(write_dir + "/data", schema=schema, writable=True, write_dir=write_dir)
for pk in range(1, 6):
    db.execute(f"INSERT INTO ks.t (pk, ck, v) VALUES ({pk}, 1, 'a')")
db.flush_run()
db.refresh()
os.rename(write_dir + "/data/ks", write_dir + "/data/ks.bak")
for pk in range(6, 11):
    db.execute(f"INSERT INTO ks.t (pk, ck, v) VALUES ({pk}, 1, 'b')")
try:
    db.flush_run()
except halvex.HalvexError as refused:
    print(refused, flush=True)
os.kill(os.getpid(), signal.SIGKILL)
"""


def test_a_process_killed_while_its_keyspace_directory_is_renamed_away_loses_no_acknowledged_row(tmp_path):
    schema = tmp_path / "schema.cql"
    schema.write_text(SCHEMA_CQL)
    write_dir = tmp_path / "w"
    child = subprocess.run([sys.executable, "-c", KILLED_WHILE_RENAMED, str(write_dir), str(schema)],
                           capture_output=True, text=True)
    assert child.returncode == -signal.SIGKILL, child.stderr
    assert f"{write_dir}/data/ks is no longer the keyspace directory" in child.stdout, child.stdout
    assert not (write_dir / "data" / "ks").exists()
    (write_dir / "data" / "ks.bak").rename(write_dir / "data" / "ks")
    with open_writable(write_dir, schema) as db:
        assert sorted(r["pk"] for r in db.execute("SELECT pk FROM ks.t").rows) == list(range(1, 6))
        db.flush_run()
        db.refresh()
        assert sorted(r["pk"] for r in db.execute("SELECT pk FROM ks.t").rows) == list(range(1, 11))
    assert pks_read(write_dir, schema) == list(range(1, 11))


def test_refresh_says_nothing_of_the_handles_own_flushes_and_merges(tmp_path):
    schema = tmp_path / "schema.cql"
    schema.write_text(SCHEMA_CQL)
    write_dir = tmp_path / "w"
    db = open_writable(write_dir, schema)
    stop = threading.Event()
    failures = []

    def refresh_until_stopped():
        try:
            while not stop.is_set():
                db.refresh()
        except Exception as e:  # noqa: BLE001 - handed to the test's thread
            failures.append(e)

    merges = 0
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        refresher = threading.Thread(target=refresh_until_stopped)
        refresher.start()
        try:
            for round_ in range(6):
                for g in range(4):
                    for i in range(10):
                        db.execute(f"INSERT INTO ks.t (pk, ck, v) VALUES ({i}, {round_ * 4 + g}, 's')")
                    assert db.flush_run()
                merges += len(db.maintenance_step(60_000).completed_merges)
        finally:
            stop.set()
            refresher.join()
    assert not failures, failures
    assert [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)] == []
    assert merges >= 6
    # A generation that did lose its TOC.txt is named all the same.
    table = write_dir / "data" / "ks" / "t"
    (table / "nb-900-big-Data.db").write_bytes(b"no TOC.txt")
    _, told = runtime_warnings(db.refresh)
    assert len(told) == 1 and "nb-900-big-TOC.txt" in told[0] and "nb-900-big-Data.db" in told[0], told
    assert len(db.execute("SELECT * FROM ks.t").rows) == 240
    db.close()


def tree(root):
    """Every entry below `root`, links not followed, by its path: its kind, size and modification time."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            found[os.path.relpath(path, root)] = (stat.S_IFMT(st.st_mode), st.st_size, st.st_mtime_ns)
    return found


@pytest.fixture(scope="module")
def interrupted(tmp_path_factory):
    """A write directory as a process left it: one published generation, statements logged and never flushed, and
    what a flush and a compaction stopped half way leave (a temporary directory of each in data/, a generation of
    the flush's number without its TOC.txt, a writer's temporary file)."""
    root = tmp_path_factory.mktemp("interrupted")
    schema = root / "schema.cql"
    schema.write_text(SCHEMA_CQL)
    write_dir = root / "w"
    db = open_writable(write_dir, schema)
    for i in range(5):
        db.execute(f"INSERT INTO ks.t (pk, ck, v) VALUES ({i}, {i}, 's{i}')")
    db.flush_run()
    db.execute("INSERT INTO ks.t (pk, ck, v) VALUES (9, 9, 'logged')")
    del db  # an unclean exit: the last statement stays in the log
    gc.collect()
    data = write_dir / "data"
    table = data / "ks" / "t"
    (data / ".flush-tmp-2" / "ks" / "t").mkdir(parents=True)
    (data / ".flush-tmp-2" / "ks" / "t" / "nb-2-big-TOC.txt").write_text("Data.db\n")
    (data / ".compaction-tmp-3").mkdir()
    (table / "nb-2-big-Data.db").write_bytes(b"half written")
    (table / ".tmp-7-0-nb-2-big-Filter.db").write_bytes(b"x")
    return write_dir


def link_out(path, outside):
    """`path` moved to `outside` and a symbolic link left in its place."""
    outside.mkdir(parents=True, exist_ok=True)
    moved = outside / path.name
    path.rename(moved)
    path.symlink_to(moved, target_is_directory=True)


def file_in_place(path, outside):
    """`path` moved to `outside` and a file left in its place."""
    outside.mkdir(parents=True, exist_ok=True)
    path.rename(outside / path.name)
    path.write_text("not a directory")


def two_ids(write_dir, outside):
    table = write_dir / "data" / "ks" / "t"
    for table_id in ("15c4eb81de53300cada666bd9aef0310", "7a0c3e5f1d2b4c6a8e9f0a1b2c3d4e5f"):
        copy = table.parent / f"t-{table_id}"
        copy.mkdir()
        for f in table.glob("nb-1-big-*"):
            shutil.copy2(f, copy / f.name)


def only_the_log(write_dir, outside):
    """The published generation gone: the logged statements and the interrupted work are left."""
    for f in (write_dir / "data" / "ks" / "t").glob("nb-1-big-*"):
        f.unlink()


def without_log(write_dir, outside):
    """Only data/, as a copy of a node's table put there leaves it: no wal/ yet."""
    shutil.rmtree(write_dir / "wal")


# What each refused open meets (a change to the write directory as `interrupted` left it), the schema it gives (its
# columns changed, its key, or none but the path to read), the exception and what its message holds.
REFUSED_OPENS = {
    "a schema the files contradict": (None, "v int", halvex.SchemaError,
                                      "column 'v' is text in the file but int in the schema"),
    "the same with no wal/ yet": (without_log, "v int", halvex.SchemaError,
                                  "column 'v' is text in the file but int in the schema"),
    "a schema whose key the logged statements do not fit": (only_the_log, "KEY", ValueError,
                                                             "Partition key column count mismatch"),
    "the keyspace directory a link": (lambda w, o: link_out(w / "data" / "ks", o), None, halvex.HalvexError,
                                      "/data/ks is a symbolic link to "),
    "the table directory a link": (lambda w, o: link_out(w / "data" / "ks" / "t", o), None, halvex.HalvexError,
                                   "/data/ks/t is a symbolic link to "),
    "the table directory a file": (lambda w, o: file_in_place(w / "data" / "ks" / "t", o), None, halvex.HalvexError,
                                   "/data/ks/t is not a directory"),
    "the keyspace directory a file, no wal/ yet": (lambda w, o: (without_log(w, o), file_in_place(w / "data" / "ks", o)),
                                                   None, halvex.HalvexError, "/data/ks is not a directory"),
    "the table directory a file, no wal/ yet": (
        lambda w, o: (without_log(w, o), file_in_place(w / "data" / "ks" / "t", o)), None, halvex.HalvexError,
        "/data/ks/t is not a directory"),
    "data/ a link": (lambda w, o: link_out(w / "data", o), None, halvex.HalvexError,
                     "/data is a symbolic link to "),
    "data/ a link, no wal/ yet": (lambda w, o: (without_log(w, o), link_out(w / "data", o)), None, halvex.HalvexError,
                                  "link the write directory itself instead"),
    "two copies of the table with two ids": (two_ids, None, halvex.SchemaError,
                                             "holds 2 copies of the table with different ids"),
    "a path to read that is not there": (None, "PATH", FileNotFoundError, "Data directory does not exist: "),
}


@pytest.mark.parametrize("case", REFUSED_OPENS)
def test_a_refused_writable_open_leaves_the_write_directory_as_it_found_it(interrupted, tmp_path, case):
    # Checked first, then swept: nothing is removed, made, locked or rewritten by an open that is refused, in the
    # write directory or where its links lead.
    change, columns, error, message = REFUSED_OPENS[case]
    write_dir = tmp_path / "w"
    outside = tmp_path / "outside"
    shutil.copytree(interrupted, write_dir, symlinks=True)
    if change:
        change(write_dir, outside)
    schema = tmp_path / "schema.cql"
    if columns == "KEY":
        schema.write_text(SCHEMA_CQL.replace("PRIMARY KEY (pk, ck)", "PRIMARY KEY ((pk, ck))"))
    else:
        schema.write_text(SCHEMA_CQL.replace("v text", columns) if columns not in (None, "PATH") else SCHEMA_CQL)
    before = tree(write_dir), tree(outside) if outside.exists() else None
    with pytest.raises(error) as refused:
        if columns == "PATH":
            halvex.open(str(tmp_path / "nowhere"), schema=str(schema), writable=True, write_dir=str(write_dir))
        else:
            open_writable(write_dir, schema)
    assert message in str(refused.value), str(refused.value)
    assert (tree(write_dir), tree(outside) if outside.exists() else None) == before


@pytest.mark.parametrize("set_name", ["oa", "da", "na", "nb"])
def test_a_writable_open_beside_generations_of_another_partitioner_is_refused(tmp_path, set_name):
    # Cassandra's legacy test tables were written under ByteOrderedPartitioner; the writer writes under Murmur3's. A
    # flush beside them would leave the table in two partition orders, which every read refuses: the open is refused
    # first, naming the table, the generation and both partitioners, and leaves the directory as it found it. A
    # read-only open reads the table as before.
    legacy = require_legacy_fixtures()
    write_dir = tmp_path / "w"
    data = write_dir / "data"
    shutil.copytree(legacy / set_name, data)
    schema = legacy / "schema" / f"{set_name}.cql"
    table = f"legacy_tables.legacy_{set_name}_clust"
    generation = next((data / "legacy_tables").glob(f"legacy_{set_name}_clust-*/*-Data.db"))
    with halvex.open(str(data), schema=str(schema)) as db:
        rows = [tuple(r.values()) for r in db.execute(f"SELECT * FROM {table}")]
    before = tree(write_dir)
    with pytest.raises(halvex.HalvexError) as refused:
        halvex.open(str(data), schema=str(schema), writable=True, write_dir=str(write_dir))
    assert str(refused.value) == (
        f"Unsupported format: Refusing to write table {table} into {data}/legacy_tables/legacy_{set_name}_clust: its "
        f"generation {generation} was written under org.apache.cassandra.dht.ByteOrderedPartitioner, and this writer "
        "writes under org.apache.cassandra.dht.Murmur3Partitioner only (Cassandra's default); the generations of a "
        "table written under two partitioners order their partitions two ways, which no read merges, so after the "
        f"first flush every read of {table} would be refused. A read-only open reads the table as it is")
    assert tree(write_dir) == before
    with halvex.open(str(data), schema=str(schema)) as db:
        assert [tuple(r.values()) for r in db.execute(f"SELECT * FROM {table}")] == rows

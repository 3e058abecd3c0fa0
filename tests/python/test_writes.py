"""The writable Database: opening a write directory, its lock, the write
route of execute, flush_run, write_stats, close, and what a reader sees of
the writes (after a flush and a refresh)."""

import gc
import re
import shutil
import struct
import subprocess
import sys
import warnings
import zlib
from pathlib import Path

import pytest

import halvex

READ_ONLY = "Database is read-only. Open with writable=True and write_dir=<path> to enable write operations."
CLOSED = "Database is closed"
ROOT = Path(__file__).resolve().parents[2]
READ_DATA = str(ROOT / "tests" / "data" / "cassandra-generated" / "oa" / "set2_collections" / "data")
SET1 = ROOT / "tests" / "data" / "cassandra-generated" / "oa" / "set1_types"

SCHEMA_CQL = """
CREATE KEYSPACE ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};
CREATE TABLE ks.t (pk int, ck int, v text, PRIMARY KEY (pk, ck));
"""


@pytest.fixture
def schema(tmp_path):
    path = tmp_path / "schema.cql"
    path.write_text(SCHEMA_CQL)
    return str(path)


@pytest.fixture
def write_dir(tmp_path):
    return tmp_path / "w"


def open_writable(write_dir, schema, **kwargs):
    """A writable handle that reads the engine's own data directory."""
    return halvex.open(str(write_dir / "data"), schema=schema, writable=True, write_dir=str(write_dir), **kwargs)


# ------------------------------------------------------------ no statements needed


def test_open_creates_the_write_directory(write_dir, schema):
    with open_writable(write_dir, schema) as db:
        assert repr(db) == "Database(open, writable)"
        assert (write_dir / "data").is_dir()
        assert (write_dir / "wal" / ".lock").exists()
        wal = write_dir / "wal" / "commitlog.wal"
        assert wal.stat().st_size == 4 << 20  # preallocated
        assert wal.read_bytes()[:5] == b"HWAL\x02"
        assert wal.stat().st_mode & 0o777 == 0o600
        stats = db.write_stats
        assert stats.to_dict() == dict(memtable_size=0, memtable_rows=0, wal_size=0, l0_count=0, total_written=0)
        assert list(stats.to_dict()) == ["memtable_size", "memtable_rows", "wal_size", "l0_count", "total_written"]
        assert repr(stats) == "WriteStats(memtable_size=0, memtable_rows=0, wal_size=0, l0_count=0)"
        assert db.flush_run() == ""
        assert not list((write_dir / "data").rglob("*-Data.db"))
    assert repr(db) == "Database(closed)"


@pytest.mark.parametrize("path", ["", "data", "data/ks"])
def test_a_new_write_directory_opens_at_each_path_that_reads_the_writes(write_dir, schema, path):
    # Before the first flush has made data/ks, as before it has made data/: the keyspace directory is made by the
    # open, and nothing is said.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with halvex.open(str(write_dir / path), schema=schema, writable=True, write_dir=str(write_dir)) as db:
            assert db.execute("SELECT v FROM ks.t").rows == []
            db.execute("INSERT INTO ks.t (pk, ck, v) VALUES (1, 2, 'a')")
            db.flush_run()
            db.refresh()
            assert [r["v"] for r in db.execute("SELECT v FROM ks.t").rows] == ["a"]


@pytest.mark.parametrize("path", ["data/other", "data/ks/t"])
def test_a_new_write_directory_opened_at_another_missing_path_is_refused_leaving_nothing(write_dir, schema, path):
    with pytest.raises(FileNotFoundError, match=f"Data directory does not exist: {write_dir / path}"):
        halvex.open(str(write_dir / path), schema=schema, writable=True, write_dir=str(write_dir))
    assert not write_dir.exists()


def test_write_stats_cannot_be_constructed_or_assigned(write_dir, schema):
    with pytest.raises(TypeError, match="No constructor defined for WriteStats"):
        halvex.WriteStats()
    with open_writable(write_dir, schema) as db:
        stats = db.write_stats
        with pytest.raises(AttributeError):
            stats.wal_size = 3
    assert "WriteStats" in halvex.__all__


def test_second_writable_open_is_locked_until_the_first_closes(write_dir, schema):
    first = open_writable(write_dir, schema)
    with pytest.raises(halvex.HalvexError) as exc:
        open_writable(write_dir, schema)
    assert str(exc.value) == (f"write_dir '{write_dir / 'wal'}' is already locked by another open Database of "
                              "this process. Only one Database instance may hold a write_dir at a time.")
    # Another process is kept out too, and told whose lock it is.
    probe = ("import halvex, sys\n"
             "try:\n"
             f"    halvex.open({str(write_dir / 'data')!r}, schema={schema!r}, writable=True, "
             f"write_dir={str(write_dir)!r})\n"
             "except halvex.HalvexError as e:\n"
             "    print(e)\n"
             "    sys.exit(0)\n"
             "sys.exit(1)\n")
    other = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True)
    assert other.returncode == 0, other.stderr
    assert other.stdout == (f"write_dir '{write_dir / 'wal'}' is already locked by another process. "
                            "Only one Database instance may hold a write_dir at a time.\n")
    first.close()
    second = open_writable(write_dir, schema)
    second.close()


def test_deallocating_a_writable_handle_releases_its_lock(write_dir, schema):
    db = open_writable(write_dir, schema)
    del db
    gc.collect()
    open_writable(write_dir, schema).close()


def test_write_members_on_read_only_and_closed_handles(write_dir, schema):
    with halvex.open(READ_DATA) as ro:
        with pytest.raises(RuntimeError) as exc:
            ro.flush_run()
        assert str(exc.value) == READ_ONLY
        with pytest.raises(RuntimeError) as exc:
            ro.write_stats
        assert str(exc.value) == READ_ONLY
        with pytest.raises(RuntimeError) as exc:
            ro.execute("  insert into ks.t (pk, ck) values (1, 1)")
        assert str(exc.value) == READ_ONLY
    with pytest.raises(RuntimeError, match=CLOSED):
        ro.flush_run()
    db = open_writable(write_dir, schema)
    db.close()
    db.close()
    for call in (db.flush_run, lambda: db.write_stats, lambda: db.execute("INSERT INTO ks.t (pk, ck) VALUES (1, 1)")):
        with pytest.raises(RuntimeError) as exc:
            call()
        assert str(exc.value) == CLOSED


def frame(payload):
    """A record of the log's first format, which an open still replays."""
    return struct.pack("<II", len(payload), zlib.crc32(payload)) + payload


def test_dropped_log_records_are_reported_as_a_warning(write_dir, schema):
    open_writable(write_dir, schema).close()
    wal = write_dir / "wal" / "commitlog.wal"
    wal.write_bytes(frame(b"\x01\x02\x03"))  # checksummed, but no record shape reads it
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        db = open_writable(write_dir, schema)
    db.close()
    messages = [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]
    assert len(messages) == 1
    assert "dropped 1 record(s) that decode as no mutation: a record at offset 0 (11 bytes)" in messages[0]
    preserved = list((write_dir / "wal").glob("commitlog.wal.corrupt.*"))
    assert len(preserved) == 1 and str(preserved[0]) in messages[0]
    # The log was written anew without it: told once, kept once.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        open_writable(write_dir, schema).close()
    assert len(list((write_dir / "wal").glob("commitlog.wal.corrupt.*"))) == 1


def test_torn_tail_is_trimmed_without_a_warning(write_dir, schema):
    open_writable(write_dir, schema).close()
    wal = write_dir / "wal" / "commitlog.wal"
    wal.write_bytes(frame(b"\x00" * 40)[:20])  # a record cut inside its payload
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        open_writable(write_dir, schema).close()
    # Rewritten in the current format, without the torn record.
    data = wal.read_bytes()
    assert data[:4] == b"HWAL" and data[32:] == bytes(len(data) - 32)


# ------------------------------------------------------------ statements


def test_insert_flush_refresh_select(write_dir, schema):
    with open_writable(write_dir, schema) as db:
        result = db.execute("INSERT INTO ks.t (pk, ck, v) VALUES (1, 2, 'a')")
        assert result.rows == [] and result.columns == [] and result.rows_affected == 1
        # Durable at once, visible after a flush and a refresh.
        assert db.write_stats.memtable_rows == 1
        path = db.flush_run()
        assert path == str(write_dir / "data" / "ks" / "t" / "nb-1-big-Data.db")
        assert Path(path).exists() and Path(path.replace("Data.db", "TOC.txt")).exists()
        stats = db.write_stats
        assert (stats.memtable_rows, stats.wal_size, stats.l0_count, stats.total_written) == (0, 0, 1, 1)
        db.refresh()
        rows = db.execute("SELECT pk, ck, v FROM ks.t").rows
        assert [(r["pk"], r["ck"], r["v"]) for r in rows] == [(1, 2, "a")]


def test_a_write_directory_that_is_a_link_is_written_where_it_leads(tmp_path, schema):
    # A write directory on another disk: the write directory itself a link, resolved once at the open. Its data/ as
    # a link is refused instead, naming the link and saying to link the write directory.
    disk = tmp_path / "disk"
    disk.mkdir()
    linked = tmp_path / "w"
    linked.symlink_to(disk, target_is_directory=True)
    with open_writable(linked, schema) as db:
        db.execute("INSERT INTO ks.t (pk, ck, v) VALUES (1, 2, 'a')")
        db.flush_run()
        db.refresh()
        assert [r["v"] for r in db.execute("SELECT v FROM ks.t").rows] == ["a"]
    assert (disk / "data" / "ks" / "t" / "nb-1-big-TOC.txt").exists()
    other = tmp_path / "other"
    (other / "data").mkdir(parents=True)
    (other / "data_disk").mkdir()
    (other / "data").rmdir()
    (other / "data").symlink_to(other / "data_disk", target_is_directory=True)
    with pytest.raises(halvex.HalvexError) as refused:
        halvex.open(str(disk / "data"), schema=schema, writable=True, write_dir=str(other))
    assert (f"{other / 'data'} is a symbolic link to {other / 'data_disk'}, and nothing is written through a link"
            in str(refused.value)), str(refused.value)
    assert f"link the write directory itself instead: {other} as a link" in str(refused.value)
    assert sorted(p.name for p in other.iterdir()) == ["data", "data_disk"]


def test_a_write_directory_linked_to_a_missing_directory_is_refused_naming_both(tmp_path, schema):
    # A disk not mounted: the link is named, and where it leads; nothing is made through it.
    linked = tmp_path / "w"
    linked.symlink_to(tmp_path / "disk", target_is_directory=True)
    with pytest.raises(halvex.HalvexError) as refused:
        halvex.open(str(linked / "data"), schema=schema, writable=True, write_dir=str(linked))
    assert str(refused.value) == (
        f"Invalid path: Refusing to write table ks.t into {linked}/data/ks/t: the write directory {linked} is a "
        f"symbolic link that leads to {tmp_path / 'disk'}, which does not exist (a disk not mounted, say); nothing is "
        f"made through it: mount or make {tmp_path / 'disk'}, or give another write_dir")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["schema.cql", "w"]


def _data_renamed(write_dir, tmp_path):
    (write_dir / "data").rename(write_dir / "data.aside")
    (write_dir / "data").mkdir()

    def restore():
        (write_dir / "data").rmdir()
        (write_dir / "data.aside").rename(write_dir / "data")
    return restore


def _write_directory_renamed(write_dir, tmp_path):
    write_dir.rename(tmp_path / "w.old")
    (write_dir / "data").mkdir(parents=True)

    def restore():
        shutil.rmtree(write_dir)
        (tmp_path / "w.old").rename(write_dir)
    return restore


def _write_directory_link_repointed(write_dir, tmp_path):
    (tmp_path / "other" / "data").mkdir(parents=True)
    write_dir.unlink()
    write_dir.symlink_to(tmp_path / "other", target_is_directory=True)

    def restore():
        write_dir.unlink()
        write_dir.symlink_to(tmp_path / "disk", target_is_directory=True)
    return restore


@pytest.mark.parametrize("replace", [_data_renamed, _write_directory_renamed, _write_directory_link_repointed],
                         ids=["data renamed away", "write directory renamed away", "write directory link re-pointed"])
def test_a_data_directory_replaced_while_open_is_neither_flushed_into_nor_refreshed(write_dir, schema, tmp_path,
                                                                                   replace):
    # A disk mounted or unmounted at <write_dir>/data while the database is open: its data/ renamed away and an
    # empty directory made in its place; or the write directory itself renamed away and another made, or (a link
    # to another disk) pointed elsewhere: <write_dir>/data, the path the reads take, leads to an empty directory.
    # The flush, the compaction step and the refresh are refused naming both, the log keeps the row not flushed,
    # and the tables stay as they were; with the directory back, every acknowledged row reads.
    if replace is _write_directory_link_repointed:
        (tmp_path / "disk").mkdir()
        write_dir.symlink_to(tmp_path / "disk", target_is_directory=True)
    data = write_dir / "data"
    with open_writable(write_dir, schema) as db:
        for pk in range(1, 11):
            db.execute(f"INSERT INTO ks.t (pk, ck, v) VALUES ({pk}, 1, 'a')")
        db.flush_run()
        db.refresh()
        opened = data.stat()
        restore = replace(write_dir, tmp_path)
        now = data.stat()
        db.execute("INSERT INTO ks.t (pk, ck, v) VALUES (11, 1, 'b')")
        logged = db.write_stats.wal_size
        refusal = (f"{data} is no longer the directory the database opened (device {opened.st_dev}, inode "
                   f"{opened.st_ino}): another directory is there now (device {now.st_dev}, inode {now.st_ino}). ")
        for call, action in ((db.flush_run, f"flush into {data / 'ks' / 't'}"),
                             (lambda: db.maintenance_step(1000), f"compact into {data / 'ks' / 't'}"),
                             (db.refresh, "refresh")):
            with pytest.raises(halvex.HalvexError) as refused:
                call()
            assert f"Refusing to {action}: {refusal}" in str(refused.value), str(refused.value)
            assert str(refused.value).endswith(f"put that directory back at {data}")
        assert (db.write_stats.wal_size, db.write_stats.memtable_rows) == (logged, 1)
        assert list(data.iterdir()) == []
        assert len(db.execute("SELECT v FROM ks.t").rows) == 10
        restore()
        db.flush_run()
        db.refresh()
        assert sorted(r["pk"] for r in db.execute("SELECT pk FROM ks.t").rows) == list(range(1, 12))
    with open_writable(write_dir, schema) as again:
        assert sorted(r["pk"] for r in again.execute("SELECT pk FROM ks.t").rows) == list(range(1, 12))


@pytest.mark.parametrize("level", ["keyspace", "table"])
@pytest.mark.parametrize("another", [False, True], ids=["renamed away", "renamed away and another made"])
def test_a_keyspace_or_table_directory_renamed_away_is_neither_flushed_into_nor_refreshed(write_dir, schema, level,
                                                                                         another):
    # As a backup job would: <write_dir>/data/ks (or its table's directory) renamed to ks.bak while the database is
    # open, rows written since. The flush, the compaction step, the refresh and close() are refused naming the path,
    # the directory held and where it is now; the log keeps the rows not flushed and the tables stay as they were.
    # With the directory back, every acknowledged row reads.
    data = write_dir / "data"
    moved = data / "ks" if level == "keyspace" else data / "ks" / "t"
    aside = moved.with_name(moved.name + ".bak")
    with open_writable(write_dir, schema) as db:
        for pk in range(1, 6):
            db.execute(f"INSERT INTO ks.t (pk, ck, v) VALUES ({pk}, 1, 'a')")
        db.flush_run()
        db.refresh()
        held = moved.stat()
        moved.rename(aside)
        if another:
            moved.mkdir()
        for pk in range(6, 11):
            db.execute(f"INSERT INTO ks.t (pk, ck, v) VALUES ({pk}, 1, 'b')")
        logged = db.write_stats.wal_size
        now = (f"another directory is there now (device {moved.stat().st_dev}, inode {moved.stat().st_ino})"
               if another else "nothing is there now")
        refusal = (f"{moved} is no longer the {level} directory the database writes ks.t in (device {held.st_dev}, "
                   f"inode {held.st_ino}): {now}; that directory is at {aside} now. ")
        table = data / "ks" / "t"
        for call, action in ((db.flush_run, f"flush into {table}"),
                             (lambda: db.maintenance_step(1000), f"compact into {table}"),
                             (db.refresh, "refresh"),
                             (db.close, f"flush into {table}")):
            with pytest.raises(halvex.HalvexError) as refused:
                call()
            assert f"Refusing to {action}: {refusal}" in str(refused.value), str(refused.value)
            assert str(refused.value).endswith(f"put that directory back at {moved}")
        assert (db.write_stats.wal_size, db.write_stats.memtable_rows) == (logged, 5)
        assert (list(moved.iterdir()) == []) if another else not moved.exists()
        assert sorted(r["pk"] for r in db.execute("SELECT pk FROM ks.t").rows) == list(range(1, 6))
        if another:
            moved.rmdir()
        aside.rename(moved)
        db.flush_run()
        db.refresh()
        assert sorted(r["pk"] for r in db.execute("SELECT pk FROM ks.t").rows) == list(range(1, 11))
    with open_writable(write_dir, schema) as again:
        assert sorted(r["pk"] for r in again.execute("SELECT pk FROM ks.t").rows) == list(range(1, 11))


def test_select_json_star_of_a_written_static_column(write_dir, tmp_path):
    # The keys follow SELECT *: the key, the clustering column, the static,
    # then the rest, whatever the names' order.
    schema = tmp_path / "statics.cql"
    schema.write_text("CREATE TABLE ks.t (k int, c int, s int STATIC, a int, PRIMARY KEY (k, c));\n")
    with open_writable(write_dir, str(schema)) as db:
        db.execute("INSERT INTO ks.t (k, c, s, a) VALUES (1, 1, 7, 3)")
        db.flush_run()
        db.refresh()
        assert [c.name for c in db.execute("SELECT * FROM ks.t").columns] == ["k", "c", "s", "a"]
        assert db.execute("SELECT JSON * FROM ks.t").rows[0].values() == ['{"k": 1, "c": 1, "s": 7, "a": 3}']


def test_batch_update_delete(write_dir, schema):
    with open_writable(write_dir, schema) as db:
        batch = ("\n BEGIN BATCH USING TIMESTAMP 1000 "
                 "INSERT INTO ks.t (pk, ck, v) VALUES (1, 1, 'x'); "
                 "UPDATE ks.t SET v = 'z' WHERE pk = 2 AND ck = 1; "
                 "APPLY BATCH")
        assert db.execute(batch).rows_affected == 2
        batch = ("BEGIN UNLOGGED BATCH INSERT INTO ks.t (pk, ck, v) VALUES (1, 2, 'y') USING TIMESTAMP 5; "
                 "APPLY BATCH")
        assert db.execute(batch).rows_affected == 1
        assert db.execute("DELETE FROM ks.t WHERE pk = 1 AND ck = 1").rows_affected == 1
        db.flush_run()
        db.refresh()
        rows = db.execute("SELECT pk, ck, v FROM ks.t").rows
        assert sorted((r["pk"], r["ck"], r["v"]) for r in rows) == [(1, 2, "y"), (2, 1, "z")]


def test_refused_statements_leave_no_trace(write_dir, schema):
    with open_writable(write_dir, schema) as db:
        for text in ("BEGIN COUNTER BATCH UPDATE ks.t SET v = 'a' WHERE pk = 1 AND ck = 1; APPLY BATCH",
                     "BEGIN BATCH INSERT INTO ks.t (pk, ck, v) VALUES (1, 1, 'a'); "
                     "INSERT INTO ks.t (pk, nope) VALUES (1, 2); APPLY BATCH",
                     "BEGIN BATCH USING TTL 10 INSERT INTO ks.t (pk, ck, v) VALUES (1, 1, 'a'); APPLY BATCH",
                     # As Cassandra: a timestamp on the batch and on one of its statements is refused.
                     "BEGIN BATCH USING TIMESTAMP 1000 "
                     "INSERT INTO ks.t (pk, ck, v) VALUES (1, 2, 'y') USING TIMESTAMP 5; APPLY BATCH"):
            with pytest.raises(Exception):
                db.execute(text)
        stats = db.write_stats
        assert (stats.memtable_rows, stats.wal_size, stats.total_written) == (0, 0, 0)


# A column set twice in one statement, once replacing its value, alone or in a batch: refused in the words of
# Cassandra's parser (as the fixture tool's apply gave them), before anything is logged.
SET_TWICE = [
    "UPDATE ks.t SET v = 'a', v = 'b' WHERE pk = 1 AND ck = 1",
    "UPDATE ks.t SET V = 'a', \"v\" = null WHERE pk = 1 AND ck = 1",
    "BEGIN BATCH INSERT INTO ks.t (pk, ck, v) VALUES (1, 1, 'a'); "
    "UPDATE ks.t SET v = 'a', v = 'b' WHERE pk = 1 AND ck = 2; APPLY BATCH",
]


@pytest.mark.parametrize("statement", SET_TWICE)
def test_a_column_set_twice_is_refused_before_anything_is_logged(write_dir, schema, statement):
    with open_writable(write_dir, schema) as db:
        with pytest.raises(halvex.ParseError) as info:
            db.execute(statement)
        assert str(info.value) == "CQL parse error: Multiple incompatible setting of column v"
        stats = db.write_stats
        assert (stats.memtable_rows, stats.wal_size, stats.total_written) == (0, 0, 0)


# A counter table's rows are written by UPDATE only, with no timestamp of the writer's, and a batch has rules of
# its own for counters: each refused in Cassandra's words (as the fixture tool's apply gave them).
INSERT_ON_COUNTERS = "INSERT statements are not allowed on counter tables, use UPDATE instead"
COUNTER_TABLE_REFUSALS = [
    ("INSERT INTO set1_types.counters (pk, ck) VALUES (99, 'a')", INSERT_ON_COUNTERS),
    ("INSERT INTO set1_types.counters JSON '{\"pk\": 99, \"ck\": \"a\"}'", INSERT_ON_COUNTERS),
    ("BEGIN UNLOGGED BATCH DELETE FROM set1_types.counters WHERE pk = 5; "
     "INSERT INTO set1_types.counters (pk, ck) VALUES (99, 'a'); APPLY BATCH", INSERT_ON_COUNTERS),
    ("BEGIN BATCH DELETE FROM set1_types.counters WHERE pk = 5; APPLY BATCH",
     "Cannot include a counter statement in a logged batch"),
    ("BEGIN UNLOGGED BATCH USING TIMESTAMP 1717200000009999 DELETE FROM set1_types.counters WHERE pk = 5; "
     "APPLY BATCH", "Cannot provide custom timestamp for a BATCH containing counters"),
    ("DELETE FROM set1_types.counters USING TIMESTAMP 1717200000009999 WHERE pk = 5",
     "Cannot provide custom timestamp for counter updates"),
]


def test_a_counter_table_is_written_only_as_cassandra_allows(tmp_path):
    """The node's counters table, copied into the write directory: each refused statement leaves no trace, and the
    write directory reopened reads the node's rows and no other."""
    text = (SET1 / "schema.cql").read_text()
    schema = tmp_path / "counters.cql"
    schema.write_text(re.search(r"CREATE TABLE set1_types\.counters \(.*?;", text, re.S).group(0))
    table = next((SET1 / "data" / "set1_types").glob("counters-*"))
    write_dir = tmp_path / "w"
    shutil.copytree(table, write_dir / "data" / "set1_types" / table.name)
    with open_writable(write_dir, str(schema)) as db:
        for statement, refusal in COUNTER_TABLE_REFUSALS:
            with pytest.raises(ValueError) as info:
                db.execute(statement)
            assert str(info.value) == "Invalid input: " + refusal, statement
        assert db.write_stats.wal_size == 0
    with open_writable(write_dir, str(schema)) as db:
        assert db.write_stats.memtable_rows == 0
        rows = db.execute("SELECT pk, ck, c FROM set1_types.counters WHERE pk IN (5, 99)").rows
        assert [(r["pk"], r["ck"], r["c"]) for r in rows] == [(5, "a", -518), (5, "b", -415), (5, "c", 473)]
    assert [p.name for p in (write_dir / "data" / "set1_types").iterdir()] == [table.name]


def test_the_written_table_is_the_first_by_keyspace_then_name(write_dir, tmp_path):
    # Defined last, ks_a.z is first by keyspace; the refusal names it.
    path = tmp_path / "several.cql"
    path.write_text("CREATE TABLE ks_b.a (k int PRIMARY KEY, v int);\n"
                    "CREATE TABLE ks_a.y (k int PRIMARY KEY, v int);\n"
                    "CREATE TABLE ks_a.z (k int PRIMARY KEY, v int);\n"
                    "CREATE TABLE ks_a.x (k int PRIMARY KEY, v int);\n")
    with open_writable(write_dir, str(path)) as db:
        assert db.execute("INSERT INTO ks_a.x (k, v) VALUES (1, 2)").rows_affected == 1
        tail = " (a writable database writes one table, ks_a.x: the first its schema defines by keyspace, then table name)"
        with pytest.raises(ValueError) as refused:
            db.execute("INSERT INTO ks_b.a (k, v) VALUES (1, 2)")
        assert str(refused.value) == "Invalid input: Statement targets keyspace 'ks_b' but schema is for 'ks_a'" + tail
        with pytest.raises(ValueError) as refused:
            db.execute("UPDATE ks_a.y SET v = 1 WHERE k = 1")
        assert str(refused.value) == "Invalid input: Statement targets table 'y' but schema is for 'x'" + tail


def test_close_flushes_and_a_dropped_handle_replays(write_dir, schema):
    db = open_writable(write_dir, schema)
    db.execute("INSERT INTO ks.t (pk, ck, v) VALUES (1, 1, 'kept in the log')")
    del db
    gc.collect()
    db = open_writable(write_dir, schema)
    assert db.write_stats.memtable_rows == 1
    db.close()
    assert len(list((write_dir / "data" / "ks" / "t").glob("*-TOC.txt"))) == 1
    with halvex.open(str(write_dir / "data"), schema=schema) as reader:
        rows = reader.execute("SELECT v FROM ks.t").rows
        assert [r["v"] for r in rows] == ["kept in the log"]


def test_a_logged_key_that_no_longer_fits_refuses_the_open_in_cql_words(write_dir, schema, tmp_path):
    db = open_writable(write_dir, schema)
    db.execute("INSERT INTO ks.t (pk, ck, v) VALUES (99, 1, 'unflushed')")
    del db
    gc.collect()
    text_key = tmp_path / "text_key.cql"
    text_key.write_text(SCHEMA_CQL.replace("pk int", "pk text"))
    wal = write_dir / "wal" / "commitlog.wal"
    before = wal.read_bytes()
    with pytest.raises(ValueError) as refused:
        open_writable(write_dir, str(text_key))
    assert str(refused.value) == (
        f"Invalid input: The write-ahead log {wal} holds a write to ks.t that does not fit this schema: partition key "
        "column pk of type text is given the int value 99. It was logged with another schema: open with that schema "
        "to flush it (the log is kept as it is)")
    assert wal.read_bytes() == before
    with open_writable(write_dir, schema) as db:
        assert db.write_stats.memtable_rows == 1


def test_flush_threshold_flushes_on_the_write_path(write_dir, schema):
    with open_writable(write_dir, schema, flush_threshold=1) as db:
        db.execute("INSERT INTO ks.t (pk, ck, v) VALUES (1, 1, 'a')")
        db.execute("INSERT INTO ks.t (pk, ck, v) VALUES (2, 1, 'b')")
        assert db.write_stats.l0_count == 2
        assert db.write_stats.memtable_rows == 0


@pytest.mark.parametrize("how", ["close", "with"])
def test_a_close_whose_flush_fails_reports_it_and_can_be_retried(write_dir, schema, how):
    db = open_writable(write_dir, schema)
    db.execute("INSERT INTO ks.t (pk, ck, v) VALUES (1, 1, 'a')")
    table = write_dir / "data" / "ks" / "t"
    table.parent.mkdir(parents=True, exist_ok=True)
    table.write_text("a file where the table directory goes")
    for _ in range(2):
        with pytest.raises(halvex.HalvexError, match="is not a directory"):
            if how == "close":
                db.close()
            else:
                with db:
                    pass
        # Still open: it takes writes and reads, and keeps its lock and its
        # unflushed writes.
        assert not db.is_closed
        assert repr(db) == "Database(open, writable)"
    db.execute("INSERT INTO ks.t (pk, ck, v) VALUES (1, 2, 'b')")
    assert db.write_stats.memtable_rows == 2
    assert db.execute("SELECT * FROM ks.t").rows == []
    with pytest.raises(halvex.HalvexError, match="already locked"):
        open_writable(write_dir, schema)
    table.unlink()
    db.close()
    assert db.is_closed
    db.close()
    assert len(list(table.glob("*-TOC.txt"))) == 1
    with open_writable(write_dir, schema) as again:
        assert [r["v"] for r in again.execute("SELECT v FROM ks.t").rows] == ["a", "b"]


def test_a_close_whose_final_sync_fails_names_the_log_and_leaves_the_handle_open(write_dir, schema, testing):
    db = open_writable(write_dir, schema)
    db.execute("INSERT INTO ks.t (pk, ck, v) VALUES (1, 1, 'a')")
    db.flush_run()
    wal = write_dir / "wal" / "commitlog.wal"
    with pytest.raises(halvex.HalvexError) as failed:
        testing.close_with_fs_fault(db, "sync", "/wal/commitlog.wal")
    assert f"Failed to sync WAL {wal} to disk: " in str(failed.value)
    assert not db.is_closed
    with pytest.raises(halvex.HalvexError, match="already locked"):
        open_writable(write_dir, schema)
    db.execute("INSERT INTO ks.t (pk, ck, v) VALUES (2, 1, 'b')")
    db.refresh()
    assert [r["v"] for r in db.execute("SELECT v FROM ks.t").rows] == ["a"]
    db.close()
    assert db.is_closed
    with pytest.raises(RuntimeError, match=f"^{CLOSED}$"):
        db.execute("SELECT v FROM ks.t")
    with open_writable(write_dir, schema) as again:
        assert sorted(r["v"] for r in again.execute("SELECT v FROM ks.t").rows) == ["a", "b"]


def test_writes_from_several_threads_are_serialised(write_dir, schema):
    import threading

    with open_writable(write_dir, schema) as db:
        errors = []

        def writer(base):
            try:
                for i in range(20):
                    db.execute(f"INSERT INTO ks.t (pk, ck, v) VALUES ({base}, {i}, 't{base}')")
            except Exception as e:  # pragma: no cover - reported below
                errors.append(e)

        threads = [threading.Thread(target=writer, args=(b,)) for b in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert errors == []
        assert db.write_stats.total_written == 80
        db.flush_run()
        db.refresh()
        assert len(db.execute("SELECT * FROM ks.t").rows) == 80


def test_rows_of_a_partition_read_back_their_own_values(write_dir, schema):
    # A value equal to the row before's may be that row's object; a value
    # that is not stays its own, whatever the rows before held.
    with open_writable(write_dir, schema) as db:
        values = ["a", "a", "b", "a", "a", "a"]
        for ck, v in enumerate(values):
            db.execute(f"INSERT INTO ks.t (pk, ck, v) VALUES (1000, {ck}, '{v}')")
        db.execute("INSERT INTO ks.t (pk, ck, v) VALUES (1001, 0, 'a')")
        db.flush_run()
        db.refresh()
        for _ in range(2):
            rows = db.execute("SELECT * FROM ks.t WHERE pk = 1000").rows
            assert [(r["pk"], r["ck"], r["v"]) for r in rows] == [(1000, ck, v) for ck, v in enumerate(values)]
            assert all(type(r["pk"]) is int and type(r["v"]) is str for r in rows)
            rows = db.execute("SELECT * FROM ks.t WHERE pk = 1001").rows
            assert [(r["pk"], r["ck"], r["v"]) for r in rows] == [(1001, 0, "a")]


def test_a_failed_threshold_flush_warns_once_per_cause(write_dir, schema):
    # The statement that started the flush stands; the user is told the flush
    # failed, once for as long as the same failure repeats.
    with open_writable(write_dir, schema, flush_threshold=1) as db:
        table = write_dir / "data" / "ks" / "t"
        table.parent.mkdir(parents=True, exist_ok=True)
        table.write_text("a file where the table directory goes")
        with pytest.warns(RuntimeWarning, match="^The memtable's flush failed; the statement is logged and applied"):
            assert db.execute("INSERT INTO ks.t (pk, ck, v) VALUES (1, 1, 'a')").rows_affected == 1
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            db.execute("INSERT INTO ks.t (pk, ck, v) VALUES (1, 2, 'b')")
        assert db.write_stats.memtable_rows == 2
        table.unlink()
        db.flush_run()
        assert db.write_stats.memtable_rows == 0


# Comments are white space in a write as in any statement; a construct that is
# not built is refused by its name.
WRITE_DOOR = [
    ("/* note */ INSERT INTO ks.t (pk, ck, v) VALUES (1, 1, 'a')", None),
    ("-- note\nINSERT INTO ks.t (pk, ck, v) /* c */ VALUES (1, 2, 'b') -- done", None),
    ("BEGIN BATCH /* one */ INSERT INTO ks.t (pk, ck, v) VALUES (1, 3, 'c'); // two\n APPLY BATCH", None),
    ("UPDATE ks.t SET v = v + 'x' WHERE pk = 1 AND ck = 1", "Invalid operation (v = v + ...) for non counter column v"),
    ("UPDATE ks.t SET v = now() WHERE pk = 1 AND ck = 1", "functions in written values (now(), uuid(), ...) are not supported"),
    ("DELETE FROM ks.t WHERE pk IN (1, 2)", "IN relations in a write (WHERE k IN (...)) are not supported"),
    ("DELETE FROM ks.t WHERE pk = 1 AND (ck) = (1)",
     "multi-column relations in a write (WHERE (c1, c2) = (...)) are not supported"),
    # A column the table lacks, named with the table as Cassandra names them.
    ("INSERT INTO ks.t (pk, ck, b) VALUES (1, 1, 'a')", "Undefined column name b in table ks.t"),
    ("UPDATE ks.t SET \"B\" = 'a' WHERE pk = 1 AND ck = 1", 'Undefined column name "B" in table ks.t'),
    ("DELETE b FROM ks.t WHERE pk = 1 AND ck = 1", "Undefined column name b in table ks.t"),
    (f"INSERT INTO ks.t (pk, ck, v) VALUES (1, 1, '{'x' * (16 << 20)}')",
     "statement of 16777262 bytes is over the limit of 16777216 bytes (16 MiB) for one statement"),
]


@pytest.mark.parametrize("statement,refusal", WRITE_DOOR, ids=[s[:40] for s, _ in WRITE_DOOR])
def test_write_statements_take_comments_and_name_what_they_refuse(write_dir, schema, statement, refusal):
    with open_writable(write_dir, schema) as db:
        if refusal is None:
            assert db.execute(statement).rows_affected == 1
            return
        with pytest.raises(ValueError) as info:
            db.execute(statement)
        assert str(info.value) == "Invalid input: " + refusal
        assert db.write_stats.wal_size == 0


# Each write with its USING clause in the place CQL gives it: alone, as a BATCH's own clause, and on a statement of a
# BATCH with a timestamp of its own; a write of a table the schema lacks, alone or beside the statement, is refused
# by what the table holds only after what its clauses ask is refused.
USING_WRITES = {
    "INSERT": "INSERT INTO ks.t (pk, ck, v) VALUES (1, 1, 'a') USING {}",
    "UPDATE": "UPDATE ks.t USING {} SET v = 'b' WHERE pk = 1 AND ck = 1",
    "DELETE": "DELETE FROM ks.t USING {} WHERE pk = 1 AND ck = 1",
    "DELETE of another table": "DELETE FROM ks.other USING {} WHERE pk = 1",
    "BATCH": "BEGIN BATCH USING {} INSERT INTO ks.t (pk, ck, v) VALUES (1, 1, 'a'); APPLY BATCH",
    "COUNTER BATCH": "BEGIN COUNTER BATCH USING {} UPDATE ks.t SET v = 'b' WHERE pk = 1 AND ck = 1; APPLY BATCH",
    "INSERT in a BATCH": "BEGIN BATCH USING TIMESTAMP 7 INSERT INTO ks.t (pk, ck, v) VALUES (1, 1, 'a') USING {}; "
                         "APPLY BATCH",
    "DELETE in a BATCH of another table": "BEGIN UNLOGGED BATCH USING TIMESTAMP 7 INSERT INTO ks.other (pk) VALUES (1); "
                                          "DELETE FROM ks.t USING {} WHERE pk = 1; APPLY BATCH",
}
# Cassandra reads any number of items, a later one of a keyword replacing the earlier; a DELETE takes one TIMESTAMP
# alone (its TTL is a syntax error).
USING_CLAUSES = ("TTL 86400", "TIMESTAMP 1000", "TTL 86400 AND TIMESTAMP 1000", "TIMESTAMP 1000 AND TTL 86400",
                 "TTL 5 AND TTL 86400", "TIMESTAMP 5 AND TIMESTAMP 1000",
                 "TIMESTAMP 5 AND TTL 5 AND TIMESTAMP 1000 AND TTL 86400")
USING_CASES = [(kind, clause) for kind in USING_WRITES for clause in USING_CLAUSES]


def using_refusal(kind, clause):
    """execute()'s refusal, whatever the table, of the write with that clause (a ParseError's class alone), or None."""
    deletion = kind.startswith("DELETE")
    if deletion and (clause.count("TIMESTAMP") > 1 or "TTL" in clause):
        return halvex.ParseError
    if kind.endswith(" in a BATCH") or kind == "DELETE in a BATCH of another table":
        if "TIMESTAMP" in clause:
            return ValueError, "Invalid input: Timestamp must be set either on BATCH or individual statements"
    elif kind.endswith("BATCH"):
        if "TTL" in clause:
            return ValueError, "Invalid input: Global TTL on the BATCH statement is not supported."
        if kind == "COUNTER BATCH":
            return ValueError, "Invalid input: Cannot provide custom timestamp for counter BATCH"
    return None


def outcome(call, statement):
    try:
        call(statement)
    except Exception as refused:
        return type(refused), str(refused)
    return None


@pytest.mark.parametrize("kind,clause", USING_CASES, ids=[f"{k} USING {c}" for k, c in USING_CASES])
def test_prepare_reads_a_write_with_a_using_clause_as_execute_does(write_dir, schema, kind, clause):
    # prepare() parses the write as execute() does and refuses what execute() refuses whatever the table holds (a
    # DELETE's TTL, a parse error; a BATCH's own TTL, a timestamp on a COUNTER batch or on both a batch and one of its
    # statements), with the same class and text; it takes the rest, and reports the figures of the same write without
    # its USING clause.
    statement = USING_WRITES[kind].format(clause)
    refusal = using_refusal(kind, clause)
    with open_writable(write_dir, schema) as db:
        prepared = outcome(db.prepare, statement)
        executed = outcome(db.execute, statement)
        if refusal is halvex.ParseError:
            assert prepared[0] is halvex.ParseError
            assert prepared == executed
        elif refusal is not None:
            assert prepared == executed == refusal
        elif "another table" in kind:
            # What the table holds is for execute() alone.
            assert prepared is None
            assert executed[1].startswith("Invalid input: Statement targets table 'other'")
        else:
            assert prepared is None and executed is None
            stmt = db.prepare(statement)
            assert stmt.query == statement
            assert stmt.stats() == db.prepare(statement.replace(f" USING {clause}", "")).stats()

"""A table directory as a node leaves it during a compaction: the inputs being deleted after COMMIT, the output
written before it. Cassandra's transaction log in the directory says which generations are the table's; open() and
refresh() read those, as Cassandra's own directory listing does, and answer every row.

- A node's directory copied while it deleted a compaction's inputs (the shared node-states folder, read where it
  lies), with its schema.cql and without: the driver's rows.
- The transaction-logs set: Cassandra's CompactionTask stopped after COMMIT and before it (oa, da and nb), each
  answered as Cassandra's dump answers it (live-rows.jsonl), from the generations Cassandra's listing takes as the
  table's (listing.txt, the tool's list command on the directory as Cassandra left it).
- refresh() across the states a node goes through: COMMIT appended, the inputs deleted file by file in the order a
  node deletes them, the log deleted last.
- Each of these directories is a copy of the node's: its log's records name the node's path, whose last directory has
  the directory's name, and open() and refresh() say the log was taken as the copy's. A record that names the
  directory through a link is its own, as Cassandra resolves it; a record of any other path names nothing here, as in
  Cassandra's listing, which takes only the records of the directory it lists.
- A writable open beside such a log never numbers a generation as a record names it: read, the log would hide it;
  and a maintenance step never merges nor removes a generation of its names that the log leaves out.
- A write directory over a copy of a node's table, copied with its id or without it, or linked into it: the node's
  rows and the writes read as one table, after a flush, a reopen and a maintenance step, and the node's files stay as
  they were.
- A node's table or keyspace directory linked into a data directory is read where the link leads; the transaction log
  there is followed as in the directory itself; a directory met again through a link is read once, and said. The
  table is named by the link's names wherever the reads name it (messages, its user types' values). A table directory
  mounted under a second table name is no link: each name is read as its own table."""

import json
import os
import shutil
import struct
import subprocess
import warnings
import zlib
from pathlib import Path

import pytest

import halvex
from cassandra_json import read_jsonl
from shared_fixtures import require_shared

GENERATED = Path(__file__).resolve().parents[2] / "tests" / "data" / "cassandra-generated" / "transaction-logs"
SCHEMA = GENERATED / "schema.cql"
FORMATS = ["oa", "da", "nb"]
STATES = ["committed", "uncommitted"]
# The order a node deletes a retired generation's files in (Data.db first; Summary.db last in big).
DELETION_ORDER = {
    "big": ["Data.db", "Index.db", "Statistics.db", "CompressionInfo.db", "Filter.db", "Digest.crc32", "CRC.db",
            "TOC.txt", "Summary.db"],
    "bti": ["Data.db", "Partitions.db", "Rows.db", "Statistics.db", "CompressionInfo.db", "Filter.db", "Digest.crc32",
            "CRC.db", "TOC.txt"],
}
# The record a node appends to commit a transaction (it keeps no path, time or count).
COMMIT = "COMMIT:[,0,0][2613697770]\n"


def copied_log_warning(log, node_dir):
    return (f"Transaction log {log} was written at {node_dir}: taken as this directory's, a copy of that one, its "
            "records matched to the files here by name")


def node_warnings(data):
    """What open() and refresh() say of the logs under `data`, copies of a node's: each written at the node's path."""
    told = []
    for log in sorted(Path(data).rglob("*.log")):
        first = log.read_text().splitlines()[0]
        node_dir = first[first.index("[") + 1:first.index(",")].rsplit("/", 1)[0]
        told.append(copied_log_warning(log, node_dir))
    return told


def told(call, *args, **kwargs):
    """The result of `call` and the texts of the warnings it gave, every one a RuntimeWarning."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call(*args, **kwargs)
    assert all(w.category is RuntimeWarning for w in caught)
    return result, [str(w.message) for w in caught]


def opened(data, schema):
    """open() of `data`, saying nothing but that its logs are copies: no generation is left without its TOC.txt."""
    db, said = told(halvex.open, str(data), schema=str(schema) if schema else None)
    assert said == node_warnings(data)
    return db


def refreshed(db):
    """refresh(), saying nothing: the open told of the logs, and a refresh tells only what is new."""
    report, said = told(db.refresh)
    assert said == []
    return report


def rows(db, table, columns):
    return sorted(tuple(row.to_dict()[c] for c in columns) for row in db.execute(f"SELECT * FROM {table}"))


def sstable_count(db):
    return db.stats().storage_stats["sstable_count"]


@pytest.mark.parametrize("with_schema", [True, False], ids=["schema", "discovered"])
def test_node_directory_copied_while_inputs_are_deleted(with_schema):
    state = require_shared("node-states", "oa-committed-half-deleted")
    db = opened(state / "data", state / "schema.cql" if with_schema else None)
    want = sorted(tuple(r) for r in json.loads((state / "rows.json").read_text()))
    columns = ["k", "v"] if with_schema else [c.name for c in db.execute("SELECT * FROM ks.t").columns]
    assert rows(db, "ks.t", columns) == want
    # The compaction's output alone: the four inputs are its leftovers.
    assert sstable_count(db) == 1
    assert refreshed(db).readers_added == 0


@pytest.mark.parametrize("with_schema", [True, False], ids=["schema", "discovered"])
@pytest.mark.parametrize("linked", ["table", "keyspace"])
def test_a_linked_table_or_keyspace_directory_is_read_where_it_leads(tmp_path, linked, with_schema):
    # An operator's link to the node's table (or keyspace) directory on another disk, a second link to the same
    # directory and a link back to the data directory (a loop): the node's rows once, its log followed through the
    # link, and each directory met again named.
    state = require_shared("node-states", "oa-committed-half-deleted")
    node_dir = next((state / "data" / "ks").glob("t-*"))
    data = tmp_path / "data"
    if linked == "table":
        (data / "ks").mkdir(parents=True)
        first, again, target = data / "ks" / node_dir.name, data / "ks" / f"t2-{'0' * 32}", node_dir
        loop = data / "ks" / "loop"
    else:
        data.mkdir()
        first, again, target = data / "ks", data / "ks_again", node_dir.parent
        loop = data / "loop"
    for link in (first, again):
        link.symlink_to(target, target_is_directory=True)
    loop.symlink_to(data, target_is_directory=True)
    log = next(node_dir.glob("*.log")).name
    table_dir = data / "ks" / node_dir.name
    want_told = sorted([
        copied_log_warning(table_dir / log, f"/var/lib/cassandra/data/ks/{node_dir.name}"),
        f"Directory {again} is not read: through a symbolic link it is {target.resolve()}, read already as {first}; "
        "a directory is read once",
        f"Directory {loop} is not read: a symbolic link leads it back to {data}, a directory above it (a loop), which "
        "the walk reads once",
    ])
    db, said = told(halvex.open, str(data), schema=str(state / "schema.cql") if with_schema else None)
    assert sorted(said) == want_told
    want = sorted(tuple(r) for r in json.loads((state / "rows.json").read_text()))
    columns = ["k", "v"] if with_schema else [c.name for c in db.execute("SELECT * FROM ks.t").columns]
    assert rows(db, "ks.t", columns) == want
    assert sstable_count(db) == 1
    assert refreshed(db).readers_added == 0
    db.close()


def test_a_table_directory_mounted_under_two_names_is_read_as_each(tmp_path):
    # One table directory bind-mounted at a second table name of its keyspace directory: Cassandra reads each table
    # directory by its name, so each name answers the table's rows, after the open and after a refresh, and nothing
    # is said of a link.
    if os.geteuid() != 0 or shutil.which("mount") is None:
        pytest.skip("bind-mounting a directory needs root")
    source = Path(__file__).resolve().parents[2] / "tests" / "data" / "cassandra-generated" / "oa" / "set3_deletions"
    data = tmp_path / "data"
    shutil.copytree(source / "data", data)
    events = next((data / "set3_deletions").glob("events-*"))
    mirror = events.with_name("mirror-" + "0" * 32)
    mirror.mkdir()
    mounted = subprocess.run(["mount", "--bind", str(events), str(mirror)], capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip(f"bind mount refused: {mounted.stderr.strip()}")
    try:
        with halvex.open(str(source / "data")) as alone:
            columns = [c.name for c in alone.execute("SELECT * FROM set3_deletions.events").columns]
            want = rows(alone, "set3_deletions.events", columns)
        assert want
        db, said = told(halvex.open, str(data))
        assert said == []
        assert rows(db, "set3_deletions.events", columns) == want
        assert rows(db, "set3_deletions.mirror", columns) == want
        report, said = told(db.refresh)
        assert (report.readers_added, report.readers_removed, said) == (0, 0, [])
        assert rows(db, "set3_deletions.mirror", columns) == want
        db.close()
    finally:
        subprocess.run(["umount", "-l", str(mirror)], check=True)


def tree(directory):
    """Every path below `directory`, with each file's bytes."""
    return {p: (p.read_bytes() if p.is_file() else None) for p in sorted(directory.rglob("*"))}


def test_a_write_directory_that_is_the_nodes_data_directory_is_refused_before_anything_is_made(tmp_path):
    # write_dir equal to the path, a copy of a node's data directory: the writes would go into <path>/data/ks/t, which
    # a read of the path takes as ks.t beside the node's ks/t-<id>, a table every read then refuses. Refused naming
    # both and the write directory that reads beside the node's table, which then reads the node's rows and the
    # writes as one table.
    state = require_shared("node-states", "oa-committed-half-deleted")
    copy = tmp_path / "copy"
    shutil.copytree(state / "data", copy / "data", symlinks=True)
    data = copy / "data"
    node_dir = next((data / "ks").glob("t-*"))
    before = tree(copy)
    with pytest.raises(halvex.HalvexError) as refused:
        halvex.open(str(data), schema=str(state / "schema.cql"), writable=True, write_dir=str(data))
    assert str(refused.value) == (
        f"Invalid path: Refusing to write table ks.t into {data}/data/ks/t: the path {data} reads that directory as "
        f"table ks.t, and reads {node_dir} as that table too, and the files of two directories are read as one table "
        "only when they lie in one keyspace directory: after the first flush every read of ks.t would be refused. To "
        f"write beside the node's table, give write_dir {copy} (the directory above the path, whose data/ is the "
        f"path: the writes then go into {data}/ks/t, beside it)")
    assert tree(copy) == before
    node_rows = sorted(tuple(r) for r in json.loads((state / "rows.json").read_text()))
    db, said = told(halvex.open, str(data), schema=str(state / "schema.cql"), writable=True, write_dir=str(copy))
    assert said == node_warnings(data)
    with db:
        db.execute("INSERT INTO ks.t (k, v) VALUES (1000, 'written')")
        db.flush_run()
        assert told(db.refresh)[1] == []
        assert rows(db, "ks.t", ["k", "v"]) == sorted(node_rows + [(1000, "written")])
    db, said = told(halvex.open, str(data), schema=str(state / "schema.cql"))
    assert said == node_warnings(data)
    with db:
        assert rows(db, "ks.t", ["k", "v"]) == sorted(node_rows + [(1000, "written")])


def test_a_read_of_a_writers_table_directory_with_the_schema_says_where_its_rows_read(tmp_path):
    # The writer's <w>/data/ks/t given as the path: its generations are a table of no keyspace, t, and the schema's
    # ks.t has none; the open says so and which path reads them as ks.t.
    state = require_shared("node-states", "oa-committed-half-deleted")
    w = tmp_path / "w"
    with halvex.open(str(w / "data"), schema=str(state / "schema.cql"), writable=True, write_dir=str(w)) as db:
        db.execute("INSERT INTO ks.t (k, v) VALUES (1000, 'written')")
    path = w / "data" / "ks" / "t"
    db, said = told(halvex.open, str(path), schema=str(state / "schema.cql"))
    assert said == [
        f"Table ks.t of the schema has no files in {path}, while table t of the files is read without a schema; the "
        f"likely cause: {path} is a directory of the table's generations itself, and the generations of the "
        f"directory given as the path are read as a table of no keyspace, named by it (t): open {w}/data (the "
        "directory above its keyspace directory) to read them as ks.t"]
    with db:
        assert db.execute("SELECT * FROM ks.t").rows == []
        assert [tuple(r.values()) for r in db.execute("SELECT * FROM t")] == [(1000, "written")]


def test_a_write_directory_given_to_a_read_only_open_is_said_to_be_unused(tmp_path):
    state = require_shared("node-states", "oa-committed-half-deleted")
    w = tmp_path / "w"
    db, said = told(halvex.open, str(state / "data"), schema=str(state / "schema.cql"), write_dir=str(w))
    assert said == [
        f"write_dir {w} is not used: the database is opened read-only (writable=False), and takes no write; give "
        "writable=True, with a schema, to write into it"] + node_warnings(state / "data")
    with db:
        with pytest.raises(RuntimeError):
            db.execute("INSERT INTO ks.t (k, v) VALUES (1000, 'written')")
    assert not w.exists()


COLLECTIONS = GENERATED.parent / "oa" / "set2_collections"


@pytest.mark.parametrize("with_schema", [True, False], ids=["schema", "discovered"])
def test_a_table_directory_linked_into_another_keyspace_is_named_by_the_link(tmp_path, with_schema):
    # <data>/g2/collections-<id> links Cassandra's set2_collections table directory: its rows, the keyspace its user
    # types' values name and every message are those of keyspace g2, the link's parent, which the reads use.
    node_dir = next((COLLECTIONS / "data" / "set2_collections").glob("collections-*"))
    (tmp_path / "data" / "g2").mkdir(parents=True)
    (tmp_path / "data" / "g2" / node_dir.name).symlink_to(node_dir, target_is_directory=True)
    schema = None
    if with_schema:
        schema = tmp_path / "schema.cql"
        schema.write_text((COLLECTIONS / "schema.cql").read_text().replace("set2_collections.", "g2."))
    select = "SELECT * FROM {}.collections"
    with halvex.open(str(COLLECTIONS / "data"), schema=str(COLLECTIONS / "schema.cql") if with_schema else None) as db:
        # (repr: a NaN is equal to no NaN.)
        want = [repr(r.to_dict()).replace("'set2_collections'", "'g2'")
                for r in db.execute(select.format("set2_collections"))]
    with halvex.open(str(tmp_path / "data"), schema=str(schema) if schema else None) as db:
        assert [repr(r.to_dict()) for r in db.execute(select.format("g2"))] == want
        for query in ("SELECT nope FROM g2.collections", "SELECT nope.x FROM g2.collections",
                      "SELECT * FROM g2.collections WHERE nope = 1"):
            with pytest.raises(halvex.QueryError) as refused:
                db.execute(query)
            assert str(refused.value).endswith("Undefined column name nope in table g2.collections"), query


def listed_generations(listing):
    return sorted(line.split()[1] for line in listing.read_text().splitlines()
                  if line.startswith("FINAL ") and line.endswith("-Data.db"))


@pytest.mark.parametrize("state", STATES)
@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("with_schema", [True, False], ids=["schema", "discovered"])
def test_compaction_stopped_reads_as_cassandra_lists_it(fmt, state, with_schema):
    here = GENERATED / fmt / state
    db = opened(here / "data", SCHEMA if with_schema else None)
    live = read_jsonl(next((here / "dump" / "transaction_logs").glob("t-*")) / "live-rows.jsonl")
    columns = list(live[0])
    got_columns = columns if with_schema else [c.name for c in db.execute("SELECT * FROM transaction_logs.t").columns]
    assert rows(db, "transaction_logs.t", got_columns) == sorted(tuple(r[c] for c in columns) for r in live)
    # Cassandra's listing takes the output alone after COMMIT, the inputs alone before it.
    listed = listed_generations(here / "listing.txt")
    assert len(listed) == (1 if state == "committed" else 2)
    assert sstable_count(db) == len(listed)


def retire(table_dir, base, order, each):
    """Deletes the files of generation `base` in a node's order, calling `each` after every one."""
    for component in order:
        path = table_dir / f"{base}-{component}"
        if path.exists():
            path.unlink()
            each(f"{base}-{component} deleted")


@pytest.mark.parametrize("fmt", FORMATS)
def test_refresh_follows_the_compaction_to_its_end(fmt, tmp_path):
    shutil.copytree(GENERATED / fmt / "uncommitted" / "data", tmp_path / "data")
    table_dir = next((tmp_path / "data" / "transaction_logs").glob("t-*"))
    log = next(table_dir.glob("*.log"))
    live = read_jsonl(next((GENERATED / fmt / "uncommitted" / "dump" / "transaction_logs").glob("t-*")) /
                      "live-rows.jsonl")
    columns = list(live[0])
    want = sorted(tuple(r[c] for c in columns) for r in live)
    db = opened(tmp_path / "data", SCHEMA)
    kind = "bti" if fmt == "da" else "big"

    def check(what, generations):
        refreshed(db)
        assert rows(db, "transaction_logs.t", columns) == want, what
        assert sstable_count(db) == generations, what

    check("before COMMIT", 2)
    with log.open("a") as f:
        f.write(COMMIT)
    check("committed", 1)
    for base in (f"{fmt}-1-{kind}", f"{fmt}-2-{kind}"):
        retire(table_dir, base, DELETION_ORDER[kind], lambda what: check(what, 1))
    log.unlink()
    check("the log deleted", 1)
    assert all(p.name.startswith(f"{fmt}-3-") for p in table_dir.iterdir())


def test_refresh_through_a_node_directory_being_cleaned_up(tmp_path):
    state = require_shared("node-states", "oa-committed-half-deleted")
    shutil.copytree(state / "data", tmp_path / "data")
    table_dir = next((tmp_path / "data" / "ks").glob("t-*"))
    for path in table_dir.iterdir():
        path.chmod(0o644)
    want = sorted(tuple(r) for r in json.loads((state / "rows.json").read_text()))
    db = opened(tmp_path / "data", state / "schema.cql")

    def check(what):
        refreshed(db)
        assert rows(db, "ks.t", ["k", "v"]) == want, what

    for base in ("oa-2-big", "oa-4-big", "oa-3-big", "oa-1-big"):
        retire(table_dir, base, DELETION_ORDER["big"], check)
    next(table_dir.glob("*.log")).unlink()
    check("the log deleted")


def test_a_log_cassandra_cannot_follow_refuses_the_table(tmp_path):
    shutil.copytree(GENERATED / "oa" / "uncommitted" / "data", tmp_path / "data")
    table_dir = next((tmp_path / "data" / "transaction_logs").glob("t-*"))
    log = next(table_dir.glob("*.log"))
    db = opened(tmp_path / "data", SCHEMA)
    assert sstable_count(db) == 2
    # An input cut while the log is neither committed nor aborted: Cassandra refuses to list the directory.
    (table_dir / "oa-2-big-Data.db").unlink()
    with pytest.raises(halvex.HalvexError, match="Inconsistent disk state for transaction log") as refused:
        db.refresh()
    assert str(log) in str(refused.value)
    # The table kept its generations.
    assert sstable_count(db) == 2
    reopened, said = told(halvex.open, str(tmp_path / "data"), schema=str(SCHEMA))
    assert said == node_warnings(tmp_path / "data")
    with pytest.raises(halvex.HalvexError, match="Inconsistent disk state for transaction log"):
        reopened.execute("SELECT * FROM transaction_logs.t")
    # Completed since: the inputs are leftovers, the table reads again.
    with log.open("a") as f:
        f.write(COMMIT)
    refreshed(reopened)
    assert sstable_count(reopened) == 1
    assert len(reopened.execute("SELECT * FROM transaction_logs.t")) > 0


def log_record(kind, path, update_time, files):
    """A record as Cassandra writes it: CRC-32 of the path, the type, the time's low and high halves and the count."""
    time = update_time if kind == "REMOVE" else 0
    crc = zlib.crc32(path.encode())
    crc = zlib.crc32(kind.encode(), crc)
    crc = zlib.crc32(struct.pack(">III", time & 0xFFFFFFFF, time >> 32, files), crc)
    return f"{kind}:[{path},{update_time},{files}][{crc}]\n"


def linked(link, target):
    """A symbolic link at `link` to the directory `target`, as a record's directory names it."""
    link.symlink_to(target, target_is_directory=True)
    return f"{link}/"


LOG_NAME = "oa_txn_compaction_0759c60a-1faa-11ef-0000-000000000001.log"
COMPACTION_SET = GENERATED.parent / "oa" / "set6_compaction"
# The directory a record names (before the generation's file name), whether the walk follows it (the generation is
# then a leftover, not read) and whether it says the log was taken as the directory's.
RECORD_DIRS = [
    ("this directory", lambda table: f"{table}/", True, False),
    ("the node's directory", lambda table: f"/var/lib/cassandra/data/set6_compaction/{table.name}/", True, True),
    ("a link to this directory", lambda table: linked(table.parents[2] / "table-link", table), True, False),
    ("this directory through a link to the data directory",
     lambda table: linked(table.parents[2] / "data-link", table.parents[1]) + f"set6_compaction/{table.name}/", True,
     False),
    ("another directory", lambda table: "/elsewhere/set6_compaction/t/", False, False),
    ("/etc", lambda table: "/etc/", False, False),
    ("a relative path", lambda table: "../", False, False),
    ("a bare name", lambda table: "", False, False),
]


@pytest.mark.parametrize("committed", [True, False], ids=["committed REMOVE", "ADD without COMMIT"])
@pytest.mark.parametrize("record_dir, followed, said", [c[1:] for c in RECORD_DIRS], ids=[c[0] for c in RECORD_DIRS])
def test_a_record_counts_for_its_own_directory_or_a_copy_of_it(tmp_path, record_dir, followed, said, committed):
    # A committed REMOVE of the table's one generation, or an ADD of it neither committed nor aborted: followed, either
    # leaves the generation out.
    source = next((COMPACTION_SET / "data" / "set6_compaction").glob("c_lz4-*"))
    table = tmp_path.resolve() / "data" / "set6_compaction" / source.name
    shutil.copytree(source, table)
    schema = str(COMPACTION_SET / "schema.cql")
    with halvex.open(str(COMPACTION_SET / "data"), schema=schema) as pristine:
        want = len(pristine.execute("SELECT * FROM set6_compaction.c_lz4").rows)
    assert want > 0
    log = table / LOG_NAME
    named = record_dir(table)
    if committed:
        log.write_text(log_record("REMOVE", named + "oa-3-big-", 1717200000000, 8) + COMMIT)
    else:
        log.write_text(log_record("ADD", named + "oa-3-big-", 0, 8))
    db, told_at_open = told(halvex.open, str(tmp_path / "data"), schema=schema)
    assert told_at_open == ([copied_log_warning(log, named.rstrip("/"))] if said else [])
    assert len(db.execute("SELECT * FROM set6_compaction.c_lz4").rows) == (0 if followed else want)
    db.close()


@pytest.mark.parametrize("named", ["the link", "where it leads", "the node's path", "another directory"])
def test_a_log_in_a_linked_table_directory_counts_its_records_as_there(tmp_path, named):
    # The table directory lies on another disk, linked into the data directory; beside its generation oa-3, oa-4 (a
    # copy of it) is what a committed log REMOVEs. A record naming the directory by the link, by where it leads or
    # by the node's path is the directory's own (oa-4 a leftover: one generation read), as Cassandra resolves it.
    source = next((COMPACTION_SET / "data" / "set6_compaction").glob("c_lz4-*"))
    real = tmp_path.resolve() / "disk2" / source.name
    shutil.copytree(source, real)
    for f in real.glob("oa-3-big-*"):
        shutil.copy(f, real / f.name.replace("oa-3-", "oa-4-"))
    link = tmp_path.resolve() / "data" / "set6_compaction" / source.name
    link.parent.mkdir(parents=True)
    link.symlink_to(real, target_is_directory=True)
    record_dir = {"the link": f"{link}/", "where it leads": f"{real}/",
                  "the node's path": f"/var/lib/cassandra/data/set6_compaction/{source.name}/",
                  "another directory": f"/var/lib/cassandra/data/set6_compaction/{source.name}-other/"}[named]
    (real / LOG_NAME).write_text(log_record("REMOVE", record_dir + "oa-4-big-", 1717200000000, 8) + COMMIT)
    schema = str(COMPACTION_SET / "schema.cql")
    with halvex.open(str(COMPACTION_SET / "data"), schema=schema) as pristine:
        want = len(pristine.execute("SELECT * FROM set6_compaction.c_lz4").rows)
    db, said = told(halvex.open, str(tmp_path / "data"), schema=schema)
    assert said == ([copied_log_warning(link / LOG_NAME, record_dir.rstrip("/"))] if named == "the node's path" else [])
    assert sstable_count(db) == (2 if named == "another directory" else 1)
    assert len(db.execute("SELECT * FROM set6_compaction.c_lz4").rows) == want
    db.close()


WRITER_SCHEMA = """CREATE KEYSPACE ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};
CREATE TABLE ks.t (pk int PRIMARY KEY, v text);
"""


class Writer:
    """A write directory of WRITER_SCHEMA's ks.t under `tmp_path`: its data directory, its table directory, a
    writable open of it and the rows inserted as (pk, 'v<pk>')."""

    def __init__(self, tmp_path):
        self.schema = tmp_path / "schema.cql"
        self.schema.write_text(WRITER_SCHEMA)
        self.write_dir = tmp_path / "w"
        self.data = self.write_dir / "data"
        self.table = self.data / "ks" / "t"

    def writable(self):
        return halvex.open(str(self.data), schema=str(self.schema), writable=True, write_dir=str(self.write_dir))

    @staticmethod
    def insert(db, keys):
        for k in keys:
            db.execute(f"INSERT INTO ks.t (pk, v) VALUES ({k}, 'v{k}')")

    @staticmethod
    def keys(db):
        return sorted(r.to_dict()["pk"] for r in db.execute("SELECT * FROM ks.t"))

    def flush_runs(self, db, firsts):
        """One flushed generation of three rows from each first key."""
        for first in firsts:
            self.insert(db, range(first, first + 3))
            db.flush_run()

    def write_log(self, records, prefix):
        """A log Cassandra left in the table directory, its records (REMOVE, ADD, COMMIT) naming `prefix`."""
        text = {"REMOVE": log_record("REMOVE", f"{self.table}/{prefix}", 1717200000000, 8),
                "ADD": log_record("ADD", f"{self.table}/{prefix}", 0, 8), "COMMIT": COMMIT}
        (self.table / LOG_NAME.replace("oa_", "nb_")).write_text("".join(text[r] for r in records))


@pytest.mark.parametrize("records", [["REMOVE", "COMMIT"], ["ADD"]], ids=["committed REMOVE", "ADD without COMMIT"])
def test_a_writer_beside_a_log_never_numbers_a_generation_as_a_record_names_it(tmp_path, records):
    w = Writer(tmp_path)
    with w.writable() as db:
        w.flush_runs(db, (0, 3))
    assert sorted(p.name for p in w.table.glob("*-Data.db")) == ["nb-1-big-Data.db", "nb-2-big-Data.db"]
    # A log naming the generation the writer would number next.
    w.write_log(records, "nb-3-big-")
    with w.writable() as db:
        w.insert(db, range(6, 9))
        assert Path(db.flush_run()).name == "nb-4-big-Data.db"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with halvex.open(str(w.data), schema=str(w.schema)) as reader:
            assert w.keys(reader) == list(range(9))


@pytest.mark.parametrize("records", [["REMOVE", "COMMIT"], ["ADD"]], ids=["committed REMOVE", "ADD without COMMIT"])
def test_a_maintenance_step_takes_no_generation_a_log_leaves_out(tmp_path, records):
    # Generations of the writer's names in its directory that a node's log marks as leftovers (a copy of a 4.1 node's
    # table holds its nb generations): reads leave them out, so a step neither merges them nor removes them.
    w = Writer(tmp_path)
    with w.writable() as db:
        w.flush_runs(db, (0, 3))
    leftover = "nb-1-big-" if records[0] == "REMOVE" else "nb-2-big-"
    kept = list(range(3, 6)) if leftover == "nb-1-big-" else list(range(0, 3))
    w.write_log(records, leftover)
    leftover_files = sorted(p.name for p in w.table.glob(leftover + "*"))
    with w.writable() as db:
        # Enough generations besides the leftover for the step to merge them.
        w.flush_runs(db, (6, 9, 12))
        db.refresh()
        want = kept + list(range(6, 15))
        assert w.keys(db) == want
        assert db.maintenance_step(60_000).completed_merges
        db.refresh()
        assert w.keys(db) == want
    assert sorted(p.name for p in w.table.glob(leftover + "*")) == leftover_files


def files_as_they_are(directory):
    """Each file of `directory` by name, with its size and modification time."""
    return {p.name: (p.stat().st_size, p.stat().st_mtime_ns) for p in directory.iterdir()}


@pytest.mark.parametrize("placed", ["with its id", "without its id", "linked"])
def test_a_write_directory_over_a_copy_of_a_node_table(tmp_path, placed):
    # The node's table directory copied into the write directory as Cassandra names it (<table>-<id>), or as the
    # writer names its own (<table>), or lying on another disk and linked into it as <table>-<id>, as an operator
    # links a table: its log's records name the node's path either way. Through the link it is read, never written.
    state = require_shared("node-states", "oa-committed-half-deleted")
    node_dir = next((state / "data" / "ks").glob("t-*"))
    w = tmp_path / "w"
    data = w / "data"
    copy = data / "ks" / (node_dir.name if placed != "without its id" else "t")
    if placed == "linked":
        elsewhere = tmp_path / "disk2" / node_dir.name
        shutil.copytree(node_dir, elsewhere)
        copy.parent.mkdir(parents=True)
        copy.symlink_to(elsewhere, target_is_directory=True)
        linked_files = files_as_they_are(elsewhere)
    else:
        shutil.copytree(node_dir, copy)
    node_files = sorted(p.name for p in copy.iterdir())
    schema = str(state / "schema.cql")
    node_rows = sorted(tuple(r) for r in json.loads((state / "rows.json").read_text()))
    log_told = [copied_log_warning(next(copy.glob("*.log")), f"/var/lib/cassandra/data/ks/{node_dir.name}")]

    def check(db, want):
        # The open told of the log; a refresh tells only what is new.
        _, said = told(db.refresh)
        assert said == []
        assert rows(db, "ks.t", ["k", "v"]) == want

    reader, said = told(halvex.open, str(data), schema=schema)
    assert said == log_told
    check(reader, node_rows)
    reader.close()

    def writable():
        db, said = told(halvex.open, str(data), schema=schema, writable=True, write_dir=str(w))
        assert said == log_told
        return db

    written = [(k, f"w{k}") for k in range(1000, 1010)]
    db = writable()
    flushed = []
    for part in (written[0:3], written[3:6], written[6:8], written[8:10]):
        for k, v in part:
            db.execute(f"INSERT INTO ks.t (k, v) VALUES ({k}, '{v}')")
        flushed.append(Path(db.flush_run()))
    both = sorted(node_rows + written)
    check(db, both)
    # Into the writer's own <table> directory, numbered past every generation the node's files and log records name.
    assert flushed == [data / "ks" / "t" / f"nb-{n}-big-Data.db" for n in range(6, 10)]
    db.close()
    db = writable()
    check(db, both)
    # The writer's four generations merged into one; the node's files stay as they are.
    report = db.maintenance_step(60_000)
    assert report.completed_merges == [str(data / "ks" / "t" / "nb-10-big-Data.db")]
    check(db, both)
    db.close()
    assert sorted(p.name for p in copy.iterdir() if not p.name.startswith("nb-")) == node_files
    db = writable()
    check(db, both)
    db.close()
    if placed == "linked":
        assert files_as_they_are(elsewhere) == linked_files


def test_a_flush_and_a_compaction_are_numbered_past_the_node_generations(tmp_path):
    # A copy of the node's table holding oa-8 and oa-9 (its oa-1 and oa-3 renamed): the writer numbers past them, as
    # Cassandra numbers its next generation past the highest it finds, its flushes and its compaction's output alike
    # (past one the node's copy gained since the open too).
    state = require_shared("node-states", "oa-committed-half-deleted")
    node_dir = next((state / "data" / "ks").glob("t-*"))
    w = tmp_path / "w"
    data = w / "data"
    copy = data / "ks" / node_dir.name
    copy.mkdir(parents=True)
    for old, new in (("oa-1-", "oa-8-"), ("oa-3-", "oa-9-")):
        for f in node_dir.glob(old + "big-*"):
            shutil.copy(f, copy / f.name.replace(old, new))
    schema = str(state / "schema.cql")
    with halvex.open(str(data), schema=schema) as reader:
        node_rows = rows(reader, "ks.t", ["k", "v"])
    assert node_rows
    written = [(k, f"w{k}") for k in range(1000, 1004)]
    with halvex.open(str(data), schema=schema, writable=True, write_dir=str(w)) as db:
        flushed = []
        for k, v in written:
            db.execute(f"INSERT INTO ks.t (k, v) VALUES ({k}, '{v}')")
            flushed.append(Path(db.flush_run()).name)
        assert flushed == [f"nb-{n}-big-Data.db" for n in range(10, 14)]
        # The node's oa-20 copied in meanwhile (oa-9 again): the compaction's output is numbered past it.
        for f in copy.glob("oa-9-big-*"):
            shutil.copy(f, copy / f.name.replace("oa-9-", "oa-20-"))
        assert db.maintenance_step(60_000).completed_merges == [str(data / "ks" / "t" / "nb-21-big-Data.db")]
        db.refresh()
        assert rows(db, "ks.t", ["k", "v"]) == sorted(node_rows + written)


# Where the writes go (<w>/data/ks/t) against the path a writable open reads: whether the open says that no read
# will show them as ks.t (True: the path does not reach them; a name: the table the path reads them as, and why).
# Each is proved by a flush and a refresh.
SELF = ("t", "leads to that directory itself, and the generations of the directory given as the path are read as a "
             "table of no keyspace, named by it")
READ_PATHS = {
    "the node's table copy": (lambda w, node: node, True),
    "the node's data directory": (lambda w, node: node.parents[1], True),
    "the write directory's data/": (lambda w, node: w / "data", False),
    "the write directory itself": (lambda w, node: w, False),
    "its keyspace directory": (lambda w, node: made(w / "data" / "ks"), False),
    "a link to its data/": (lambda w, node: link_to(w.parent / "link", w / "data"), False),
    "a directory linking its keyspace directory": (
        lambda w, node: link_to(made(w.parent / "read") / "ks", w / "data" / "ks").parent, False),
    "a directory linking its table directory": (
        lambda w, node: link_to(made(w.parent / "read" / "ks") / "t", w / "data" / "ks" / "t").parents[1], False),
    "its table directory": (lambda w, node: made(w / "data" / "ks" / "t"), SELF),
    "a link to its table directory": (lambda w, node: link_to(w.parent / "t", w / "data" / "ks" / "t"), SELF),
    "a link to its keyspace directory": (
        lambda w, node: link_to(w.parent / "other", w / "data" / "ks"),
        ("other.t", "leads to {w}/data/ks, and the tables of the directory given as the path are read in the keyspace "
                    "of its name, other")),
}


def made(directory):
    directory.mkdir(parents=True)
    return directory


def link_to(link, target):
    made(target)
    link.symlink_to(target, target_is_directory=True)
    return link


@pytest.mark.parametrize("read_path", READ_PATHS)
def test_a_writable_open_whose_reads_never_show_its_writes_says_so(tmp_path, read_path):
    state = require_shared("node-states", "oa-committed-half-deleted")
    node_dir = next((state / "data" / "ks").glob("t-*"))
    path_of, unread = READ_PATHS[read_path]
    w = tmp_path / "w"
    path = path_of(w, node_dir)
    db, said = told(halvex.open, str(path), schema=str(state / "schema.cql"), writable=True, write_dir=str(w))
    warned = [m for m in said if m.startswith("The writes to ks.t")]
    if unread is True:
        assert warned == [
            f"The writes to ks.t are flushed into {w}/data/ks/t, which this database does not read: its path {path} "
            f"does not hold {w}/data, so no SELECT shows them and refresh() finds none of them. To read them, open "
            f"with path {w}/data (a node's table read beside the writes goes into it as {w}/data/ks/t-<id>, copied "
            "or linked)"]
    elif unread:
        read_as, why = unread
        assert warned == [
            f"The writes to ks.t are flushed into {w}/data/ks/t, which this database reads as table {read_as}, not "
            f"ks.t: its path {path} {why.format(w=w)}, so no SELECT of ks.t shows them. To read them as ks.t, open "
            f"with path {w}/data (a node's table read beside the writes goes into it as {w}/data/ks/t-<id>, copied "
            "or linked)"]
    else:
        assert warned == []
    db.execute("INSERT INTO ks.t (k, v) VALUES (1000, 'written')")
    db.flush_run()
    # The open told all there is: the refresh that reads the flush under another name says nothing more.
    assert told(db.refresh)[1] == []
    shown = db.execute("SELECT v FROM ks.t WHERE k = 1000").rows
    assert [r["v"] for r in shown] == ([] if unread else ["written"])
    db.close()

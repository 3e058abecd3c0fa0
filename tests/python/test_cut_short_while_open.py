"""A Data.db that another process cuts short while an open database reads it:
the next read fails with an error naming the file and the process lives on,
memory-mapped (where a read of a lost page would raise SIGBUS) or not; the
generation's later reads fail alike, refresh() reports it as any damaged
generation, and the table's neighbours read on; so too when another SIGBUS
handler was installed after the open. Each case runs in a child, so that a
crash or a read faulting for ever fails the test instead of ending pytest."""

import json
import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest

GENERATED = Path(__file__).resolve().parents[1] / "data" / "cassandra-generated" / "oa"

# argv: the set, the table cut short, a neighbour, when faulthandler is enabled
# ("before" the module is imported, "later": after a first open, "never").
CUT_SHORT_CHILD = r"""
import faulthandler, glob, os, shutil, sys, tempfile
source, table, neighbour, faults = sys.argv[1:5]
if faults == "before":
    faulthandler.enable()
import halvex

keyspace = os.path.basename(source)
schema = os.path.join(source, "schema.cql")


def fresh_copy():
    root = tempfile.mkdtemp()
    shutil.copytree(os.path.join(source, "data"), os.path.join(root, "data"))
    return os.path.join(root, "data")


if faults == "later":
    halvex.open(fresh_copy(), schema=schema).close()
    faulthandler.enable()  # over the handler the open installed

scan = f"SELECT * FROM {keyspace}.{table}"
with halvex.open(fresh_copy(), schema=schema) as db:
    every = [r.to_dict() for r in db.execute(scan)]
    others = [r.to_dict() for r in db.execute(f"SELECT * FROM {keyspace}.{neighbour}")]
last = every[-1]["pk"]  # the last partition in token order: past the cut
point = f"SELECT * FROM {keyspace}.{table} WHERE pk = " + (f"'{last}'" if isinstance(last, str) else str(last))

reads = {
    "point": lambda db: [r.to_dict() for r in db.execute(point)],
    "scan": lambda db: [r.to_dict() for r in db.execute(scan)],
    "stream": lambda db: [r.to_dict() for r in db.execute_streaming(scan)],
}
for name, read in reads.items():
    data = fresh_copy()
    with halvex.open(data, schema=schema) as db:
        assert len(db.execute(f"SELECT * FROM {keyspace}.{table} LIMIT 3").rows) == 3
        (target,) = glob.glob(os.path.join(data, keyspace, f"{table}-*", "*-Data.db"))
        os.truncate(target, os.path.getsize(target) // 2)
        for attempt in (1, 2):
            try:
                read(db)
            except OSError as e:
                assert target in str(e), (name, attempt, str(e))
            else:
                raise AssertionError(f"{name}: read {attempt} of {target} cut short did not fail")
        try:
            db.refresh()
        except halvex.HalvexError as e:
            assert target in str(e), (name, str(e))
        else:
            raise AssertionError(f"{name}: refresh() did not report {target}")
        try:
            read(db)
        except OSError as e:
            assert target in str(e), (name, "after refresh", str(e))
        else:
            raise AssertionError(f"{name}: read of {target} after refresh() did not fail")
        assert [r.to_dict() for r in db.execute(f"SELECT * FROM {keyspace}.{neighbour}")] == others, name
    print(name, "failed naming the file")
"""

CASES = [
    # (set, table, neighbour, access mode, faulthandler)
    ("set5_sizes", "many", "wide", "mmap", "before"),                    # compressed
    ("set4_compression", "c_none", "c_lz4_4k", "mmap", "later"),        # uncompressed, CRC.db
    ("set4_compression", "c_none", "c_lz4_4k", "buffered", "never"),
]


def child_env(access):
    env = dict(os.environ, HALVEX_DISK_ACCESS_MODE=access)
    env.pop("PYTHONFAULTHANDLER", None)
    return env


@pytest.mark.parametrize("case", CASES, ids=["-".join(c[1:]) for c in CASES])
def test_a_data_db_cut_short_while_open_is_an_error_naming_it(case):
    source, table, neighbour, access, faults = case
    done = subprocess.run([sys.executable, "-c", CUT_SHORT_CHILD, str(GENERATED / source), table, neighbour, faults],
                          env=child_env(access), capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stderr}"
    assert done.stdout.split("\n")[:3] == [f"{read} failed naming the file" for read in ("point", "scan", "stream")]


# argv: when faulthandler is enabled, as above.
SENT_CHILD = r"""
import faulthandler, os, signal, sys
if sys.argv[2] == "before":
    faulthandler.enable()
import halvex
halvex.open(sys.argv[1]).close()
if sys.argv[2] == "later":
    faulthandler.enable()
    halvex.open(sys.argv[1]).close()
os.kill(os.getpid(), signal.SIGBUS)
print("still alive")
"""


@pytest.mark.parametrize("faults", ["before", "later"])
def test_a_sigbus_that_is_no_mapped_read_still_ends_the_process(faults):
    done = subprocess.run([sys.executable, "-c", SENT_CHILD, str(GENERATED / "set5_sizes" / "data"), faults],
                          env=child_env("mmap"), capture_output=True, text=True, timeout=120)
    assert done.returncode == -signal.SIGBUS, f"exit {done.returncode}\n{done.stdout}\n{done.stderr}"
    assert "Fatal Python error: Bus error" in done.stderr  # faulthandler had it after us
    assert "still alive" not in done.stdout


# argv: the set, the table cut short, what takes the module's SIGBUS handler's
# place after the open: "signal" (a Python handler: its C part only sets a flag
# and returns, so a read left to it faults again for ever) or "faulthandler"
# (enabled before the open, disabled after it: the default action is back).
REPLACED_CHILD = r"""
import faulthandler, glob, os, shutil, signal, sys, tempfile, time
# One core: a scan reads on one thread, no further ahead than the stream's
# buffer, so a stream paused after its first row still has reads to make.
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import halvex

source, table, replaced_by = sys.argv[1:4]
keyspace = os.path.basename(source)
schema = os.path.join(source, "schema.cql")
scan = f"SELECT * FROM {keyspace}.{table}"
caught = []


def fresh_copy():
    root = tempfile.mkdtemp()
    shutil.copytree(os.path.join(source, "data"), os.path.join(root, "data"))
    return os.path.join(root, "data")


with halvex.open(fresh_copy(), schema=schema) as db:
    last = [r.to_dict() for r in db.execute(scan)][-1]["pk"]  # the last partition in token order: past the cut
point = f"{scan} WHERE pk = " + (f"'{last}'" if isinstance(last, str) else str(last))


def paused_stream(db):
    rows = db.execute_streaming(scan, config=halvex.StreamingConfig(buffer_size=4))
    first = next(rows).to_dict()
    time.sleep(0.1)  # the task fills the buffer and waits
    return lambda: [first] + [r.to_dict() for r in rows]


# Each makes the read to be done after the cut (a stream may start before).
reads = {
    "point": lambda db: lambda: db.execute(point).rows,
    "scan": lambda db: lambda: db.execute(scan).rows,
    "count": lambda db: lambda: db.execute(f"SELECT COUNT(*) FROM {keyspace}.{table}").rows,
    "stream": lambda db: lambda: [r.to_dict() for r in db.execute_streaming(scan)],
    "export": lambda db: lambda: db.export_parquet(scan, os.path.join(tempfile.mkdtemp(), "out.parquet")),
    "paused stream": paused_stream,
}
for name, make_read in reads.items():
    data = fresh_copy()
    if replaced_by == "faulthandler":
        signal.signal(signal.SIGBUS, signal.SIG_DFL)
        faulthandler.enable()
    with halvex.open(data, schema=schema) as db:
        assert len(db.execute(f"{scan} LIMIT 3").rows) == 3
        read = make_read(db)
        if replaced_by == "signal":
            signal.signal(signal.SIGBUS, lambda signum, frame: caught.append(signum))
        else:
            faulthandler.disable()
        (target,) = glob.glob(os.path.join(data, keyspace, f"{table}-*", "*-Data.db"))
        os.truncate(target, os.path.getsize(target) // 2)
        try:
            read()
        except OSError as e:
            assert target in str(e), (name, str(e))
        else:
            raise AssertionError(f"{name}: a read of {target} cut short did not fail")
    print(name, "failed naming the file", flush=True)
if replaced_by == "signal":
    os.kill(os.getpid(), signal.SIGBUS)  # no read of a map: the Python handler has it
    assert caught == [signal.SIGBUS], caught
    print("a sent SIGBUS reached the Python handler")
"""


@pytest.mark.parametrize("replaced_by", ["signal", "faulthandler"])
def test_a_handler_installed_after_the_open_leaves_mapped_reads_covered(replaced_by):
    done = subprocess.run([sys.executable, "-c", REPLACED_CHILD, str(GENERATED / "set5_sizes"), "many", replaced_by],
                          env=child_env("mmap"), capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stdout}\n{done.stderr}"
    reads = ("point", "scan", "count", "stream", "export", "paused stream")
    assert done.stdout.split("\n")[:6] == [f"{read} failed naming the file" for read in reads]
    if replaced_by == "signal":
        assert "a sent SIGBUS reached the Python handler" in done.stdout


# argv: the set, the table, its primary key columns ("pk" or "pk,ck"), the
# sizes to cut Data.db to, each inside the page its last bytes lie in. Prints,
# per cut, how the reads of each row by its primary key failed ("ok" rows left
# out): the file's bytes after the cut, in the page the map still has, read as
# zeros with no fault.
CUT_IN_PAGE_CHILD = r"""
import glob, json, os, shutil, sys, tempfile
import halvex

source, table, key_columns, cuts = sys.argv[1], sys.argv[2], sys.argv[3].split(","), sys.argv[4].split(",")
keyspace = os.path.basename(source)
schema = os.path.join(source, "schema.cql")
scan = f"SELECT * FROM {keyspace}.{table}"


def fresh_copy():
    root = tempfile.mkdtemp()
    shutil.copytree(os.path.join(source, "data"), os.path.join(root, "data"))
    return os.path.join(root, "data")


def literal(value):
    return f"'{value}'" if isinstance(value, str) else str(value)


with halvex.open(fresh_copy(), schema=schema) as db:
    rows = [r.to_dict() for r in db.execute(scan)]
answers = {}
for row in rows:
    answers.setdefault(" AND ".join(f"{c} = {literal(row[c])}" for c in key_columns), []).append(row)
for cut in cuts:
    data = fresh_copy()
    with halvex.open(data, schema=schema) as db:
        assert [r.to_dict() for r in db.execute(scan)] == rows  # every page mapped, every checksum checked once
        (target,) = glob.glob(os.path.join(data, keyspace, f"{table}-*", "*-Data.db"))
        os.truncate(target, int(cut))
        failed = {}
        for key, answer in answers.items():
            try:
                got = [r.to_dict() for r in db.execute(f"{scan} WHERE {key}")]
            except (halvex.HalvexError, OSError) as e:
                assert target in str(e), (cut, key, str(e))
                failed[key] = f"{type(e).__name__}: {str(e).replace(target, '<file>')}"
            else:
                assert got == answer, (cut, key, got)
    print(json.dumps([cut, failed]), flush=True)
"""


def reads_after_cuts_in_page(source, table, key_columns, cuts):
    done = subprocess.run([sys.executable, "-c", CUT_IN_PAGE_CHILD, str(GENERATED / source), table, key_columns,
                           ",".join(str(c) for c in cuts)],
                          env=child_env("mmap"), capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stdout}\n{done.stderr}"
    return {int(cut): failed for cut, failed in map(json.loads, done.stdout.splitlines())}


def test_a_compressed_data_db_cut_inside_a_mapped_page_fails_its_checksum():
    # 275336 bytes: the last chunk (34, from 0x42d40) and the cut both lie in
    # pages the file still has in part.
    (failed,) = reads_after_cuts_in_page("set5_sizes", "many", "pk", [275316]).values()
    assert failed, "no read of the zeros failed"
    for key, error in failed.items():
        assert error.startswith("HalvexError: Data corruption: chunk 34 at offset 0x42d40 of <file> failed "
                                "verification: Invalid format: CRC32 mismatch for chunk 34"), (key, error)


def test_an_uncompressed_data_db_cut_inside_a_mapped_page_never_answers_from_the_zeros():
    # 31619 bytes, one CRC.db chunk, checked by the first read and not again.
    # The zeros after these cuts decode as rows (flags 0, clustering 0, size 0)
    # up to the end of the data, which a slice of the last partition met
    # without its end and took for it.
    failed = reads_after_cuts_in_page("set4_compression", "c_none", "pk,ck", [30665, 30770, 30834])
    for cut, errors in failed.items():
        assert "pk = 3 AND ck = 39" in errors, (cut, errors)
        for key, error in errors.items():
            assert error.startswith("HalvexError: Data corruption: <file>: "), (cut, key, error)

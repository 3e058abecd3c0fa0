"""An export stopped part-way leaves nothing behind.

- Ctrl-C (a real SIGINT to a child process, sent while the export's temporary file is there) stops the export
  between row groups: KeyboardInterrupt, the temporary removed, the previous file kept. A SIGINT handler of the
  program's own is not run inside the call: the export completes and the handler runs once, when it returns.
- Ctrl-C after the export's last row group, while its file is completed (a SIGINT raised at the file's sync, through
  the test module's seam), is looked for once more before the file takes the target's name: it undoes the export.
- A killed export's temporary file (.tmp-<pid>-<n>-<name> beside the target) is removed by the next export to that
  target, once no running process can be writing it; temporaries of other targets, other names, and that of a
  running export of another process are left alone.

Each test holds the child still (SIGSTOP) once its temporary file is there, and sees that it is still there: the
export is then under way and cannot end before the signal the test sends, however late this process runs. An
export that ended before it could be held (this process held up for all of it) is started again."""

import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pyarrow.parquet as pq
import pytest

import halvex

ROOT = Path(__file__).resolve().parents[1] / "data" / "cassandra-generated" / "oa" / "set5_sizes"
QUERY = "SELECT * FROM set5_sizes.many"
ROWS = 20000
# With a row group for each row the export of the 20,000 rows takes seconds: long enough to be stopped part-way.
SLOW = 1

CHILD = r"""
import json, signal, sys, halvex
data, schema, target, row_group_size, handler = sys.argv[1:6]
handled = []
if handler == "own":
    signal.signal(signal.SIGINT, lambda *args: handled.append(1))
db = halvex.open(data, schema=schema)
try:
    out = {"returned": db.export_parquet("SELECT * FROM set5_sizes.many", target, row_group_size=int(row_group_size))}
except KeyboardInterrupt:
    out = {"raised": "KeyboardInterrupt"}
out["handled"] = len(handled)
print(json.dumps(out), flush=True)
"""

# Long enough for any export here; reaching it fails the test rather than hanging it.
PATIENCE_SECONDS = 120
# Exports started before one is held part-way; more are needed only when this process is held up for a whole one.
TRIES = 10


def temporaries(directory):
    return sorted(n for n in os.listdir(directory) if n.startswith(".tmp-"))


def start_export(target, row_group_size, handler="python"):
    return subprocess.Popen(
        [sys.executable, "-c", CHILD, str(ROOT / "data"), str(ROOT / "schema.cql"), str(target), str(row_group_size),
         handler], stdout=subprocess.PIPE, text=True)


def held_under_way(child, directory):
    """Stops `child` (SIGSTOP) while its export is under way; returns the name of the export's temporary file, or
    None when the export ended first (the child then goes on to its end)."""
    give_up = time.monotonic() + PATIENCE_SECONDS
    while not temporaries(directory):
        if child.poll() is not None:
            return None
        assert time.monotonic() < give_up, "no export began"
        time.sleep(0.001)
    child.send_signal(signal.SIGSTOP)
    if child.returncode is not None:  # it ended, and was waited for, before the signal
        return None
    _, status = os.waitpid(child.pid, os.WUNTRACED)
    if not os.WIFSTOPPED(status):
        child.returncode = os.waitstatus_to_exitcode(status)
        return None
    # Stopped, the export can neither end nor go on: its temporary file, if still there, is that of a call under way.
    left = temporaries(directory)
    if not left:
        child.send_signal(signal.SIGCONT)
        return None
    return left[0]


def export_held_part_way(target, row_group_size, handler="python"):
    """A child exporting to `target` (whose previous content is b"previous"), held still part-way by SIGSTOP, and
    the name of its temporary file."""
    for _ in range(TRIES):
        target.write_bytes(b"previous")
        child = start_export(target, row_group_size, handler)
        left = held_under_way(child, target.parent)
        if left is not None:
            return child, left
        assert outcome(child)["returned"] == ROWS
    pytest.fail(f"none of {TRIES} exports could be held part-way")


def outcome(child):
    out, _ = child.communicate(timeout=PATIENCE_SECONDS)
    return json.loads(out)


@pytest.fixture
def db():
    with halvex.open(str(ROOT / "data"), schema=str(ROOT / "schema.cql")) as opened:
        yield opened


# ------------------------------------------------------------------ Ctrl-C


def test_ctrl_c_stops_an_export_and_keeps_the_previous_file(tmp_path):
    target = tmp_path / "out.parquet"
    for _ in range(TRIES):
        child, _ = export_held_part_way(target, SLOW)
        child.send_signal(signal.SIGINT)
        child.send_signal(signal.SIGCONT)
        out, _ = child.communicate(timeout=PATIENCE_SECONDS)
        if target.read_bytes() == b"previous":
            break
        # Held only past its last stopping point: the export went on to take the target's place, whole.
        assert pq.read_metadata(target).num_rows == ROWS
    assert json.loads(out) == {"raised": "KeyboardInterrupt", "handled": 0}
    assert child.returncode == 0
    assert target.read_bytes() == b"previous"
    assert os.listdir(tmp_path) == ["out.parquet"]


def test_a_sigint_handler_of_the_programs_own_runs_once_the_export_returns(tmp_path):
    target = tmp_path / "out.parquet"
    child, _ = export_held_part_way(target, 10, handler="own")
    child.send_signal(signal.SIGINT)
    child.send_signal(signal.SIGCONT)
    assert outcome(child) == {"returned": ROWS, "handled": 1}
    assert pq.read_metadata(target).num_rows == ROWS
    assert os.listdir(tmp_path) == ["out.parquet"]


def test_ctrl_c_while_the_file_is_completed_keeps_the_previous_file(db, tmp_path, testing):
    target = tmp_path / "out.parquet"
    target.write_bytes(b"previous")
    with pytest.raises(KeyboardInterrupt):
        testing.export_parquet_with_sigint_at_sync(db, QUERY, str(target), "out.parquet")
    assert target.read_bytes() == b"previous"
    assert os.listdir(tmp_path) == ["out.parquet"]


# ------------------------------------------------------------ killed exports


def test_the_next_export_removes_what_a_killed_export_left_and_nothing_else(db, tmp_path):
    target = tmp_path / "out.parquet"
    child, left = export_held_part_way(target, SLOW)
    child.send_signal(signal.SIGKILL)
    assert child.wait() == -signal.SIGKILL
    assert left == f".tmp-{child.pid}-0-out.parquet"
    assert temporaries(tmp_path) == [left]
    dead = child.pid

    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / "kept").write_bytes(b"kept")
    (tmp_path / f".tmp-{dead}-1-out.parquet").mkdir()  # not a file
    (tmp_path / f".tmp-{dead}-2-out.parquet").symlink_to(elsewhere / "kept")  # not a file
    sleeper = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(3600)"])
    try:
        removed = {
            # A file of this very process that no export of it is writing: a process of this id before it.
            f".tmp-{os.getpid()}-99-out.parquet",
            # A running process's id, the process started after the file was last written to: another before it.
            f".tmp-{sleeper.pid}-1-out.parquet",
        }
        kept = {
            f".tmp-{dead}-0-other.parquet",  # another target's
            f".tmp-{dead}-x-out.parquet",  # not of the pattern
            f".tmp-+{dead}-3-out.parquet",
            f".tmp-{dead}-4-out.parquet.partial",
            f"tmp-{dead}-5-out.parquet",
            f".tmp-{sleeper.pid}-0-out.parquet",  # a running process that may be writing it
        }
        for name in removed | kept:
            (tmp_path / name).write_bytes(b"partial")
        an_hour_ago = time.time() - 3600
        os.utime(tmp_path / f".tmp-{sleeper.pid}-1-out.parquet", (an_hour_ago, an_hour_ago))

        assert db.export_parquet(QUERY + " LIMIT 5", str(target)) == 5
        assert pq.read_metadata(target).num_rows == 5
        assert set(os.listdir(tmp_path)) == kept | {"out.parquet", "elsewhere", f".tmp-{dead}-1-out.parquet",
                                                   f".tmp-{dead}-2-out.parquet"}
        assert (elsewhere / "kept").read_bytes() == b"kept"
    finally:
        sleeper.kill()
        sleeper.wait()


def test_an_export_leaves_the_temporary_of_a_running_export_to_the_same_target(db, tmp_path):
    # Another process's export, held still part-way (its temporary open and locked) while this one runs.
    target = tmp_path / "out.parquet"
    child, theirs = export_held_part_way(target, 10)
    try:
        assert db.export_parquet(QUERY + " LIMIT 5", str(target)) == 5
        assert temporaries(tmp_path) == [theirs]
    finally:
        child.send_signal(signal.SIGCONT)
    assert outcome(child) == {"returned": ROWS, "handled": 0}
    assert pq.read_metadata(target).num_rows == ROWS
    assert os.listdir(tmp_path) == ["out.parquet"]

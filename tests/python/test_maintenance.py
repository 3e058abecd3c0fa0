"""Database.maintenance_step and MaintenanceReport: the budget argument,
the report's fields and repr, and flushed generations merged step by step
into one that a reader sees with every row."""

import re
import warnings
from pathlib import Path

import pytest

import halvex

READ_ONLY = "Database is read-only. Open with writable=True and write_dir=<path> to enable write operations."
ROOT = Path(__file__).resolve().parents[2]
READ_DATA = str(ROOT / "tests" / "data" / "cassandra-generated" / "oa" / "set2_collections" / "data")

SCHEMA_CQL = """
CREATE KEYSPACE ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};
CREATE TABLE ks.t (pk int, ck int, v text, PRIMARY KEY (pk, ck));
"""

EMPTY_REPR = re.compile(r"MaintenanceReport\(time_spent_ms=\d+\.\d, rows_merged=0, pending=false\)")


@pytest.fixture
def schema(tmp_path):
    path = tmp_path / "schema.cql"
    path.write_text(SCHEMA_CQL)
    return str(path)


@pytest.fixture
def write_dir(tmp_path):
    return tmp_path / "w"


def open_writable(write_dir, schema, **kwargs):
    return halvex.open(str(write_dir / "data"), schema=schema, writable=True, write_dir=str(write_dir), **kwargs)


def flush_generations(db, count, rows_per=5):
    for g in range(count):
        for i in range(rows_per):
            db.execute(f"INSERT INTO ks.t (pk, ck, v) VALUES ({i}, {g}, 'g{g}')")
        assert db.flush_run().endswith("-big-Data.db")


def test_budget_argument(write_dir, schema):
    with open_writable(write_dir, schema) as db:
        for report in (db.maintenance_step(0), db.maintenance_step(budget_ms=0), db.maintenance_step(True)):
            assert isinstance(report, halvex.MaintenanceReport)
            assert EMPTY_REPR.fullmatch(repr(report)), repr(report)
        for negative in (-1, -2**70):
            with pytest.raises(ValueError, match=r"^budget_ms must not be negative$"):
                db.maintenance_step(negative)
        with pytest.raises(OverflowError):
            db.maintenance_step(2**64)
        assert db.maintenance_step(2**64 - 1).completed_merges == []
        for wrong in (1.5, "10", None):
            with pytest.raises(TypeError, match=r"^argument 'budget_ms': "):
                db.maintenance_step(wrong)
        with pytest.raises(TypeError):
            db.maintenance_step()
    # Argument errors come before the closed check.
    with pytest.raises(TypeError, match=r"^argument 'budget_ms': "):
        db.maintenance_step(1.5)
    with pytest.raises(RuntimeError, match="^Database is closed$"):
        db.maintenance_step(0)


def test_read_only_handle_refuses():
    with halvex.open(READ_DATA) as db:
        with pytest.raises(RuntimeError) as err:
            db.maintenance_step(0)
        assert str(err.value) == READ_ONLY


def test_report_class_is_immutable_and_not_constructible(write_dir, schema):
    with pytest.raises(TypeError, match="No constructor defined for MaintenanceReport"):
        halvex.MaintenanceReport()
    with open_writable(write_dir, schema) as db:
        report = db.maintenance_step(0)
    fields = ["time_spent_ms", "rows_merged", "bytes_written", "completed_merges", "pending_compaction",
              "merged_inputs"]
    for name in fields:
        with pytest.raises(AttributeError):
            setattr(report, name, 1)
    d = report.to_dict()
    assert list(d) == fields
    assert isinstance(d["time_spent_ms"], float) and d["rows_merged"] == 0 and d["bytes_written"] == 0
    assert d["completed_merges"] == [] and d["pending_compaction"] is False and d["merged_inputs"] == []
    assert halvex.MaintenanceReport.__doc__.startswith("Result returned by `Database.maintenance_step(budget_ms)`.")
    assert halvex.Database.maintenance_step.__text_signature__ == "($self, budget_ms)"


def test_without_automatic_compaction_steps_do_nothing(write_dir, schema):
    config = halvex.memory_optimized()
    config["storage"]["compaction"]["auto_compaction"] = False
    with open_writable(write_dir, schema, config=config) as db:
        flush_generations(db, 5)
        for _ in range(3):
            report = db.maintenance_step(0)
            assert report.completed_merges == [] and report.pending_compaction is False
            assert report.rows_merged == 0 and report.bytes_written == 0
    assert len(list((write_dir / "data" / "ks" / "t").glob("*-Data.db"))) == 5


def test_small_budget_steps_merge_four_generations(write_dir, schema):
    with open_writable(write_dir, schema) as db:
        flush_generations(db, 4)
        table_dir = write_dir / "data" / "ks" / "t"
        inputs = sorted(table_dir.glob("*-Data.db"))
        assert len(inputs) == 4
        reports = []
        for _ in range(20):
            reports.append(db.maintenance_step(0))
            if reports[-1].completed_merges:
                break
        done = reports[-1]
        # Budget 0: one partition a step, five partitions, then the step that
        # finds the merge exhausted publishes it.
        assert [r.pending_compaction for r in reports] == [True] * (len(reports) - 1) + [False]
        assert len(reports) == 6
        assert [r.merged_inputs for r in reports[:-1]] == [[]] * 5
        assert sorted(done.merged_inputs) == [str(p) for p in inputs]
        # Counted as Cassandra's compaction counts rows: each partition once, and its four rows.
        assert sum(r.rows_merged for r in reports) == 5 * (1 + 4)
        assert len(done.completed_merges) == 1
        merged = Path(done.completed_merges[0])
        assert merged.parent == table_dir and merged.name == "nb-5-big-Data.db"
        assert done.bytes_written > 0
        assert done.completed_merges is not done.completed_merges
        assert sorted(table_dir.glob("*-Data.db")) == [merged]
        assert not list((write_dir / "data").glob(".compaction-tmp-*"))
        # Flushes go on past the compaction's generation number.
        db.execute("INSERT INTO ks.t (pk, ck, v) VALUES (9, 9, 'late')")
        assert db.flush_run().endswith("nb-6-big-Data.db")
    with halvex.open(str(write_dir / "data"), schema=schema) as reader:
        rows = sorted((r["pk"], r["ck"], r["v"]) for r in reader.execute("SELECT pk, ck, v FROM ks.t").rows)
    assert rows == sorted([(i, g, f"g{g}") for i in range(5) for g in range(4)] + [(9, 9, "late")])


COMPACTION = ROOT / "tests" / "data" / "cassandra-generated" / "compaction"


@pytest.mark.parametrize("table", ["t-5d1e7a1c0b1f4c559a2e1f0000000001", "expired-5d1e7a1c0b1f4c559a2e1f0000000002"])
def test_a_merge_into_nothing_reports_the_merge_its_inputs_and_no_output(tmp_path, table):
    """Four generations Cassandra 4.1 wrote (compaction/purged) whose every row a merge at gc_grace_seconds 0
    purges, in the writer's table directory: one of rows, a static row and a TTL that runs out, then a partition,
    a range and a row deletion; one of rows whose TTLs all run out, every generation fully expired. Cassandra's own
    compaction of them writes nothing either, and counts the rows it merged (counts.json): the step reports that
    count, the four inputs it removed, and no generation; the table reads as before, empty."""
    name = table.split("-")[0]
    statements = (COMPACTION / "purged" / "schema.cql").read_text().split(";")
    keep = [s for s in statements if "KEYSPACE" in s or f"purged.{name} " in s]
    schema = tmp_path / "schema.cql"
    schema.write_text(";".join(keep) + ";")
    write_dir = tmp_path / "w"
    table_dir = write_dir / "data" / "purged" / name
    table_dir.mkdir(parents=True)
    for f in (COMPACTION / "purged" / "data" / "purged" / table).iterdir():
        (table_dir / f.name).write_bytes(f.read_bytes())
    inputs = sorted(str(p) for p in table_dir.glob("*-Data.db"))
    assert len(inputs) == 4
    theirs = COMPACTION / "nb" / "now_1735689600" / "gc_grace_0" / "purged" / table
    assert [p.name for p in theirs.iterdir()] == ["counts.json"], "Cassandra's compaction wrote a generation"
    counted = int(re.fullmatch(r'\{"source_cql_rows": (\d+)\}\n', (theirs / "counts.json").read_text())[1])
    with open_writable(write_dir, str(schema)) as db:
        assert db.execute(f"SELECT * FROM purged.{name}").rows == []
        report = db.maintenance_step(60_000)
        assert report.completed_merges == [] and report.bytes_written == 0 and report.pending_compaction is False
        assert sorted(report.merged_inputs) == inputs
        assert report.rows_merged == counted
        assert not list(table_dir.glob("*-Data.db")) and not list((write_dir / "data").glob(".compaction-*"))
        db.refresh()
        assert db.execute(f"SELECT * FROM purged.{name}").rows == []
        assert db.maintenance_step(60_000).merged_inputs == []


def test_a_retirement_that_cannot_be_recorded_fails_the_step_and_loses_nothing(write_dir, schema):
    """The merge is published, but its inputs' retirement record cannot take
    its name (a directory holds it): the step raises, naming the record,
    nothing is lost, no refresh warns, and a later step merges what stayed."""
    with open_writable(write_dir, schema) as db:
        flush_generations(db, 4)
        record = write_dir / "data" / ".compaction-retire-5"
        record.mkdir()
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(halvex.HalvexError, match=re.escape(str(record))):
                db.maintenance_step(60_000)
            db.refresh()
        assert (write_dir / "data" / "ks" / "t" / "nb-5-big-TOC.txt").exists()
        assert len(db.execute("SELECT * FROM ks.t").rows) == 20
        record.rmdir()
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            assert len(db.maintenance_step(60_000).completed_merges) == 1
            db.refresh()
        assert len(list((write_dir / "data" / "ks" / "t").glob("*-TOC.txt"))) == 1
        assert len(db.execute("SELECT * FROM ks.t").rows) == 20

"""A column dropped and added back with another type. Cassandra takes the ADD when the new type reads the dropped
one's cells (text as blob, ascii as text, ...) and reads every cell of the column with the table's type, the cells
written after the drop (which survive it) among them; it refuses every other re-add with its own message.

- The shared node-states folder's readd-type (a live node's snapshot of rb.t, b dropped as text and added back as
  blob, its cell 'future' written after the drop): the driver's answers (driver.json) through every door.
- Generations written under the table's first schema (b text, or a user type), then under the one that adds b back
  (as blob, or as the tuple of the user type's fields): the maintenance step merges them into a generation whose
  header declares b with the table's type, as Cassandra's compaction writes it.
- A re-add Cassandra refuses (b text dropped, added back as int): refused at open with Cassandra's message from a
  CQL schema, and, from a JSON schema (which records no dropped type), at the table's first use as any file of
  another type is."""

import json
import re

import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import halvex
from shared_fixtures import require_shared

DROP_AT = 2000
TYPE = "CREATE TYPE rb.addr (street text, zip int);\n"


def create(b_type):
    return TYPE + f"CREATE TABLE rb.t (k int PRIMARY KEY, a int, b {b_type});\n"


# b's type before its drop, the type a snapshot's schema.cql declares it with (Cassandra records a dropped user type
# as the tuple of its fields), the type it is added back with, its values before the drop, after it and after the
# re-add, and the rows the table answers: the value written before the drop is gone.
CASES = {
    "text as blob": ("text", "text", "blob", "'old'", "'future'", "0x01",
                     [(1, 1, None), (2, 2, b"future"), (3, 3, b"\x01")]),
    "a user type as the tuple of its fields": (
        "frozen<addr>", "frozen<tuple<text, int>>", "frozen<tuple<text, int>>", "{street: 'old', zip: 1}",
        "{street: 'future', zip: 2}", "('new', 3)", [(1, 1, None), (2, 2, ("future", 2)), (3, 3, ("new", 3))]),
}
ROWS = CASES["text as blob"][-1]


def write_generations(w, case):
    """rb.t's cells as the node-states snapshot holds them: three generations written before b was dropped and
    added back, the last after; returns the schema file that adds b back."""
    first, dropped_as, readded, old, future, new, _ = CASES[case]
    (w / "first.cql").write_text(create(first))
    readded_schema = w / "readded.cql"
    readded_schema.write_text(create(dropped_as) + f"ALTER TABLE rb.t DROP b USING TIMESTAMP {DROP_AT};\n"
                              f"ALTER TABLE rb.t ADD b {readded};\n")
    with halvex.open(str(w / "data"), schema=str(w / "first.cql"), writable=True, write_dir=str(w)) as db:
        for statement in (f"INSERT INTO rb.t (k, a, b) VALUES (1, 1, {old}) USING TIMESTAMP 1000",
                          f"UPDATE rb.t USING TIMESTAMP {DROP_AT + 1000} SET b = {future} WHERE k = 2",
                          "INSERT INTO rb.t (k, a) VALUES (2, 2) USING TIMESTAMP 1000"):
            db.execute(statement)
            db.flush_run()
    with halvex.open(str(w / "data"), schema=str(readded_schema), writable=True, write_dir=str(w)) as db:
        db.execute(f"INSERT INTO rb.t (k, a, b) VALUES (3, 3, {new}) USING TIMESTAMP {DROP_AT + 2000}")
        db.flush_run()
    return readded_schema


def rows(results):
    return sorted(tuple(row.values()) for row in results)


def json_schema(b_type):
    return json.dumps({"keyspace": "rb", "table": "t", "partition_keys": ["k"],
                       "columns": [{"name": "k", "type": "int"}, {"name": "a", "type": "int"},
                                   {"name": "b", "type": b_type}],
                       "dropped_columns": {"b": DROP_AT}})


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    w = tmp_path_factory.mktemp("readded")
    write_generations(w, "text as blob")
    return w


def test_the_drivers_answers_through_every_door(tmp_path):
    state = require_shared("node-states", "readd-type")
    driver = json.loads((state / "driver.json").read_text())
    with halvex.open(str(state / "data"), schema=str(state / "schema.cql")) as db:
        for query, answer in driver.items():
            want = sorted(answer)
            assert sorted([repr(v) for v in row.values()] for row in db.execute(query)) == want, query
            assert sorted([repr(v) for v in row.values()] for row in db.execute_streaming(query)) == want, query
        assert [r.to_dict() for r in db.execute("SELECT * FROM rb.t WHERE k = 2")] == [
            {"k": 2, "a": 2, "b": b"future"}]
        out = tmp_path / "t.parquet"
        assert db.export_parquet("SELECT k, a, b FROM rb.t", str(out)) == 3
        table = pq.read_table(out)
        assert table.schema.field("b").type == pa.binary()
        assert sorted(tuple(r.values()) for r in table.to_pylist()) == ROWS


@pytest.mark.parametrize("case", CASES)
def test_a_merge_writes_the_column_with_the_tables_type(case, tmp_path):
    schema = write_generations(tmp_path, case)
    want = CASES[case][-1]
    with halvex.open(str(tmp_path / "data"), schema=str(schema), writable=True, write_dir=str(tmp_path)) as db:
        assert rows(db.execute("SELECT * FROM rb.t")) == want
        assert db.maintenance_step(60000).completed_merges
        db.refresh()
        assert db.stats().storage_stats["sstable_count"] == 1
        assert rows(db.execute("SELECT * FROM rb.t")) == want
    # Read without a schema, the merged generation's header gives b its type, and the value before the drop is gone.
    with halvex.open(str(tmp_path / "data")) as db:
        assert rows(db.execute("SELECT * FROM rb.t")) == want


def test_a_json_schema_reads_a_readded_column_with_its_type(written, tmp_path):
    schema = tmp_path / "t.json"
    schema.write_text(json_schema("blob"))
    with halvex.open(str(written / "data"), schema=str(schema)) as db:
        assert rows(db.execute("SELECT * FROM rb.t")) == ROWS


def test_a_readd_cassandra_refuses_is_refused(written, tmp_path):
    state = require_shared("node-states", "readd-type")
    schema = tmp_path / "schema.cql"
    schema.write_text((state / "schema.cql").read_text().replace("ADD b blob", "ADD b int"))
    message = "Cannot add a column 'b' of type int, incompatible with previously dropped column 'b' of type text"
    with pytest.raises(halvex.SchemaError, match=re.escape(message)):
        halvex.open(str(state / "data"), schema=str(schema))
    # JSON records no dropped type: the files' own type is checked against the schema's.
    schema = tmp_path / "t.json"
    schema.write_text(json_schema("int"))
    with halvex.open(str(written / "data"), schema=str(schema)) as db:
        for door in (lambda: db.execute("SELECT * FROM rb.t"), lambda: list(db.execute_streaming("SELECT * FROM rb.t")),
                     lambda: db.export_parquet("SELECT * FROM rb.t", str(tmp_path / "t.parquet"))):
            with pytest.raises(halvex.SchemaError, match="column 'b' is (text|blob) in the file but int in the schema"):
                door()

"""Reads of a table that dropped columns, through the doors only the module
has: export_parquet and the streaming iterator give Cassandra's answers
(tests/data/cassandra-generated/dropped-columns/answers.jsonl, taken with
w and s dropped at 2000 and added again; gone/answers.jsonl, with s dropped
and not added again) on the rows as one generation and as three: no cell of
a dropped column written at or before the drop, no column dropped for good,
and no row that only such cells held. The drops come from a JSON schema's
"dropped_columns" or from the schema.cql Cassandra writes into a snapshot.

A schema that leaves out a column the files hold, and does not record it as
dropped, is refused by every door, as Cassandra refuses to read such files."""

import json
from pathlib import Path

import pyarrow.parquet as pq
import pytest

GENERATED = Path(__file__).resolve().parents[1] / "data" / "cassandra-generated"
FIXTURE = GENERATED / "dropped-columns"
# The time Cassandra answered at: a TTL it shows counts down from here.
REFERENCE_NOW = 1735689600
SCHEMA = {
    "keyspace": "ks",
    "table": "t",
    "columns": [{"name": "pk", "type": "text"}, {"name": "ck", "type": "int"}, {"name": "v", "type": "text"},
                {"name": "w", "type": "text"}, {"name": "s", "type": "set<int>"}],
    "partition_keys": ["pk"],
    "clustering_keys": [{"name": "ck", "type": "int"}],
    "dropped_columns": {"w": 2000, "s": 2000},
}


def answers(path):
    return [json.loads(line) for line in path.read_text().splitlines()]


# The schema that records the drops (None: the JSON schema above), and Cassandra's answers under it.
SCHEMAS = {
    "json": (None, answers(FIXTURE / "answers.jsonl")),
    "snapshot": (FIXTURE / "readded" / "schema.cql", answers(FIXTURE / "answers.jsonl")),
    "snapshot-gone": (FIXTURE / "gone" / "schema.cql", answers(FIXTURE / "gone" / "answers.jsonl")),
}
CASES = [(kind, answer) for kind, (_, given) in SCHEMAS.items() for answer in given]


def plain(values):
    """A row's values as Cassandra's JSON shows them (a set as its sorted elements)."""
    return [sorted(v) if isinstance(v, (set, frozenset, list)) else v for v in values]


@pytest.fixture(params=["one", "three"])
def layout(request):
    return request.param


@pytest.mark.parametrize("kind,answer", CASES, ids=[f"{kind}: {a['query']}" for kind, a in CASES])
def test_exported_and_streamed_as_cassandra_answers(halvex, testing, layout, kind, answer, tmp_path):
    schema = SCHEMAS[kind][0]
    if schema is None:
        schema = tmp_path / "t.json"
        schema.write_text(json.dumps(SCHEMA))
    db = testing.open_at(str(FIXTURE / layout / "data"), REFERENCE_NOW, str(schema))
    if "error" in answer:  # a column dropped for good is no column to select, as Cassandra says
        for door in (lambda: db.export_parquet(answer["query"], str(tmp_path / "rows.parquet")),
                     lambda: list(db.execute_streaming(answer["query"]))):
            with pytest.raises(halvex.QueryError, match="Undefined column name s in table ks.t"):
                door()
        return
    expected = [plain(row[c] for c in answer["columns"]) for row in answer["rows"]]
    out = tmp_path / "rows.parquet"
    assert db.export_parquet(answer["query"], str(out)) == len(expected)
    exported = pq.read_table(out)
    assert [plain(row.values()) for row in exported.to_pylist()] == expected
    if answer["query"].startswith("SELECT *"):
        assert exported.column_names == answer["columns"]
    assert [plain(row.to_dict().values()) for row in db.execute_streaming(answer["query"])] == expected


def test_a_schema_that_leaves_out_a_column_of_the_files_is_refused_by_every_door(halvex, tmp_path):
    """set1_types.scalars holds c_ascii and more; a schema of pk and c_int alone is not the table's."""
    schema = tmp_path / "narrow.cql"
    schema.write_text("CREATE TABLE set1_types.scalars (pk int PRIMARY KEY, c_int int);")
    query = "SELECT * FROM set1_types.scalars"
    doors = {
        "execute": lambda db: db.execute(query),
        "stream": lambda db: list(db.execute_streaming(query)),
        "export": lambda db: db.export_parquet(query, str(tmp_path / "rows.parquet")),
        "point read": lambda db: db.execute("SELECT c_int FROM set1_types.scalars WHERE pk = 1"),
    }
    with halvex.open(GENERATED / "oa" / "set1_types" / "data", schema=schema) as db:
        for name, door in doors.items():
            with pytest.raises(halvex.SchemaError) as refused:
                door(db)
            message = str(refused.value)
            assert "column 'c_ascii' is ascii in the file but (none) in the schema" in message, name
            assert "-Data.db" in message, name
    assert not (tmp_path / "rows.parquet").exists()

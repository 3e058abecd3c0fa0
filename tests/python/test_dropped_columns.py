"""Reads of a table that dropped columns, through the doors only the module
has: export_parquet and the streaming iterator give Cassandra's answers
(tests/data/cassandra-generated/dropped-columns/answers.jsonl, taken with
w and s dropped at 2000) on the rows as one generation and as three: no
cell of a dropped column written at or before the drop, and no row that
only such cells held."""

import json
from pathlib import Path

import pyarrow.parquet as pq
import pytest

FIXTURE = Path(__file__).resolve().parents[1] / "data" / "cassandra-generated" / "dropped-columns"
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
ANSWERS = [json.loads(line) for line in (FIXTURE / "answers.jsonl").read_text().splitlines()]


def plain(values):
    """A row's values as Cassandra's JSON shows them (a set as its sorted elements)."""
    return [sorted(v) if isinstance(v, (set, frozenset, list)) else v for v in values]


@pytest.fixture(params=["one", "three"])
def db(request, testing, tmp_path):
    schema = tmp_path / "t.json"
    schema.write_text(json.dumps(SCHEMA))
    return testing.open_at(str(FIXTURE / request.param / "data"), REFERENCE_NOW, str(schema))


@pytest.mark.parametrize("answer", ANSWERS, ids=[a["query"] for a in ANSWERS])
def test_exported_and_streamed_as_cassandra_answers(db, answer, tmp_path):
    expected = [plain(row[c] for c in answer["columns"]) for row in answer["rows"]]
    out = tmp_path / "rows.parquet"
    assert db.export_parquet(answer["query"], str(out)) == len(expected)
    assert [plain(row.values()) for row in pq.read_table(out).to_pylist()] == expected
    assert [plain(row.to_dict().values()) for row in db.execute_streaming(answer["query"])] == expected

"""Filters, ORDER BY, IN lists and MIN/MAX on values whose order is their type's, not their kind's, against
Cassandra's answers: tests/data/cassandra-generated/typed-order holds a schema, the writes, the SELECTs and
Cassandra 5.0's answers to them (tools/cassandra-fixtures/typed-order.sh). The rows are written through our own
write path, then read back; each answer must equal Cassandra's, rows in Cassandra's order.

The timeuuids there share a time and differ in the sign of their low bytes, where Cassandra's TimeUUIDType
(signed) and UUIDType (unsigned) disagree, alone and inside tuples, lists, maps and a user type."""

import json
import uuid
from pathlib import Path

import pytest

NOW = 1717200000  # the writes' moment, as the fixture tool pins it
CORPUS = Path(__file__).resolve().parents[1] / "data" / "cassandra-generated" / "typed-order"


def statements(name):
    text = "\n".join(l for l in (CORPUS / name).read_text(encoding="utf-8").splitlines() if not l.startswith("--"))
    return [s.strip() for s in text.split(";") if s.strip()]


def as_cassandra_json(v):
    """Our value as Cassandra's JSON answer writes it, for the types of the corpus' selections."""
    if isinstance(v, uuid.UUID):
        return str(v)
    if isinstance(v, (tuple, list)):
        return [as_cassandra_json(x) for x in v]
    if isinstance(v, dict):
        return {str(as_cassandra_json(k)): as_cassandra_json(x) for k, x in v.items()}
    return v


@pytest.fixture(scope="module")
def db(tmp_path_factory, testing):
    """The corpus written by our write path, a write directory per table (a writable database takes one), the
    tables then gathered into one data directory."""
    root = tmp_path_factory.mktemp("typed-order")
    schema = statements("schema.cql")
    tables = {s.split()[2].split(".")[1]: s for s in schema if s.upper().startswith("CREATE TABLE")}
    common = [s for s in schema if not s.upper().startswith("CREATE TABLE")]
    writes = statements("statements.cql")
    data = root / "data" / "typed_order"
    data.mkdir(parents=True)
    for table, create in tables.items():
        sch = root / f"{table}.cql"
        sch.write_text(";\n".join(common + [create]) + ";\n", encoding="utf-8")
        wd = root / "w" / table
        writer = testing.open_writable_at(str(wd), NOW, str(sch))
        for s in writes:
            if s.split()[2] == f"typed_order.{table}":
                writer.execute(s)
        writer.close()
        for d in (wd / "data" / "typed_order").iterdir():
            d.rename(data / d.name)
    return testing.open_at(str(root / "data"), NOW, str(CORPUS / "schema.cql"))


ANSWERS = [json.loads(l) for l in (CORPUS / "answers.jsonl").read_text(encoding="utf-8").splitlines() if l]


def test_every_query_has_cassandras_answer():
    assert [a["query"] for a in ANSWERS] == [" ".join(q.split()) for q in statements("queries.cql")]


@pytest.mark.parametrize("answer", ANSWERS, ids=[a["query"][:90] for a in ANSWERS])
def test_answers_as_cassandra(db, answer):
    assert "error" not in answer, answer
    ours = [[as_cassandra_json(v) for v in row.values()] for row in db.execute(answer["query"])]
    expected = [[row[c] for c in answer["columns"]] for row in answer["rows"]]
    assert ours == expected

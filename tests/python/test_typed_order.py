"""Filters, ORDER BY, IN lists and MIN/MAX on values whose order is their type's, not their kind's, against
Cassandra's answers: tests/data/cassandra-generated/typed-order holds a schema, the writes, the SELECTs and
Cassandra 5.0's answers to them (tools/cassandra-fixtures/typed-order.sh). The rows are written through our own
write path, then read back; each answer must equal Cassandra's, rows in Cassandra's order.

The timeuuids there share a time and differ in the sign of their low bytes, where Cassandra's TimeUUIDType
(signed) and UUIDType (unsigned) disagree, alone and inside tuples, lists, maps and a user type. Varints and
decimals are written with integer literals wider than 64 bits and with float literals, whose digits and scale a
decimal keeps as written; a statement Cassandra refused must be refused here with Cassandra's message."""

import json
import re
import uuid
from decimal import Decimal
from pathlib import Path

import pytest

NOW = 1717200000  # the writes' moment, as the fixture tool pins it
CORPUS = Path(__file__).resolve().parents[1] / "data" / "cassandra-generated" / "typed-order"


def statements(name):
    text = "\n".join(l for l in (CORPUS / name).read_text(encoding="utf-8").splitlines() if not l.startswith("--"))
    return [s.strip() for s in text.split(";") if s.strip()]


def exact(v):
    """A decimal with its scale (1.0 is not 1), an integral one of scale 0 as the integer JSON writes."""
    if isinstance(v, Decimal):
        return int(v) if v.as_tuple().exponent == 0 else ("decimal", v.as_tuple())
    return v


def as_cassandra_json(v):
    """Our value as Cassandra's JSON answer writes it, for the types of the corpus' selections."""
    if isinstance(v, Decimal):
        return exact(v)
    if isinstance(v, uuid.UUID):
        return str(v)
    if isinstance(v, (tuple, list)):
        return [as_cassandra_json(x) for x in v]
    if isinstance(v, dict):
        return {str(as_cassandra_json(k)): as_cassandra_json(x) for k, x in v.items()}
    return v


def writable(testing, root, table):
    """A writable database of one table (a writable database takes one) in ROOT/w/TABLE."""
    schema = statements("schema.cql")
    create = next(s for s in schema if s.upper().startswith(f"CREATE TABLE TYPED_ORDER.{table.upper()} "))
    common = [s for s in schema if not s.upper().startswith("CREATE TABLE")]
    sch = root / f"{table}.cql"
    sch.write_text(";\n".join(common + [create]) + ";\n", encoding="utf-8")
    return testing.open_writable_at(str(root / "w" / table), NOW, str(sch))


@pytest.fixture(scope="module")
def db(tmp_path_factory, testing):
    """The corpus written by our write path, a write directory per table, the tables then gathered into one data
    directory."""
    root = tmp_path_factory.mktemp("typed-order")
    tables = [s.split()[2].split(".")[1] for s in statements("schema.cql") if s.upper().startswith("CREATE TABLE")]
    writes = list(zip(statements("statements.cql"), RESULTS))
    data = root / "data" / "typed_order"
    data.mkdir(parents=True)
    for table in tables:
        writer = writable(testing, root, table)
        for s, result in writes:
            if written_table(s) == table and "error" not in result:
                writer.execute(s)
        writer.close()
        for d in (root / "w" / table / "data" / "typed_order").iterdir():
            d.rename(data / d.name)
    return testing.open_at(str(root / "data"), NOW, str(CORPUS / "schema.cql"))


def written_table(statement):
    return re.match(r"(?:INSERT INTO|UPDATE)\s+typed_order\.(\w+)", statement).group(1)


def json_lines(name):
    # Decimals as written, so that their scale takes part in the comparison.
    return [json.loads(l, parse_float=Decimal) for l in (CORPUS / name).read_text(encoding="utf-8").splitlines() if l]


ANSWERS = json_lines("answers.jsonl")
RESULTS = json_lines("results.jsonl")
REFUSED = [(s, r["error"]) for s, r in zip(statements("statements.cql"), RESULTS) if "error" in r]


def cassandra_message(error):
    """A refusal's message without the kind before it (Cassandra's exception class, our error kind)."""
    return error.split(": ", 1)[1]


def test_every_statement_has_cassandras_outcome():
    assert [r["statement"].rstrip(";") for r in RESULTS] == statements("statements.cql")


@pytest.mark.parametrize("statement,error", REFUSED, ids=[s[:90] for s, _ in REFUSED])
def test_refused_as_cassandra(tmp_path, testing, statement, error):
    writer = writable(testing, tmp_path, written_table(statement))
    try:
        with pytest.raises(ValueError) as refused:
            writer.execute(statement)
    finally:
        writer.close()
    assert cassandra_message(str(refused.value)) == cassandra_message(error)


def test_every_query_has_cassandras_answer():
    assert [a["query"] for a in ANSWERS] == [" ".join(q.split()) for q in statements("queries.cql")]


@pytest.mark.parametrize("answer", ANSWERS, ids=[a["query"][:90] for a in ANSWERS])
def test_answers_as_cassandra(db, answer):
    if "error" in answer:
        with pytest.raises(Exception) as refused:
            db.execute(answer["query"])
        assert cassandra_message(str(refused.value)) == cassandra_message(answer["error"])
        return
    ours = [[as_cassandra_json(v) for v in row.values()] for row in db.execute(answer["query"])]
    expected = [[exact(row[c]) for c in answer["columns"]] for row in answer["rows"]]
    assert ours == expected

"""Filters, ORDER BY, IN lists and MIN/MAX on values whose order is their type's, not their kind's, against
Cassandra's answers: tests/data/cassandra-generated/typed-order holds a schema, the writes, the SELECTs and
Cassandra's answers to them (tools/cassandra-fixtures/typed-order.sh). The rows are written through our own
write path, then read back; each answer must equal Cassandra 5.0's, rows in Cassandra's order. The same rows as
Cassandra wrote them are kept too, in oa/ and da/ (5.0, big and bti) and nb/ (4.1); every query is answered on each
as the Cassandra line that wrote it answers it there.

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
REFERENCE_NOW = 1735689600  # the moment the query command answers at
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
FORMATS = ("oa", "da", "nb")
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


def assert_answers_as(db, answer):
    if "error" in answer:
        with pytest.raises(Exception) as refused:
            db.execute(answer["query"])
        assert cassandra_message(str(refused.value)) == cassandra_message(answer["error"])
        return
    ours = [[as_cassandra_json(v) for v in row.values()] for row in db.execute(answer["query"])]
    expected = [[exact(row[c]) for c in answer["columns"]] for row in answer["rows"]]
    assert ours == expected


@pytest.mark.parametrize("answer", ANSWERS, ids=[a["query"][:90] for a in ANSWERS])
def test_answers_as_cassandra(db, answer):
    assert_answers_as(db, answer)


@pytest.fixture(scope="module")
def cassandra_written(testing):
    """Each set of the rows as Cassandra wrote them, by format."""
    return {f: testing.open_at(str(CORPUS / f / "data"), REFERENCE_NOW, str(CORPUS / "schema.cql")) for f in FORMATS}


def cassandra_answers(fmt):
    """Per query: the answer of the Cassandra line that wrote FMT, and Cassandra 5.0's answer on the same files.
    Where the two lines answer the same bytes differently (4.1 gives MIN and MAX of a tuple as the bytes of the
    least and greatest serialised value), our answer is 5.0's; everywhere else it is both."""
    own = json_lines(f"{fmt}/answers.jsonl")
    c50 = json_lines("nb/answers-c50.jsonl") if fmt == "nb" else own
    return [(fmt, a, b) for a, b in zip(own, c50)]


WRITTEN = [case for fmt in FORMATS for case in cassandra_answers(fmt)]


def test_every_set_has_cassandras_answers():
    for fmt in FORMATS:
        answers = cassandra_answers(fmt)
        assert [a["query"] for _, a, _ in answers] == [a["query"] for a in ANSWERS]
        assert [b["query"] for _, _, b in answers] == [a["query"] for a in ANSWERS]
    # 5.0 answers alike on every set, and as on the rows our writer writes.
    assert json_lines("da/answers.jsonl") == ANSWERS
    assert json_lines("oa/answers.jsonl") == ANSWERS
    assert json_lines("nb/answers-c50.jsonl") == ANSWERS


@pytest.mark.parametrize("fmt,own,c50", WRITTEN, ids=[f"{f}-{a['query'][:90]}" for f, a, _ in WRITTEN])
def test_answers_on_cassandras_files(cassandra_written, fmt, own, c50):
    assert_answers_as(cassandra_written[fmt], c50)
    if own == c50:
        return
    # The answers of 4.1 that 5.0 gives otherwise on 4.1's own files: 4.1's MIN and MAX of a tuple.
    assert fmt == "nb" and "error" not in own and own["columns"] == c50["columns"]
    for row, row50 in zip(own["rows"], c50["rows"], strict=True):
        for column in own["columns"]:
            if row[column] != row50[column]:
                assert column.startswith(("system.min(", "system.max(")) and str(row[column]).startswith("0x")

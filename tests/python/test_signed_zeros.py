"""0.0, -0.0, NaN and 1.5 at every place a float or a double can stand, against Cassandra's answers:
tests/data/cassandra-generated/signed-zeros (tools/cassandra-fixtures/signed-zeros.sh) holds the tables, the writes,
the SELECTs and Cassandra's answers. Cassandra compares these values with Float.compare / Double.compare: -0.0
orders before 0.0 and is not equal to it, every NaN equals every NaN. So every door that compares a value written in
a statement with a stored one keeps the zeros apart: filters (=, IN, CONTAINS, CONTAINS KEY, m[k] = v) on regular,
static, partition-key and clustering columns, key lookups and IN lists, multi-column relations, whole frozen
collections, tuples, user types and vectors, GROUP BY and DISTINCT (one group per value, every NaN in one group),
element selection (m[0.0], s[0.0]); and the integer literals 0 and -0 read as 0.0 and -0.0, in SELECTs and in writes.
-NaN, which CQL reads as one word that is NaN itself, is written with the bits Cassandra stores for NaN.

The rows are written through our own write path and read back, each answer equal to Cassandra 5.0's; the rows as
Cassandra wrote them (oa, da by 5.0; nb by 4.1, without the tables of vectors, which 4.1 has not) are answered
too. Values compare with their sign (-0.0 is not 0.0); a NaN is null in Cassandra's JSON. A Python set or dict
cannot hold both zeros (they are equal in Python), so a set or map value is compared as Python holds it."""

import json
import math
import struct
from decimal import Decimal

import pytest

from applied_set import FORMATS, AppliedSet, canon, cassandra_message

SET = AppliedSet("signed-zeros", "zeros")
ANSWERS = SET.answers
# Our writer refuses a tuple in a partition key by design (README); that table is read as Cassandra wrote it.
WRITER_REFUSES = {"fk": "a collection, tuple or user type value in a partition key is refused"}


def python_key(v):
    """A set element or map key as Python holds it: equal zeros are one; every NaN is the one None."""
    if isinstance(v, (float, Decimal)):
        f = float(v)
        return None if math.isnan(f) else f
    if isinstance(v, (list, tuple)):
        return tuple(python_key(x) for x in v)
    return v


def map_key(text):
    """A map key as Cassandra's JSON writes it (its JSON text, "null" for NaN), as Python holds it."""
    return python_key(json.loads(text, parse_float=Decimal))


def agrees(ours, theirs):
    """Whether our value is Cassandra's JSON value, ours read as the Python type holds it."""
    if isinstance(ours, frozenset):
        return isinstance(theirs, list) and {python_key(x) for x in ours} == {python_key(x) for x in theirs}
    if isinstance(ours, dict) and "_type" in ours:
        fields = {k: v for k, v in ours.items() if k not in ("_type", "_keyspace")}
        return isinstance(theirs, dict) and fields.keys() == theirs.keys() and all(
            agrees(fields[k], theirs[k]) for k in fields)
    if isinstance(ours, dict):
        if not isinstance(theirs, dict):
            return False
        # Of keys Python takes as equal, the first stays with its own value.
        expected = {}
        for k, x in theirs.items():
            expected.setdefault(map_key(k), x)
        mine = {python_key(k): x for k, x in ours.items()}
        return mine.keys() == expected.keys() and all(agrees(mine[k], expected[k]) for k in mine)
    if isinstance(ours, (list, tuple)):
        return isinstance(theirs, list) and len(ours) == len(theirs) and all(map(agrees, ours, theirs))
    if isinstance(ours, str) and isinstance(theirs, str) and ours.startswith("{"):
        # SELECT JSON: the same JSON, each number with its sign.
        return canon(json.loads(ours, parse_float=Decimal)) == canon(json.loads(theirs, parse_float=Decimal))
    return canon(ours) == canon(theirs)


def assert_answers_as(db, answer):
    if "error" in answer:
        with pytest.raises(Exception) as refused:
            db.execute(answer["query"])
        assert cassandra_message(str(refused.value)) == cassandra_message(answer["error"])
        return
    ours = [list(row.values()) for row in db.execute(answer["query"])]
    theirs = [[row[c] for c in answer["columns"]] for row in answer["rows"]]
    assert len(ours) == len(theirs) and all(
        len(a) == len(b) and all(map(agrees, a, b)) for a, b in zip(ours, theirs)), (ours, theirs)


@pytest.fixture(scope="module")
def db(tmp_path_factory, testing):
    """The corpus written by our write path."""
    return SET.written_by_us(testing, tmp_path_factory.mktemp("signed-zeros"), WRITER_REFUSES)


@pytest.fixture(scope="module")
def cassandra_written(testing):
    return SET.written_by_cassandra(testing)


def test_every_statement_is_applied_by_cassandra():
    assert [r["statement"].rstrip(";") for r in SET.results] == SET.statements("statements.cql")
    assert SET.refused == []


def test_every_query_has_cassandras_answer():
    assert [a["query"] for a in ANSWERS] == [" ".join(q.split()) for q in SET.statements("queries.cql")]
    # 5.0 answers alike on its two formats; 4.1 answers its share as 5.0 does, on its own files and 5.0 on them.
    assert SET.json_lines("oa/answers.jsonl") == ANSWERS
    assert SET.json_lines("da/answers.jsonl") == ANSWERS
    by_query = {a["query"]: a for a in ANSWERS}
    nb = SET.json_lines("nb/answers.jsonl")
    assert nb == SET.json_lines("nb/answers-c50.jsonl")
    assert nb == [by_query[a["query"]] for a in nb]
    assert {a["query"] for a in ANSWERS} - {a["query"] for a in nb} == {
        a["query"] for a in ANSWERS
        if any(f"zeros.{t} " in a["query"] + " " for t in ("coll", "vk", "vc", "vm", "vcd", "vn"))}


@pytest.mark.parametrize("table,message", WRITER_REFUSES.items())
def test_writer_refuses_as_documented(tmp_path, testing, table, message):
    writes = [s for s in SET.statements("statements.cql") if SET.written_table(s) == table]
    writer = SET.writable(testing, tmp_path, table)
    try:
        for s in writes:
            with pytest.raises(ValueError, match=message):
                writer.execute(s)
    finally:
        writer.close()


WRITTEN_BY_US = [a for a in ANSWERS if not any(f"FROM zeros.{t} " in a["query"] for t in WRITER_REFUSES)]


@pytest.mark.parametrize("answer", WRITTEN_BY_US, ids=[a["query"][:100] for a in WRITTEN_BY_US])
def test_answers_as_cassandra(db, answer):
    assert_answers_as(db, answer)


WRITTEN = [(fmt, a) for fmt in FORMATS for _, a, _ in SET.cassandra_answers(fmt)]


@pytest.mark.parametrize("fmt,answer", WRITTEN, ids=[f"{f}-{a['query'][:100]}" for f, a in WRITTEN])
def test_answers_on_cassandras_files(cassandra_written, fmt, answer):
    assert_answers_as(cassandra_written[fmt], answer)


def float_bits(v):
    """The bits of every float a value holds, in order (a set's sorted): a NaN's sign and payload among them."""
    if isinstance(v, float):
        return [struct.pack(">d", v).hex()]
    if isinstance(v, (set, frozenset)):
        return sorted(b for x in v for b in float_bits(x))
    if isinstance(v, (list, tuple)):
        return [b for x in v for b in float_bits(x)]
    if isinstance(v, dict):
        return [b for k, x in v.items() if k not in ("_type", "_keyspace") for b in float_bits(k) + float_bits(x)]
    return []


# Cassandra stores -NaN as NaN, the one NaN of a Java double (7ff8000000000000) or float (7fc00000, which Python
# widens to the same double).
@pytest.mark.parametrize("table", ["nn", "vn"])
def test_negative_nan_is_stored_as_cassandra_stores_it(db, cassandra_written, table):
    query = f"SELECT * FROM zeros.{table}"
    ours = [float_bits(list(row.values())) for row in db.execute(query)]
    assert "7ff8000000000000" in sum(ours, [])
    for fmt, theirs in cassandra_written.items():
        if not (fmt == "nb" and table == "vn"):  # 4.1 has no vector type
            assert [float_bits(list(row.values())) for row in theirs.execute(query)] == ours, fmt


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

import uuid
from decimal import Decimal

import pytest

from applied_set import FORMATS, AppliedSet, assert_answers_as

SET = AppliedSet("typed-order", "typed_order")
ANSWERS = SET.answers
REFUSED = SET.refused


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


@pytest.fixture(scope="module")
def db(tmp_path_factory, testing):
    """The corpus written by our write path."""
    return SET.written_by_us(testing, tmp_path_factory.mktemp("typed-order"))


def test_every_statement_has_cassandras_outcome():
    assert [r["statement"].rstrip(";") for r in SET.results] == SET.statements("statements.cql")


@pytest.mark.parametrize("statement,error", REFUSED, ids=[s[:90] for s, _ in REFUSED])
def test_refused_as_cassandra(tmp_path, testing, statement, error):
    SET.refused_as_cassandra(testing, tmp_path, statement, error)


def test_every_query_has_cassandras_answer():
    assert [a["query"] for a in ANSWERS] == [" ".join(q.split()) for q in SET.statements("queries.cql")]


@pytest.mark.parametrize("answer", ANSWERS, ids=[a["query"][:90] for a in ANSWERS])
def test_answers_as_cassandra(db, answer):
    assert_answers_as(db, answer, as_cassandra_json, exact)


@pytest.fixture(scope="module")
def cassandra_written(testing):
    """Each set of the rows as Cassandra wrote them, by format."""
    return SET.written_by_cassandra(testing)


WRITTEN = [case for fmt in FORMATS for case in SET.cassandra_answers(fmt)]


def test_every_set_has_cassandras_answers():
    for fmt in FORMATS:
        answers = SET.cassandra_answers(fmt)
        assert [a["query"] for _, a, _ in answers] == [a["query"] for a in ANSWERS]
        assert [b["query"] for _, _, b in answers] == [a["query"] for a in ANSWERS]
    # 5.0 answers alike on every set, and as on the rows our writer writes.
    assert SET.json_lines("da/answers.jsonl") == ANSWERS
    assert SET.json_lines("oa/answers.jsonl") == ANSWERS
    assert SET.json_lines("nb/answers-c50.jsonl") == ANSWERS


@pytest.mark.parametrize("fmt,own,c50", WRITTEN, ids=[f"{f}-{a['query'][:90]}" for f, a, _ in WRITTEN])
def test_answers_on_cassandras_files(cassandra_written, fmt, own, c50):
    assert_answers_as(cassandra_written[fmt], c50, as_cassandra_json, exact)
    if own == c50:
        return
    # The answers of 4.1 that 5.0 gives otherwise on 4.1's own files: 4.1's MIN and MAX of a tuple.
    assert fmt == "nb" and "error" not in own and own["columns"] == c50["columns"]
    for row, row50 in zip(own["rows"], c50["rows"], strict=True):
        for column in own["columns"]:
            if row[column] != row50[column]:
                assert column.startswith(("system.min(", "system.max(")) and str(row[column]).startswith("0x")

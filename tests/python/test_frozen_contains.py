"""CONTAINS on frozen collections against Cassandra's answers: tests/data/cassandra-generated/frozen-contains
(tools/cassandra-fixtures/frozen-contains.sh) holds the tables, the writes, the SELECTs and Cassandra's answers.
Cassandra deserialises a frozen set, list or map (a regular, clustering or partition-key column) and asks Java's
Set.contains, List.contains or Map.containsValue, so an element matches by Java's equality of the values: a decimal
with its scale (1, 1.0 and 1.00 are three values, 10E-1 is 1.0), a double or float as Double.equals and Float.equals
have it (every NaN equal to every NaN, -0.0 not 0.0), an address as InetAddress.equals has it (an IPv4-mapped IPv6
address is its IPv4 address), a tuple or user type by its bytes, a collection by these rules inside it. CONTAINS KEY,
CONTAINS on collections that are not frozen, and = and slices on whole frozen collections compare by the type's order,
and stay so.

The writes put collections in partition keys and give values their bytes with blobAsDouble, blobAsFloat and
blobAsInet, which our writer refuses (README), so the rows are read as Cassandra wrote them (oa, da by 5.0; nb by
4.1). Every SELECT answers ints only."""

import pytest

from applied_set import FORMATS, AppliedSet, assert_answers_as

SET = AppliedSet("frozen-contains", "fc")


def test_every_statement_is_applied_by_cassandra():
    SET.assert_every_statement_applied()


def test_every_query_has_cassandras_answer():
    SET.assert_answered_alike()
    assert all("error" not in a for a in SET.answers)


@pytest.fixture(scope="module")
def cassandra_written(testing):
    return SET.written_by_cassandra(testing)


WRITTEN = [(fmt, a) for fmt in FORMATS for _, a, _ in SET.cassandra_answers(fmt)]


@pytest.mark.parametrize("fmt,answer", WRITTEN, ids=[f"{f}-{a['query'][:100]}" for f, a in WRITTEN])
def test_answers_on_cassandras_files(cassandra_written, fmt, answer):
    db = cassandra_written[fmt]
    assert_answers_as(db, answer, lambda v: v)
    # A stream filters the rows as a run does.
    assert [list(r.values()) for r in db.execute_streaming(answer["query"])] == [
        list(r.values()) for r in db.execute(answer["query"])]

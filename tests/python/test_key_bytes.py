"""Partition keys found by their bytes, against Cassandra's answers: tests/data/cassandra-generated/key-bytes
(tools/cassandra-fixtures/key-bytes.sh) holds the tables, the writes, the SELECTs and Cassandra's answers. The keys are
frozen sets, lists, maps, tuples and user types holding values that their type's comparator has equal though their
bytes differ (decimals of other scales, 1.0, 1.00 and 1; a varint written in more bytes than it needs; NaNs of other
bits), and scalar decimal and varint keys. Cassandra finds a partition by its key's bytes, the token then the key, in
= and IN, with ALLOW FILTERING, ORDER BY, GROUP BY and COUNT(*) alike, and token() of a literal is the token of the
bytes Cassandra makes of it (1.0 keeps its scale; a tuple literal of one component is a tuple of one component, not
one whose second is null). The comparator decides only a part of the key restricted alone, clustering values and
filters on other columns.

The writes give values their bytes with blobAsDouble, blobAsFloat and blobAsVarint, and put collections in partition
keys, which our writer refuses (README), so the rows are read as Cassandra wrote them (oa, da by 5.0; nb by 4.1).
Cassandra's JSON has a NaN as null and a decimal as a double; it fails on a tuple key stored with fewer components
than its type (TupleType.toJSONString reads past it), so the SELECTs that answer such a key select r only."""

import math
from decimal import Decimal

import pytest

from applied_set import FORMATS, AppliedSet, assert_answers_as

SET = AppliedSet("key-bytes", "kb")

# IN lists whose values are equal by the key type's comparator though their bytes differ: an intended difference
# (README). Each value names the partition of its own bytes here, as its = does: the answer is the answers of the =
# of each value, the partitions in the order of their keys' values and those equal by it in their bytes' order (1,
# 1.0, 1.00). Cassandra (5.0 and 4.1) makes one key of the values its comparator has equal before it looks keys up,
# the first of them (k IN (1.0, 1.00, 1) reads the partition 1.0 alone, an IN of {a: 1, b: 1} and {a: 1.00, b: 1}
# none), so which partitions an IN list reads would depend on an order no lookup uses.
UNION_OF_EQUALS = {
    "SELECT k, c, r FROM kb.dk WHERE k IN (1.0, 1.00, 1)": [
        "SELECT k, c, r FROM kb.dk WHERE k = 1",
        "SELECT k, c, r FROM kb.dk WHERE k = 1.0",
        "SELECT k, c, r FROM kb.dk WHERE k = 1.00",
    ],
    "SELECT pk, c, r FROM kb.ud WHERE pk IN ({a: 1, b: 1}, {a: 1.00, b: 1})": [
        "SELECT pk, c, r FROM kb.ud WHERE pk = {a: 1, b: 1}",
        "SELECT pk, c, r FROM kb.ud WHERE pk = {b: 1, a: 1.00}",
    ],
}


def number(v):
    """A number as its text, a decimal's scale kept (1.00 is not 1.0) and one of scale 0 as the integer JSON
    writes; a NaN as the null Cassandra's JSON writes for it. Others as they are."""
    if isinstance(v, float):
        return None if math.isnan(v) else ("number", repr(v))
    if isinstance(v, Decimal):
        return int(v) if v.as_tuple().exponent == 0 else ("number", str(v))
    return v


def as_json(v):
    """Our value as Cassandra's JSON answer writes it: a set as the list of its elements in the type's order (NaN
    last), a map's keys as their JSON text, a user type's fields alone, a tuple as a list."""
    if isinstance(v, frozenset):
        return [as_json(x) for x in sorted(v, key=lambda x: (math.isnan(x), x))]
    if isinstance(v, dict):
        if "_type" in v:
            return {k: as_json(x) for k, x in v.items() if k not in ("_type", "_keyspace")}
        return {("null" if isinstance(k, float) and math.isnan(k) else str(k)): as_json(x) for k, x in v.items()}
    if isinstance(v, (tuple, list)):
        return [as_json(x) for x in v]
    return number(v)


def from_json(v):
    """Cassandra's JSON value with its numbers as number() has ours."""
    if isinstance(v, list):
        return [from_json(x) for x in v]
    if isinstance(v, dict):
        return {k: from_json(x) for k, x in v.items()}
    return number(v)


def test_every_statement_is_applied_by_cassandra():
    SET.assert_every_statement_applied()


def test_every_query_has_cassandras_answer():
    SET.assert_answered_alike()
    assert all("error" not in a for a in SET.answers)


@pytest.fixture(scope="module")
def cassandra_written(testing):
    return SET.written_by_cassandra(testing)


WRITTEN = [(fmt, a) for fmt in FORMATS for _, a, _ in SET.cassandra_answers(fmt) if a["query"] not in UNION_OF_EQUALS]


def rows_of(rows):
    return [[as_json(v) for v in row.values()] for row in rows]


@pytest.mark.parametrize("fmt,answer", WRITTEN, ids=[f"{f}-{a['query'][:100]}" for f, a in WRITTEN])
def test_answers_on_cassandras_files(cassandra_written, fmt, answer):
    db = cassandra_written[fmt]
    assert_answers_as(db, answer, as_json, from_json)
    # A stream reads the partitions as a run does (its own scan where there are more keys than are looked up).
    assert rows_of(db.execute_streaming(answer["query"])) == rows_of(db.execute(answer["query"]))


UNIONS = [(fmt, query) for fmt in FORMATS for query in UNION_OF_EQUALS]


@pytest.mark.parametrize("fmt,query", UNIONS, ids=[f"{f}-{q[:100]}" for f, q in UNIONS])
def test_in_names_the_partition_of_each_values_bytes(cassandra_written, fmt, query):
    by_query = {a["query"]: a for a in SET.answers}
    union = [row for equal in UNION_OF_EQUALS[query] for row in by_query[equal]["rows"]]
    # Cassandra answers otherwise (the list holds a difference), and we answer the union of the ='s.
    assert by_query[query]["rows"] != union
    assert_answers_as(cassandra_written[fmt], {**by_query[query], "rows": union}, as_json, from_json)

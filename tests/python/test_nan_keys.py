"""Partitions keyed by NaNs of different bits, against Cassandra's answers: tests/data/cassandra-generated/nan-keys
(tools/cassandra-fixtures/nan-keys.sh) holds the tables, the writes, the SELECTs and Cassandra's answers. Each such
key is a partition of its own: Cassandra keys partitions by their bytes, and GROUP BY makes a group of each partition
(and, within it, of each clustering prefix by the clustering comparator, which has every NaN equal), though
Double.compare has every NaN equal. A float or double key alone, as a component of a composite key, inside a vector
and inside a tuple. A clustering NaN of other bits is, to a slice or a lookup, the NaN its bound names, after every
number, as the clustering comparator places it.

The writes give each NaN its bits with blobAsDouble and blobAsFloat, functions our writer refuses in written values
(README), so the rows are read as Cassandra wrote them (oa, da by 5.0; nb by 4.1, without the table of vectors,
which 4.1 has not). A NaN is null in Cassandra's JSON."""

import pytest

from applied_set import FORMATS, AppliedSet, assert_answers_as, canon

SET = AppliedSet("nan-keys", "nanbits")


def test_every_statement_is_applied_by_cassandra():
    assert [r["statement"].rstrip(";") for r in SET.results] == SET.statements("statements.cql")
    assert SET.refused == []


def test_every_query_has_cassandras_answer():
    assert [a["query"] for a in SET.answers] == [" ".join(q.split()) for q in SET.statements("queries.cql")]
    assert SET.json_lines("oa/answers.jsonl") == SET.answers
    assert SET.json_lines("da/answers.jsonl") == SET.answers
    nb = SET.json_lines("nb/answers.jsonl")
    assert nb == SET.json_lines("nb/answers-c50.jsonl")
    assert nb == [a for a in SET.answers if "nanbits.kv " not in a["query"] + " "]


def test_writer_refuses_the_writes(tmp_path, testing):
    statement = SET.statements("statements.cql")[2]
    writer = SET.writable(testing, tmp_path, SET.written_table(statement))
    try:
        with pytest.raises(ValueError, match="functions in written values"):
            writer.execute(statement)
    finally:
        writer.close()


@pytest.fixture(scope="module")
def cassandra_written(testing):
    return SET.written_by_cassandra(testing)


WRITTEN = [(fmt, a) for fmt in FORMATS for _, a, _ in SET.cassandra_answers(fmt)]


@pytest.mark.parametrize("fmt,answer", WRITTEN, ids=[f"{f}-{a['query'][:100]}" for f, a in WRITTEN])
def test_answers_on_cassandras_files(cassandra_written, fmt, answer):
    assert_answers_as(cassandra_written[fmt], answer, canon, canon)

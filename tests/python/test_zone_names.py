"""Timestamps read from texts that end with a zone, against Cassandra's answers: tests/data/cassandra-generated/zone-names
(tools/cassandra-fixtures/zone-names.sh) holds the tables, the writes, the SELECTs and Cassandra's answers. A zone
after a space is a zone's name as Cassandra's JVM resolves it (PST, CET, Pacific Standard Time, ...), a region id of
the tz database, UT, UTC or GMT alone or before an offset id, GMT0, Z or an offset; with no space only an offset or Z.
A region's rules give the offset at the written time: a time its clock skipped moves forward by the gap, a time it
went through twice is the first of the two. Each form is asked over a clustering column (ascending and descending, in
=, IN and slices), a regular column (filtered), a partition key and token(), the calls that take a timestamp
(minTimeuuid, maxTimeuuid, toDate), and a map's keys and a set's elements (selected, sliced and filtered on); a form
Cassandra refuses is refused with its message.

The rows are written as milliseconds, by our write path and by Cassandra (oa, da by 5.0; nb by 4.1). A write's
quoted timestamp is refused here whatever its zone (README), as every other quoted timestamp is. names.tsv, every
name the JVM's formatters know with Cassandra's reading of a text naming it, is held by the C++ tests of the
timestamp texts (tests/cpp/query/literal_text_test.cpp)."""

import datetime

import pytest

from applied_set import FORMATS, AppliedSet, assert_answers_as

SET = AppliedSet("zone-names", "zones")


def as_cassandra_json(v):
    """Our value as Cassandra's JSON writes a timestamp ("1970-01-01 00:00:00.000Z") and a date."""
    if isinstance(v, datetime.datetime):
        return v.strftime("%Y-%m-%d %H:%M:%S.") + f"{v.microsecond // 1000:03d}Z"
    if isinstance(v, datetime.date):
        return v.isoformat()
    return v


def test_every_statement_is_applied_by_cassandra():
    assert [r["statement"].rstrip(";") for r in SET.results] == SET.statements("statements.cql")
    assert SET.refused == []


def test_every_query_has_cassandras_answer():
    assert [a["query"] for a in SET.answers] == [" ".join(q.split()) for q in SET.statements("queries.cql")]
    for name in ("oa/answers.jsonl", "da/answers.jsonl", "nb/answers.jsonl", "nb/answers-c50.jsonl"):
        assert SET.json_lines(name) == SET.answers


def test_writes_refuse_a_quoted_timestamp_with_a_zone(tmp_path, testing):
    writer = SET.writable(testing, tmp_path, "t")
    try:
        for text in ("1970-01-01 01:00 CET", "1970-01-01 00:00+0000"):
            with pytest.raises(ValueError, match="cannot coerce string literal to timestamp for column c3"):
                writer.execute(f"INSERT INTO zones.t (pk, c3, v) VALUES (0, '{text}', 1) USING TIMESTAMP 1")
    finally:
        writer.close()


@pytest.fixture(scope="module")
def databases(tmp_path_factory, testing):
    """The rows written by our write path, and as each Cassandra line wrote them, by format."""
    return {"ours": SET.written_by_us(testing, tmp_path_factory.mktemp("zone-names")),
            **SET.written_by_cassandra(testing)}


CASES = [("ours", a) for a in SET.answers] + [(f, a) for f in FORMATS for _, a, _ in SET.cassandra_answers(f)]


@pytest.mark.parametrize("rows,answer", CASES, ids=[f"{r}-{a['query'][:100]}" for r, a in CASES])
def test_answers_as_cassandra(databases, rows, answer):
    assert_answers_as(databases[rows], answer, as_cassandra_json)

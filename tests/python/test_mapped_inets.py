"""inet values written as Cassandra writes them, against Cassandra's answers: tests/data/cassandra-generated/mapped-inets
(tools/cassandra-fixtures/mapped-inets.sh) holds the tables, the writes, the SELECTs and Cassandra's answers.
Cassandra reads an inet text with Java's InetAddress.getByName: an IPv4-mapped IPv6 address, in any of its forms
('::ffff:1.2.3.4', '::FFFF:0102:0304', '0:0:0:0:0:ffff:102:304', '[::ffff:1.2.3.4]'), is the IPv4 address and is
stored as its 4 bytes, so it is the same key, clustering value, set element or map key as the IPv4 address; an
IPv4-compatible ('::1.2.3.4') or translated ('::ffff:0:1.2.3.4') address stays an IPv6 address of 16 bytes; '127.1'
and '1.2.3' are IPv4 addresses whose last part fills the bytes the others leave. Our writer writes the same
statements (a partition key, a clustering column, a regular column, sets, a list, maps, a tuple and user types,
UPDATE and DELETE keys, INSERT JSON); every SELECT answers alike on its files and on Cassandra's."""

import pytest

from applied_set import FORMATS, AppliedSet, assert_answers_as

SET = AppliedSet("mapped-inets", "mi")


def test_cassandra_applied_every_write_and_answered_every_query_alike():
    SET.assert_every_statement_applied()
    SET.assert_answered_alike()
    assert not any("error" in a for a in SET.answers)


@pytest.fixture(scope="module")
def ours(testing, tmp_path_factory):
    """Our writer's copy of the rows."""
    return SET.written_by_us(testing, tmp_path_factory.mktemp("mapped-inets"))


@pytest.fixture(scope="module")
def cassandras(testing):
    """Each copy of the rows as Cassandra wrote them, by format."""
    return SET.written_by_cassandra(testing)


CASES = [(copy, a) for copy in ("ours",) + FORMATS for a in SET.answers]


@pytest.mark.parametrize("copy,answer", CASES, ids=[f"{c}-{a['query'][:100]}" for c, a in CASES])
def test_answers_as_cassandra(request, copy, answer):
    db = request.getfixturevalue("ours") if copy == "ours" else request.getfixturevalue("cassandras")[copy]
    assert_answers_as(db, answer, lambda v: v)


def answers_of(table):
    return [a for a in SET.answers if f" mi.{table}" in a["query"]]


def test_a_mapped_key_is_found_and_overwritten_by_its_ipv4_form(testing, tmp_path):
    # The writes of mi.t as a writable database takes them: the first flushed and read by a refresh (it reads as
    # Cassandra's mi.first, which holds that write alone), then the IPv4 form of the key, which overwrites the row.
    first, second = [s for s in SET.statements("statements.cql") if s.startswith("INSERT INTO mi.t ")]
    with SET.writable(testing, tmp_path, "t") as db:
        db.execute(first)
        db.flush_run()
        db.refresh()
        for answer in answers_of("first"):
            assert_answers_as(db, dict(answer, query=answer["query"].replace(" mi.first", " mi.t")), lambda v: v)
        db.execute(second)
        db.flush_run()
        db.refresh()
        for answer in answers_of("t"):
            assert_answers_as(db, answer, lambda v: v)

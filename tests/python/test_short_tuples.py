"""Tuple literals of fewer elements than their types, against Cassandra's outcomes and answers:
tests/data/cassandra-generated/short-tuples (tools/cassandra-fixtures/short-tuples.sh) holds the table, the writes, the
SELECTs and Cassandra's answers. Cassandra takes such a literal ((1.5, 2.5) for a frozen<tuple<float, double, inet>>,
(7) and SET rd = (3, 4) for a tuple of three, [(1), (2, 3)] for a list of tuples of two, a clustering value (1)) and
stores the elements given; its type's order has it equal to the tuple whose further elements are null (in =, IN,
slices, CONTAINS, CONTAINS KEY, filters and a DELETE's key), and it reads back with those elements null. Cassandra's
own rendering of such a value fails (IndexOutOfBoundsException): there, each copy answers as this reader reads
Cassandra's files, the missing elements null. A tuple of more elements is refused in Cassandra's words, and so is
INSERT JSON of a tuple of fewer or more. Our writer writes the same statements; every SELECT answers alike on its
files and on Cassandra's."""

import pytest

from applied_set import FORMATS, AppliedSet, assert_answers_as, copy_of

SET = AppliedSet("short-tuples", "st")

RENDERING_FAILS = "IndexOutOfBoundsException: null"

# A CONTAINS on a frozen list compares Java's deserialised elements, a tuple by its bytes: Cassandra tells the
# element written as (1) from the one written as (1, null). Read back, both are (1, None): these find both.
READ_BACK_ALIKE = {
    "SELECT k, v FROM st.t WHERE fl CONTAINS (1) ALLOW FILTERING",
    "SELECT k, v FROM st.t WHERE fl CONTAINS (1, null) ALLOW FILTERING",
}


def test_cassandra_took_the_short_tuples_and_answered_every_query_alike():
    assert [r["statement"].rstrip(";") for r in SET.results] == SET.statements("statements.cql")
    SET.assert_answered_alike()
    assert len(SET.refused) == 5
    assert all("too many elements" in e or "items (expected" in e for _, e in SET.refused)
    # Cassandra's rendering of a short tuple fails, and of nothing else.
    assert {a.get("error") for a in SET.answers} == {None, RENDERING_FAILS}


@pytest.mark.parametrize("statement,error", SET.refused, ids=[s[:90] for s, _ in SET.refused])
def test_refused_as_cassandra(tmp_path, testing, statement, error):
    SET.refused_as_cassandra(testing, tmp_path, statement, error)


ours, cassandras = SET.copies()


def as_json(v):
    """A value as Cassandra's JSON writes it: a tuple as a list."""
    if isinstance(v, (tuple, list)):
        return [as_json(x) for x in v]
    return v


def rows(db, query):
    return [list(r.values()) for r in db.execute(query)]


CASES, CASE_IDS = SET.answer_cases()


@pytest.mark.parametrize("copy,answer", CASES, ids=CASE_IDS)
def test_answers_as_cassandra(request, cassandras, copy, answer):
    db = copy_of(request, copy)
    if answer.get("error") == RENDERING_FAILS or answer["query"] in READ_BACK_ALIKE:
        assert rows(db, answer["query"]) == rows(cassandras["oa"], answer["query"])
        return
    assert_answers_as(db, answer, as_json)


def test_the_missing_elements_read_back_null(ours, cassandras):
    for db in [ours] + [cassandras[f] for f in FORMATS]:
        assert rows(db, "SELECT t FROM st.t WHERE k = 1 AND c = (1, 2, 3)") == [[(1.5, 2.5, None)]]
        assert rows(db, "SELECT l, fl FROM st.t WHERE k = 1 AND c = (1, 2, 4)") == [[[(1, None), (2, 3)]] * 2]
        assert rows(db, "SELECT rd, nt FROM st.t WHERE k = 1 AND c = (1, 2, 7)") == [[(3, 4, None), (1, (2, None))]]
        assert rows(db, "SELECT c, v FROM st.t WHERE k = 2") == [
            [(0, 9, 9), 23], [(1, None, None), 21], [(1, 1, 1), 24], [(1, 2, None), 22]]
        assert rows(db, "SELECT fl FROM st.t WHERE fl CONTAINS (1) ALLOW FILTERING") == [
            [[(1, None), (2, 3)]], [[(1, None), (2, 3)]]]

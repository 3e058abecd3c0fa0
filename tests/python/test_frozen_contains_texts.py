"""Timestamp texts and GROUP BY of a function against Cassandra: tests/data/cassandra-generated/frozen-contains-texts
(tools/cassandra-fixtures/frozen-contains-texts.sh) holds the tables, the writes (INSERT JSON timestamps Cassandra
takes and refuses among them), the SELECTs and Cassandra's answers. A timestamp's text takes a fraction after its
seconds only ('2024-01-01 16:01.8' is refused: java.time leaves a fraction without seconds unresolved), and
milliseconds as digits with a minus sign or none before them, down to -9223372036854775808; INSERT JSON reads a
timestamp's string so too and refuses any other text Cassandra refuses in its words ("Unable to parse a date/time from
'+1'"), nothing written. Cassandra groups by a function of a clustering column, which is refused here naming it."""

import datetime

import pytest

from applied_set import FORMATS, AppliedSet, assert_answers_as, cassandra_message

SET = AppliedSet("frozen-contains-texts", "fct")

# The INSERT JSON timestamps Cassandra takes, as milliseconds, by partition; it refuses the others.
TAKEN = {1: 1, 2: 0, 3: 0, 4: -9223372036854775808}
GROUPED = [a for a in SET.answers if "GROUP BY" in a["query"]]
STORED = [a for a in SET.answers if a["query"] == "SELECT p, ts FROM fct.j"]


def millis(v):
    """Our timestamp as milliseconds (beyond Python's years one comes back as its int)."""
    if isinstance(v, int):
        return v
    return (v - datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)) // datetime.timedelta(milliseconds=1)


def test_cassandra_takes_and_refuses_insert_json_timestamps():
    json_writes = [(s, r) for s, r in zip(SET.statements("statements.cql"), SET.results) if "fct.j" in s]
    assert [int(s.split('"p": ')[1].split(",")[0]) for s, r in json_writes if "error" not in r] == list(TAKEN)
    assert {s: r["error"] for s, r in zip(SET.statements("statements.cql"), SET.results) if "error" in r} == {
        s: r["error"] for s, r in json_writes if "error" in r}
    assert all("Unable to parse a date/time from '" in e or "Unable to make long (for date)" in e
               for _, e in SET.refused)


def test_every_query_has_cassandras_answer():
    SET.assert_answered_alike()
    assert all(a["rows"] for a in GROUPED)


@pytest.fixture(scope="module")
def cassandra_written(testing):
    return SET.written_by_cassandra(testing)


WRITTEN = [(fmt, a) for fmt in FORMATS for _, a, _ in SET.cassandra_answers(fmt) if a not in GROUPED + STORED]


@pytest.mark.parametrize("fmt,answer", WRITTEN, ids=[f"{f}-{a['query'][:100]}" for f, a in WRITTEN])
def test_answers_on_cassandras_files(cassandra_written, fmt, answer):
    assert_answers_as(cassandra_written[fmt], answer, lambda v: v)


@pytest.mark.parametrize("fmt", FORMATS)
def test_json_timestamps_as_cassandra_stored_them(cassandra_written, fmt):
    assert [r["p"] for r in STORED[0]["rows"]] == [1, 2, 4, 3]
    rows = cassandra_written[fmt].execute("SELECT p, ts FROM fct.j")
    assert {r["p"]: millis(r["ts"]) for r in rows} == TAKEN


@pytest.mark.parametrize("statement,error", SET.refused, ids=[s[:90] for s, _ in SET.refused])
def test_writer_refuses_as_cassandra(tmp_path, testing, statement, error):
    SET.refused_as_cassandra(testing, tmp_path, statement, error)


def test_writer_takes_what_cassandra_takes(tmp_path, testing):
    db = SET.written_by_us(testing, tmp_path, leave_out=("t", "ev"))
    assert {r["p"]: millis(r["ts"]) for r in db.execute("SELECT p, ts FROM fct.j")} == TAKEN


@pytest.mark.parametrize("answer", GROUPED, ids=[a["query"][:90] for a in GROUPED])
def test_group_by_of_a_function_is_refused_naming_it(halvex, cassandra_written, answer):
    # Cassandra answers it (the answer is recorded); groups of a function's values are not made here (README).
    function = answer["query"].split("GROUP BY source, ")[1].split("(")[0]
    for db in cassandra_written.values():
        with pytest.raises(halvex.ParseError) as refused:
            db.execute(answer["query"])
        assert str(refused.value) == (f"CQL parse error: GROUP BY of a function ({function}(...)) is not supported: "
                                      "GROUP BY takes primary-key columns, not a function of one")

"""USING clauses and prepared writes as Cassandra reads them, against Cassandra's outcomes:
tests/data/cassandra-generated/using-clauses (tools/cassandra-fixtures/using-clauses.sh) holds INSERT, INSERT JSON,
UPDATE, DELETE and BATCH statements, Cassandra 5.0's outcome of each (with the number of bind variables of each it
prepared), the rows it wrote of the ones it applied and its answer to a SELECT of them.

Each item of a USING clause is an integer literal or a bind marker, as Cassandra's grammar reads it: any other (a
string, a float, a hexadecimal number, a duration, null, a name) is a ParseError, even where a later item of its
keyword would replace it, and so is BEGIN LOGGED BATCH. An integer the item's type does not hold, a TTL out of range
and the smallest long as a timestamp are refused in Cassandra's words, in its order, by execute() and prepare()
alike. prepare() takes the bind markers Cassandra prepares (INSERT JSON ? USING TTL 86400, JSON :row) and counts
them as Cassandra does; the writes Cassandra applied are written as it writes them (write times and TTLs)."""

import datetime
from pathlib import Path

import pytest

from applied_set import FORMATS, REFERENCE_NOW, AppliedSet, assert_answers_as, cassandra_message

SET = AppliedSet("using-clauses", "uc")
OUTCOMES = list(zip(SET.statements("statements.cql"), SET.results))
# Cassandra refuses a timestamp of INSERT JSON given as a JSON number that fits an int; it is taken here (listed in
# the README).
INT_TIMESTAMP_REFUSAL = ("Error decoding JSON value for ts: Expected a long or a datestring representation of a "
                         "timestamp value, but got a Integer: ")


def outcome(result):
    if "markers" in result:
        return "prepared"
    if "error" not in result:
        return "applied"
    if result["error"].startswith("SyntaxException: "):
        return "syntax"
    if INT_TIMESTAMP_REFUSAL in result["error"]:
        return "int timestamp"
    return "refused"


def of(kind):
    return [(s, r) for s, r in OUTCOMES if outcome(r) == kind]


def ids(cases):
    return [s[:100] for s, _ in cases]


def test_cassandras_outcomes():
    assert [r["statement"].rstrip(";") for _, r in OUTCOMES] == [s for s, _ in OUTCOMES]
    assert all(r["error"].startswith("InvalidRequestException: ") for _, r in of("refused") + of("int timestamp"))
    SET.assert_answered_alike()


@pytest.fixture(scope="module")
def writer(testing, tmp_path_factory):
    db = SET.writable(testing, tmp_path_factory.mktemp("using-clauses"), "t")
    yield db
    db.close()


def refusal(call, statement):
    with pytest.raises(Exception) as refused:
        call(statement)
    return type(refused.value), str(refused.value)


@pytest.mark.parametrize("statement,result", of("refused"), ids=ids(of("refused")))
def test_refused_in_cassandras_words_by_execute_and_prepare(writer, statement, result):
    before = writer.write_stats.to_dict()
    refused = refusal(writer.execute, statement)
    assert issubclass(refused[0], ValueError)
    assert cassandra_message(refused[1]) == cassandra_message(result["error"])
    assert refusal(writer.prepare, statement) == refused
    assert writer.write_stats.to_dict() == before


@pytest.mark.parametrize("statement,result", of("syntax"), ids=ids(of("syntax")))
def test_refused_as_cassandras_grammar_refuses_them(halvex, writer, statement, result):
    before = writer.write_stats.to_dict()
    refused = refusal(writer.execute, statement)
    assert refused[0] is halvex.ParseError
    assert refusal(writer.prepare, statement) == refused
    assert writer.write_stats.to_dict() == before


@pytest.mark.parametrize("statement,result", of("prepared"), ids=ids(of("prepared")))
def test_prepared_with_cassandras_bind_variables(writer, statement, result):
    assert writer.prepare(statement).parameter_count == result["markers"]
    # execute() takes literal values only: no value stands in a marker's place.
    with pytest.raises(ValueError):
        writer.execute(statement)


@pytest.mark.parametrize("statement,result", of("applied"), ids=ids(of("applied")))
def test_applied_ones_prepare(writer, statement, result):
    assert writer.prepare(statement).parameter_count == 0


def as_cassandra_json(v):
    if isinstance(v, datetime.datetime):
        return v.strftime("%Y-%m-%d %H:%M:%S.") + f"{v.microsecond // 1000:03d}Z"
    return v


@pytest.fixture(scope="module")
def ours(testing, tmp_path_factory):
    """Our writer's copy of the rows Cassandra wrote, read when Cassandra answered."""
    return SET.written_by_us(testing, tmp_path_factory.mktemp("ours"), at=REFERENCE_NOW)


@pytest.fixture(scope="module")
def cassandras(testing):
    return SET.written_by_cassandra(testing)


CASES = [(copy, a) for copy in ("ours",) + FORMATS for a in SET.answers]


@pytest.mark.parametrize("copy,answer", CASES, ids=[f"{c}-{a['query'][:80]}" for c, a in CASES])
def test_rows_write_times_and_ttls_as_cassandras(request, copy, answer):
    db = request.getfixturevalue("ours") if copy == "ours" else request.getfixturevalue("cassandras")[copy]
    assert_answers_as(db, answer, as_cassandra_json)


def test_an_insert_json_timestamp_that_fits_an_int_is_taken_where_cassandra_refuses_it(writer):
    for statement, result in of("int timestamp"):
        writer.execute(statement)
    readme = (Path(__file__).resolve().parents[2] / "README.md").read_text(encoding="utf-8")
    not_yet = " ".join(readme.split("## Not yet", 1)[1].split("\n## ", 1)[0].split())
    assert '`"ts": 1`' in not_yet
    assert INT_TIMESTAMP_REFUSAL + "1" in not_yet

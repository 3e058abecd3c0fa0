"""Terms typed by the place they meet, against Cassandra's answers: tests/data/cassandra-generated/bound-terms holds
tables Cassandra wrote (tools/cassandra-fixtures/bound-terms.sh; oa and da by 5.0, nb by 4.1), the SELECTs and each
line's answers on its own files. A user-type literal that leaves fields out bounds a clustering slice, a filter, a
nested value and token() with those fields null; operations and calls of constants restrict key columns as literals
do. Every answer must be Cassandra's, rows in Cassandra's order, and every refusal its message."""

import datetime
import json
import re
from pathlib import Path

import pytest

from applied_set import cql_statements

REFERENCE_NOW = 1735689600  # the moment the query command answers at
CORPUS = Path(__file__).resolve().parents[1] / "data" / "cassandra-generated" / "bound-terms"
FORMATS = ("oa", "da", "nb")


def statements(name):
    return cql_statements(CORPUS / name)


def answers(fmt):
    return [json.loads(l) for l in (CORPUS / fmt / "answers.jsonl").read_text(encoding="utf-8").splitlines() if l]


CASES = [(fmt, a) for fmt in FORMATS for a in answers(fmt)]


@pytest.fixture(scope="module")
def databases(testing):
    return {f: testing.open_at(str(CORPUS / f / "data"), REFERENCE_NOW, str(CORPUS / "schema.cql")) for f in FORMATS}


def as_cassandra_json(v):
    """Our value as Cassandra's JSON answer writes it, for the types of these tables."""
    if isinstance(v, dict):
        return {k: as_cassandra_json(x) for k, x in v.items() if not k.startswith("_")}
    if isinstance(v, datetime.datetime):
        return v.strftime("%Y-%m-%d %H:%M:%S.") + f"{v.microsecond // 1000:03d}Z"
    if isinstance(v, datetime.date):
        return v.isoformat()
    return v


def test_every_query_has_cassandras_answer_on_every_set():
    for fmt in FORMATS:
        assert [a["query"] for a in answers(fmt)] == statements("queries.cql")


# A marker inside an operation Cassandra cannot type: Cassandra asks for a type hint ("use type hint to
# disambiguate, example '(int) ?'"), which this system does not read (README); the refusal says so instead.
MARKERS_NOT_TYPED = {
    "SELECT v FROM bound_terms.e WHERE k = ? + 1 AND day = '2024-05-01'":
        "Ambiguous '+' operation with args ? and 1: a bind marker cannot be typed inside an operation here",
    "SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND c_int > 1 + ?":
        "Ambiguous '+' operation with args 1 and ?: a bind marker cannot be typed inside an operation here",
}


def refusal(message):
    """A refusal's message without its kind; a syntax error's as far as its input and what was expected (Cassandra
    gives the input's place and the text around it, this system what the input is)."""
    text = message.split(": ", 1)[1]
    syntax = re.match(r"(?:line \d+:\d+ )?((?:mismatched input|no viable alternative at input) .*?) \(", text)
    return syntax.group(1) if syntax else text


@pytest.mark.parametrize("fmt,answer", CASES, ids=[f"{f}-{a['query'][:100]}" for f, a in CASES])
def test_answers_as_cassandra(databases, fmt, answer):
    db = databases[fmt]
    if "error" in answer:
        # prepare refuses what execute refuses when it reads the statement.
        calls = (db.prepare, db.execute) if "?" in answer["query"] else (db.execute,)
        for call in calls:
            with pytest.raises(Exception) as refused:
                call(answer["query"])
            if answer["query"] in MARKERS_NOT_TYPED:
                assert answer["error"].endswith("use type hint to disambiguate, example '(int) ?'")
                assert refusal(str(refused.value)) == MARKERS_NOT_TYPED[answer["query"]]
            else:
                assert refusal(str(refused.value)) == refusal(answer["error"])
        return
    ours = [[as_cassandra_json(v) for v in row.values()] for row in db.execute(answer["query"])]
    assert ours == [[row[c] for c in answer["columns"]] for row in answer["rows"]]


# A bind marker inside a call that restricts a component of the composite partition key or a clustering column is
# a key restriction, as a marker alone is: Cassandra prepares each (the query command on these files).
PREPARED_AS_KEY_RESTRICTIONS = [
    "SELECT v FROM bound_terms.e WHERE k = blobAsInt(?) AND day = ?",
    "SELECT v FROM bound_terms.e WHERE k = 0 AND day = '2024-01-01' AND c_int = blobAsInt(?)",
    "SELECT v FROM bound_terms.e WHERE k = 0 AND day = '2024-01-01' AND c_int > blobAsInt(?)",
    "SELECT v FROM bound_terms.e WHERE k = 0 AND day = '2024-01-01' AND c_int IN (blobAsInt(?), 1)",
    "SELECT v FROM bound_terms.e WHERE k = 1 AND day = ? AND (c_int, c3) = (blobAsInt(?), ?)",
]


@pytest.mark.parametrize("query", PREPARED_AS_KEY_RESTRICTIONS)
def test_markers_inside_calls_restrict_key_columns(databases, query):
    assert databases["oa"].prepare(query).parameter_count == query.count("?")

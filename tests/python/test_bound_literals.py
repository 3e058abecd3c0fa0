"""Literals read as values of the places they fill, against Cassandra's answers: tests/data/cassandra-generated/
bound-literals (tools/cassandra-fixtures/bound-literals.sh; oa and da written by 5.0, nb by 4.1) holds the tables, the
rows, the SELECTs and Cassandra's answers, which 5.0 and 4.1 give alike.

Every literal inside a collection, tuple or user-type literal is a value of its element's or field's type: the 1 of
{1: 1} against a map<int, decimal> is the decimal 1, which orders and compares as the stored 1.0 does, in a clustering
slice (ascending and descending), = and IN, a multi-column relation, a filter, CONTAINS and CONTAINS KEY, m[k] = v,
token() and element selection; a partition key is found by its bytes ({1: 1} is not the key {1: 1.0}), and a frozen
collection's CONTAINS by Java's equality. A bind marker may stand beside such literals in an IN list: Cassandra
prepares the statement (its answer gives the markers' count) and answers it with values in their places. An integer
literal, or a text of digits, that no long holds names no timestamp: Cassandra refuses it wherever it stands."""

import json
from decimal import Decimal

import pytest

from applied_set import FORMATS, AppliedSet, cassandra_message

SET = AppliedSet("bound-literals", "bl")
CASES = [(fmt, a) for fmt in FORMATS for a in SET.json_lines(f"{fmt}/answers.jsonl")]


@pytest.fixture(scope="module")
def databases(testing):
    return SET.written_by_cassandra(testing)


def test_cassandra_answered_alike():
    SET.assert_every_statement_applied()
    SET.assert_answered_alike()


def as_cassandra_json(v):
    """Our value as Cassandra's JSON answer holds it (decimals read as Decimal): a map keyed by frozen maps with each
    key as its JSON text."""
    if isinstance(v, dict):
        return {key_text(k): as_cassandra_json(x) for k, x in v.items()}
    return v


def key_text(key):
    if isinstance(key, tuple):
        return "{" + ", ".join(f'"{k}": {x}' for k, x in key) + "}"
    return key


def refusal(db, call, query):
    with pytest.raises(Exception) as refused:
        call(query)
    return cassandra_message(str(refused.value))


@pytest.mark.parametrize("fmt,answer", CASES, ids=[f"{f}-{a['query'][:110]}" for f, a in CASES])
def test_answers_as_cassandra(databases, fmt, answer):
    db = databases[fmt]
    query = answer["query"]
    if "markers" in answer:
        assert db.prepare(query).parameter_count == answer["markers"]
        return
    if "error" in answer:
        # prepare refuses what execute refuses whatever the values are.
        for call in (db.execute, db.prepare):
            assert refusal(db, call, query) == cassandra_message(answer["error"])
        return
    ours = [[as_cassandra_json(v) for v in row.values()] for row in db.execute(query)]
    assert ours == [[row[c] for c in answer["columns"]] for row in answer["rows"]]


# The statements with a marker beside collection, tuple and user-type literals in an IN list, and values for their
# markers: Cassandra prepares each, and answers the statement with the values in their places (its answer to that
# text is in the set too).
PREPARED = [
    ("SELECT v FROM bl.bl WHERE pk = 0 AND b IN (?, [1, 2])", ["[3, 4]"]),
    ("SELECT v FROM bl.bl WHERE pk = 0 AND b IN ([1, 2], ?)", ["[3, 4]"]),
    ("SELECT v FROM bl.bl WHERE pk = ? AND b IN ([1, 2], ?)", ["0", "[3, 4]"]),
    ("SELECT v FROM bl.bm WHERE pk = 0 AND c IN (?, {1: 1})", ["{2: 2}"]),
    ("SELECT v FROM bl.bt WHERE pk = 0 AND t IN (?, (1, 'a'))", ["(2, 'b')"]),
    ("SELECT v FROM bl.bt WHERE pk = 0 AND t IN ((1, 'a'), (?, 'b'))", ["2"]),
    ("SELECT v FROM bl.bu WHERE pk = 0 AND u IN (?, {x: 1})", ["{x: 2}"]),
    ("SELECT v FROM bl.bs WHERE pk IN ({1.0, 2}, ?) AND c = ?", ["{3}", "0"]),
    ("SELECT v FROM bl.bs WHERE pk IN (?, {1.0, 2})", ["{3}"]),
    ("SELECT v FROM bl.bs WHERE pk IN (?, {1.0, 2}) AND c > ?", ["{3}", "-1"]),
]


def with_values(markers, values):
    parts = markers.split("?")
    assert len(parts) == len(values) + 1
    return parts[0] + "".join(value + part for value, part in zip(values, parts[1:]))


@pytest.mark.parametrize("markers,values", PREPARED, ids=[m for m, _ in PREPARED])
def test_markers_beside_literals_in_an_in_list(databases, markers, values):
    answers = {a["query"]: a for a in SET.answers}
    assert answers[markers]["markers"] == len(values)
    answer = answers[with_values(markers, values)]
    for db in databases.values():
        assert db.prepare(markers).parameter_count == len(values)
        ours = [list(row.values()) for row in db.execute(with_values(markers, values))]
        assert ours == [[row[c] for c in answer["columns"]] for row in answer["rows"]] != []

"""Integer literals no 64-bit integer holds and literals with a point or an exponent, read for a float, and JSON values
written to one, against Cassandra's answers: tests/data/cassandra-generated/float-integer-literals
(tools/cassandra-fixtures/float-integer-literals.sh) holds the tables, the writes, the SELECTs and Cassandra's answers.
Cassandra reads such a literal for a float as Float.parseFloat reads its text, the float nearest its value, rounded once
(9223372586610589697 is 2^63 + 2^40, not the 2^63 a float rounded from the nearest double would be, and
1.00000005960464477539062500001 is 1.0000001, not 1.0), wherever it stands: a filter, a CONTAINS, a map's key, a
partition key's = and IN, a clustering slice, token(), and the writes' keys, values and elements. INSERT JSON reads a
string so too, and an integer as the float nearest it, but a number with a point as a double first. A double column
and key read the same literals as the double nearest them."""

import math
import re
import struct

import pytest

from applied_set import FORMATS, AppliedSet

SET = AppliedSet("float-integer-literals", "fil")

# The float and double columns of each table (and floats in collections, tuples and user types); every other
# column selected is an int.
FLOATS = {"t": {"f", "e"}, "k": {"k", "c"}}
DOUBLES = {"t": {"d"}, "dk": {"k", "c"}}
IN_FLOATS = {"t": {"s", "m", "tu", "u"}}


def as_float(v):
    """A float32 as its bits; an infinity as the null Cassandra's JSON writes for it."""
    return None if math.isinf(float(v)) else struct.pack(">f", float(v))


def as_double(v):
    return None if math.isinf(float(v)) else float(v)


def floats_in(column, value):
    """The floats of the set s (in order), the map m (its keys Cassandra's JSON texts), the tuple tu or the user
    type u's fields."""
    if column == "s":
        return sorted(as_float(x) for x in value)
    if column == "m":
        return {as_float(k): as_float(v) for k, v in value.items()}
    if column == "u":
        return {k: as_float(v) for k, v in value.items() if not k.startswith("_")}
    return [as_float(x) for x in value]


def canon(table, column, value):
    if value is None:
        return None
    if column in IN_FLOATS.get(table, ()):
        return floats_in(column, value)
    if column in FLOATS.get(table, ()):
        return as_float(value)
    if column in DOUBLES.get(table, ()):
        return as_double(value)
    return value


def test_cassandra_applied_every_write_and_answered_alike():
    SET.assert_every_statement_applied()
    SET.assert_answered_alike()
    assert all("error" not in a for a in SET.answers)


@pytest.fixture(scope="module")
def copies(tmp_path_factory, testing):
    """The rows as our write path wrote them ("ours"), and as Cassandra wrote them, by format."""
    return {"ours": SET.written_by_us(testing, tmp_path_factory.mktemp("float-integer-literals")),
            **SET.written_by_cassandra(testing)}


CASES = [(copy, a) for copy in ("ours",) + FORMATS for a in SET.answers]


@pytest.mark.parametrize("copy,answer", CASES, ids=[f"{c}-{a['query'][:110]}" for c, a in CASES])
def test_answers_as_cassandra(copies, copy, answer):
    table = re.search(r"FROM fil\.(\w+)", answer["query"]).group(1)
    columns = answer["columns"]
    ours = [[canon(table, c, v) for c, v in zip(columns, row.values())]
            for row in copies[copy].execute(answer["query"])]
    assert ours == [[canon(table, c, row[c]) for c in columns] for row in answer["rows"]]

"""Integer literals no 64-bit integer holds, read for a float, against Cassandra's answers:
tests/data/cassandra-generated/float-integer-literals (tools/cassandra-fixtures/float-integer-literals.sh) holds the
tables, the writes, the SELECTs and Cassandra's answers. Cassandra reads such a literal for a float as
Float.parseFloat reads its text, the float nearest its value, rounded once (9223372586610589697 is 2^63 + 2^40, not
the 2^63 a float rounded from the nearest double would be), wherever it stands: a filter, a CONTAINS, a partition
key's = and IN, a clustering slice, token(), and the writes' keys and values. A double column and key read the same
literals as the double nearest them."""

import math
import re
import struct

import pytest

from applied_set import FORMATS, AppliedSet

SET = AppliedSet("float-integer-literals", "fil")

# The float and double columns of each table; every other column selected is an int.
FLOATS = {"t": {"f", "s"}, "k": {"k", "c"}}
DOUBLES = {"t": {"d"}, "dk": {"k", "c"}}


def as_float(v):
    """A float32 as its bits; an infinity as the null Cassandra's JSON writes for it."""
    return None if math.isinf(float(v)) else struct.pack(">f", float(v))


def as_double(v):
    return None if math.isinf(float(v)) else float(v)


def canon(table, column, value):
    if value is None:
        return None
    if column in FLOATS.get(table, ()):
        return sorted(as_float(x) for x in value) if isinstance(value, (list, set, frozenset)) else as_float(value)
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

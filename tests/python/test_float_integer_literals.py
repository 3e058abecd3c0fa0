"""Integer literals no 64-bit integer holds and literals with a point or an exponent, read for a float or a decimal,
and JSON values written to a float, against Cassandra's answers: tests/data/cassandra-generated/float-integer-literals
(tools/cassandra-fixtures/float-integer-literals.sh) holds the tables, the writes, the SELECTs and Cassandra's answers.
Cassandra reads such a literal for a float as Float.parseFloat reads its text, the float nearest its value, rounded once
(9223372586610589697 is 2^63 + 2^40, not the 2^63 a float rounded from the nearest double would be, and
1.00000005960464477539062500001 is 1.0000001, not 1.0), and for a decimal as BigDecimal reads it, every digit kept
(1.00000000000000000001 is not 1), wherever it stands: a filter, a CONTAINS, a map's key, a tuple's or user type's
element, a partition key's = and IN, a clustering slice, a multi-column relation, token(), an element selection, and
the writes' keys, values and elements; NaN and the infinities are no decimal. INSERT JSON reads a string so too, and
an integer (past 64 bits too) as the float nearest it, but a number with a point as a double first; a map's key is
read as its type reads a string, so that "\"1.5\"" and " 1" are refused in Cassandra's words. A double column and key
read the same literals as the double nearest them, a varint an integer literal of any size as itself."""

import math
import re
import struct

import pytest

from applied_set import FORMATS, AppliedSet, cassandra_message

SET = AppliedSet("float-integer-literals", "fil")

# The float and double columns of each table (and floats in collections, tuples and user types); every other
# column selected is an int.
FLOATS = {"t": {"f", "e"}, "k": {"k", "c"}}
DOUBLES = {"t": {"d"}, "dk": {"k", "c"}}
IN_FLOATS = {"t": {"s", "m", "tu", "u"}}
# The columns holding decimals and varints, in collections, tuples and user types too.
DECIMALS = {"de": {"d", "s", "m", "tu", "u", "sv", "e", "f"}, "dek": {"k", "a", "b"}}
# How the maps of fil.mk read their keys (Cassandra's JSON texts, our values); their values are ints.
MAP_KEYS = {"mf": lambda k: as_float(k), "md": lambda k: as_double(k)}
# Our writer writes no tuple in a partition key: fil.tk is read as Cassandra wrote it only.
NOT_OURS = ("tk",)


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


def decimals_in(value):
    """Each decimal as its digits and scale (1.0 is not 1), each varint as its digits: a set's in order, a map's keys
    (Cassandra's JSON texts) and values, a tuple's and a user type's fields."""
    if isinstance(value, dict):
        return {str(k): decimals_in(v) for k, v in value.items() if not str(k).startswith("_")}
    if isinstance(value, (set, frozenset)):
        return sorted(str(x) for x in value)
    if isinstance(value, (list, tuple)):
        return [str(x) for x in value]
    return str(value)


def canon(table, column, value):
    if value is None:
        return None
    if column in DECIMALS.get(table, ()):
        # Cassandra's JSON writes a set as a list.
        return sorted(decimals_in(value)) if column in ("s", "sv") else decimals_in(value)
    if table == "mk" and column.startswith("m"):
        return {MAP_KEYS.get(column, int)(k): v for k, v in value.items()}
    if column in IN_FLOATS.get(table, ()):
        return floats_in(column, value)
    if column in FLOATS.get(table, ()):
        return as_float(value)
    if column in DOUBLES.get(table, ()):
        return as_double(value)
    return value


def test_cassandra_answered_every_statement_alike():
    assert [r["statement"].rstrip(";") for r in SET.results] == SET.statements("statements.cql")
    SET.assert_answered_alike()
    # Cassandra refuses only the map keys no value of their type reads, and an int's JSON string "+-1".
    assert len(SET.refused) == 16 and all(SET.written_table(s) == "mk" for s, _ in SET.refused)


@pytest.mark.parametrize("statement,error", SET.refused, ids=[s[:90] for s, _ in SET.refused])
def test_refused_as_cassandra(tmp_path, testing, statement, error):
    SET.refused_as_cassandra(testing, tmp_path, statement, error)


@pytest.fixture(scope="module")
def ours(tmp_path_factory, testing):
    """The rows as our write path wrote them."""
    return SET.written_by_us(testing, tmp_path_factory.mktemp("float-integer-literals"), leave_out=NOT_OURS)


@pytest.fixture(scope="module")
def cassandras(testing):
    """The rows as Cassandra wrote them, by format."""
    return SET.written_by_cassandra(testing)


def table_of(answer):
    return re.search(r"FROM fil\.(\w+)", answer["query"]).group(1)


CASES = [(copy, a) for copy in ("ours",) + FORMATS for a in SET.answers
         if copy != "ours" or table_of(a) not in NOT_OURS]


@pytest.mark.parametrize("copy,answer", CASES, ids=[f"{c}-{a['query'][:110]}" for c, a in CASES])
def test_answers_as_cassandra(request, copy, answer):
    db = request.getfixturevalue("ours") if copy == "ours" else request.getfixturevalue("cassandras")[copy]
    if "error" in answer:
        with pytest.raises(Exception) as refused:
            db.execute(answer["query"])
        assert cassandra_message(str(refused.value)) == cassandra_message(answer["error"])
        return
    table = table_of(answer)
    columns = answer["columns"]
    ours = [[canon(table, c, v) for c, v in zip(columns, row.values())]
            for row in db.execute(answer["query"])]
    assert ours == [[canon(table, c, row[c]) for c in columns] for row in answer["rows"]]

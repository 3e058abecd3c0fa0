"""Integer literals written past the range of the type their digits are read for, against Cassandra's outcomes:
tests/data/cassandra-generated/integer-literals (tools/cassandra-fixtures/integer-literals.sh) holds the tables, the
writes, Cassandra's outcome of each and its answers on the rows written. A literal no value of its type holds is
refused in the words of the type's reader wherever it is written (a column, a partition or clustering key, a list's
element, a set's, a map's key or value, a tuple's element, a user type's field, an UPDATE's SET and WHERE, a DELETE's
key and slice): "Unable to make byte from '128'" (tinyint), "... short ..." (smallint), "... int ...",
"... long ..." (bigint), "Unable to make long (for date) from: '...'" (timestamp), "Unable to make unsigned int (for
date) from: '...'" (date) and "Unable to make long (for time) from: '...'" (time); the values at each type's limits
are written."""

import pytest

from applied_set import AppliedSet

SET = AppliedSet("integer-literals", "il")


def test_cassandra_refused_each_literal_past_its_types_range_and_answered_alike():
    assert [r["statement"].rstrip(";") for r in SET.results] == SET.statements("statements.cql")
    SET.assert_answered_alike()
    assert all("Unable to make " in error for _, error in SET.refused)


@pytest.mark.parametrize("statement,error", SET.refused, ids=[s[:90] for s, _ in SET.refused])
def test_refused_as_cassandra(tmp_path, testing, statement, error):
    SET.refused_as_cassandra(testing, tmp_path, statement, error)


def as_json(v):
    """A tuple as the list Cassandra's JSON writes it."""
    return list(v) if isinstance(v, tuple) else v


ours, cassandras = SET.copies()
test_answers_as_cassandra = SET.answers_test(as_json)

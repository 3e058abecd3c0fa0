"""INSERT JSON of floats and doubles, against Cassandra's outcomes and answers:
tests/data/cassandra-generated/float-json-texts (tools/cassandra-fixtures/float-json-texts.sh) holds the tables, the
writes, the SELECTs and Cassandra's answers. Cassandra reads a float's JSON string with Float.parseFloat and a
double's with Double.parseDouble, so white space around the number, a type suffix and a hexadecimal number are read
(" 1.5", "1.5 ", "\\t2.5\\n", "1.5f", "2.5d", "0x1p3", "0x1.fffffeP127f"), each rounded once to the nearest float or
double, in a column, a clustering column, a list, a set, a map's keys and values and a tuple; Jackson reads a JSON
number no double holds (1e309, an integer of 400 digits) as Infinity, which is what is stored. What Java reads as no
number is refused in Cassandra's words ("Unable to make float from '1.5 f'"), and so are a decimal's and an int's
string with white space around them. Our writer writes the same statements; every SELECT answers alike on its files
and on Cassandra's."""

import pytest

from applied_set import AppliedSet

SET = AppliedSet("float-json-texts", "fj")

# INSERT JSON reads no decimal here (see the README): its refusal names the JSON kind, not Cassandra's reason.
DECIMAL_REFUSAL = "Error decoding JSON value for de: Cannot convert JSON string to CQL type decimal"


def test_cassandra_refused_only_what_java_reads_as_no_number():
    assert [r["statement"].rstrip(";") for r in SET.results] == SET.statements("statements.cql")
    SET.assert_answered_alike()
    assert {SET.written_table(s) for s, _ in SET.refused} == {"t", "other"}
    assert all(" 1" in s or "Unable to make float" in e or "Unable to make double" in e or "decimal" in e
               for s, e in SET.refused)


@pytest.mark.parametrize("statement,error", SET.refused, ids=[s[:90] for s, _ in SET.refused])
def test_refused_as_cassandra(tmp_path, testing, statement, error):
    if '"de"' not in statement:
        SET.refused_as_cassandra(testing, tmp_path, statement, error)
        return
    writer = SET.writable(testing, tmp_path, "other")
    try:
        with pytest.raises(ValueError, match=DECIMAL_REFUSAL):
            writer.execute(statement)
    finally:
        writer.close()


ours, cassandras = SET.copies()
test_answers_as_cassandra = SET.answers_test()

"""inet texts read as Java's InetAddress.getByName reads them, against Cassandra's answers:
tests/data/cassandra-generated/inet-texts (tools/cassandra-fixtures/inet-texts.sh) holds the tables, the writes, the
SELECTs and Cassandra's outcomes and answers. An IPv6 text's embedded IPv4 part may have leading zeros
('::ffff:01.02.03.04' and '::ffff:1.2.3.04' are 1.2.3.4), a group may have more than four hexadecimal digits
('::000001' is ::1), a numeric scope names no part of the address and is dropped ('fe80::1%1' and '[fe80::1%99]' are
fe80::1), and an INSERT JSON map key is the address its string spells ("1" is 0.0.0.1, "127.1" 127.0.0.1): in a
partition key, a clustering column, a regular column, sets, a list, maps, a tuple, UPDATE and DELETE keys and INSERT
JSON, and in SELECTs (=, IN, slices, multi-column relations, token(), CONTAINS, CONTAINS KEY, filters). Our writer
writes the same statements; every SELECT answers alike on its files and on Cassandra's, and what Cassandra refuses
('fe80::1%', '::ffff:1.2.3.4%1', '::ffff:1.2.3', a scope past an int) is refused in its words."""

import pytest

from applied_set import AppliedSet

SET = AppliedSet("inet-texts", "it")


def test_cassandra_applied_the_writes_and_answered_every_query_alike():
    assert [r["statement"].rstrip(";") for r in SET.results] == SET.statements("statements.cql")
    SET.assert_answered_alike()
    # Cassandra refuses only the texts Java reads as no address (and " 1", a host name, as a map key).
    assert all("Unable to make inet address from" in error for _, error in SET.refused)


@pytest.mark.parametrize("statement,error", SET.refused, ids=[s[:90] for s, _ in SET.refused])
def test_refused_as_cassandra(tmp_path, testing, statement, error):
    SET.refused_as_cassandra(testing, tmp_path, statement, error)


ours, cassandras = SET.copies()
test_answers_as_cassandra = SET.answers_test()


# A scope naming an interface is read against the host's interfaces (Java takes 'fe80::1%eth0' where the host has
# eth0 and the address, and refuses it elsewhere): its answer depends on the host, so it is refused everywhere, in
# the words Cassandra refuses it with on a host without that interface.
NAMED_SCOPES = ["fe80::1%eth0", "fe80::1%lo", "[fe80::1%eth0]", "fe80::1%1x"]


@pytest.mark.parametrize("text", NAMED_SCOPES)
def test_a_scope_naming_an_interface_is_refused(tmp_path, testing, cassandras, text):
    writer = SET.writable(testing, tmp_path, "p")
    try:
        with pytest.raises(ValueError, match=r"Unable to make inet address from '" + text.replace("[", r"\[") + "'"):
            writer.execute(f"INSERT INTO it.p (k, c, d) VALUES (9, '{text}', 0) USING TIMESTAMP 1")
        with pytest.raises(ValueError, match="Unable to make inet address from"):
            writer.execute(f"INSERT INTO it.p JSON '{{\"k\": 9, \"c\": \"1.2.3.4\", \"d\": 0, \"m\": {{\"{text}\": 1}}}}'")
    finally:
        writer.close()
    with pytest.raises(Exception, match="Unable to make inet address from"):
        cassandras["oa"].execute(f"SELECT k FROM it.p WHERE k = 1 AND c = '{text}'")

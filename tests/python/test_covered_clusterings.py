"""Generations our writer flushes beside range tombstones open at either end, inclusive and exclusive, on ascending
and descending columns and over prefixes of two columns, with rows, static rows, partition, row and cell deletions
and expiring cells, read as a node reads them: tests/data/cassandra-generated/covered-clusterings
(tools/cassandra-fixtures/writer-metadata.sh) holds the tables, the writes in two flushes, the SELECTs (the partition
whole and reversed, each clustering alone, slices open and closed at either end, forwards and reversed, the table
whole) and a Cassandra 5.0 node's answers on Cassandra's own generations. A node leaves a generation out of a read,
or orders the merge of the generations it reads, by the figures of its Statistics.db; the same node, and a 4.1 one,
answer alike on our generations (the script checks it and records their bytes in
tests/data/writer/cassandra-metadata-check.tsv, to which the writer test holds our flushes), and so do we."""

import ipaddress
import re
import struct
from decimal import Decimal

import pytest

from applied_set import NOW, REFERENCE_NOW, AppliedSet, assert_answers_as

SET = AppliedSet("covered-clusterings", "cov")


def generations(table):
    """TABLE's writes, a list per generation (the fixture tool flushes at each `-- flush` of statements.cql)."""
    text = (SET.corpus / "statements.cql").read_text(encoding="utf-8")
    out = []
    for block in text.split("-- flush\n"):
        body = "\n".join(l for l in block.splitlines() if not l.startswith("--"))
        writes = [s.strip() for s in body.split(";") if s.strip() and SET.written_table(s.strip()) == table]
        if writes:
            out.append(writes)
    return out


def as_json(v):
    """A value as Cassandra's JSON answer has it: a float (the one float column) by its 32 bits, an inet as Java's
    InetAddress.getHostAddress writes it (an IPv6 address in eight groups, none left out)."""
    if isinstance(v, (float, Decimal)):
        return struct.pack(">f", float(v))
    if isinstance(v, ipaddress.IPv6Address):
        return ":".join(f"{int(g, 16):x}" for g in v.exploded.split(":"))
    return str(v) if isinstance(v, ipaddress.IPv4Address) else v


@pytest.fixture(scope="module")
def ours(testing, tmp_path_factory):
    """Our writer's generations of every table, flushed where Cassandra flushed, read at the answers' moment."""
    root = tmp_path_factory.mktemp("covered-clusterings")
    data = root / "data" / SET.keyspace
    data.mkdir(parents=True)
    for table in SET.tables():
        writer = SET.writable(testing, root, table)
        for writes in generations(table):
            for s in writes:
                writer.execute(s)
            assert writer.flush_run()
        writer.close()
        (root / "w" / table / "data" / SET.keyspace / table).rename(data / table)
    db = testing.open_at(str(root / "data"), REFERENCE_NOW, str(SET.corpus / "schema.cql"))
    yield db
    db.close()


def test_cassandra_applied_every_write():
    SET.assert_every_statement_applied()
    assert NOW == 1717200000 and all(len(generations(t)) == 2 for t in SET.tables())


@pytest.mark.parametrize("table", SET.tables())
def test_answers_as_a_node(ours, table):
    answers = [a for a in SET.answers if re.search(rf" FROM cov\.{table}\b", a["query"])]
    assert answers
    for answer in answers:
        assert_answers_as(ours, answer, as_json, as_json)

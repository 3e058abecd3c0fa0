"""GROUP BY over clustering values that their type's order has equal though their bytes differ, against Cassandra's
answers: tests/data/cassandra-generated/equal-groups (tools/cassandra-fixtures/equal-groups.sh) holds the tables, the
writes, the SELECTs and Cassandra's answers. Cassandra's group maker starts a group at a new partition key (by its
bytes) or a clustering prefix its clustering comparator has unequal to the last one: the decimals 1, 1.0 and 1.00, the
varints 1 and 0x0001, frozen sets, tuples and user types holding such decimals are one group each, shown by its first
row, through IN, ORDER BY (which orders the groups), slices, filters and limits, and when the two forms lie in two
generations; a double's -0.0 and 0.0 are two groups and its NaNs one; partition keys 1 and 1.0 are two."""

import re
from decimal import Decimal

import pytest

from applied_set import FORMATS, AppliedSet, assert_answers_as, canon
from test_equal_clustering_bytes import scaled

SET = AppliedSet("equal-groups", "gb")


def as_written(v):
    """Our value as the fixture tool's JSON gives it: a decimal with its scale (one of scale 0 as the integer the
    JSON reads), a NaN as null, a float or double with its sign, a set as a list, a user-type value as a dict."""
    if isinstance(v, Decimal) and v.as_tuple().exponent == 0:
        return int(v)
    if isinstance(v, float):
        return canon(v)
    if isinstance(v, (set, frozenset)):
        return [as_written(x) for x in sorted(v)]
    if isinstance(v, (list, tuple)):
        return [as_written(x) for x in v]
    if isinstance(v, dict):
        return {k: as_written(x) for k, x in v.items() if k not in ("_type", "_keyspace")}
    return scaled(v)


def expected(v):
    """Cassandra's JSON value, each number with its digits as written (-0.0, 1.00)."""
    if isinstance(v, (list, tuple)):
        return [expected(x) for x in v]
    if isinstance(v, dict):
        return {k: expected(x) for k, x in v.items()}
    return scaled(v)


@pytest.fixture(scope="module")
def ours(testing, tmp_path_factory):
    """Our writer's copy, a writable database per table, each generation flushed and found by a refresh; but the
    tables written with functions (blobAsVarint, blobAsDouble), which our writer does not take."""
    root = tmp_path_factory.mktemp("equal-groups")
    live = {}
    for table in OUR_TABLES:
        live[table] = SET.written_in_generations(testing, root, table)
    yield live
    for db in live.values():
        db.close()


@pytest.fixture(scope="module")
def cassandras(testing):
    return SET.written_by_cassandra(testing)


def test_cassandra_applied_every_write_and_answered_every_query_alike():
    SET.assert_every_statement_applied()
    SET.assert_answered_alike()


def table_of(answer):
    return re.search(r" FROM gb\.(\w+)", answer["query"]).group(1)


OUR_TABLES = [t for t in SET.tables() if not any("blobAs" in s for g in SET.generations(t) for s in g)]
CASES = [(copy, a) for copy in ("ours",) + FORMATS for a in SET.answers if copy != "ours" or table_of(a) in OUR_TABLES]


@pytest.mark.parametrize("copy,answer", CASES, ids=[f"{c}-{a['query'][:100]}" for c, a in CASES])
def test_groups_as_cassandra(ours, cassandras, copy, answer):
    db = ours[table_of(answer)] if copy == "ours" else cassandras[copy]
    assert_answers_as(db, answer, as_written, expected)
    if not answer["query"].startswith("SELECT JSON"):
        streamed = [[as_written(v) for v in row.values()] for row in db.execute_streaming(answer["query"])]
        assert streamed == [[expected(row[c]) for c in answer["columns"]] for row in answer["rows"]]

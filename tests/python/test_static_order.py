"""ORDER BY over partitions that hold only their static columns, against Cassandra's answers:
tests/data/cassandra-generated/static-order (tools/cassandra-fixtures/static-order.sh) holds the tables, the writes,
the SELECTs and Cassandra's answers. Such a partition answers one row whose clustering columns are null. Cassandra
orders the rows of an ORDER BY with a comparator over each ordered column's declared type (reversed for a column
declared DESC) that puts null first, and reverses it where the ORDER BY runs against the clustering order: the null
row comes first in the column's declared order, so last under ORDER BY c1 ASC of a c1 DESC column and first under
ORDER BY c1 DESC; first under ASC and last under DESC of an ASC column. A partition of static values only is made by
an UPDATE of the static column, an INSERT of the key and the static column, and a range deletion of all its rows in
a later generation; with LIMIT, PER PARTITION LIMIT, SELECT JSON, GROUP BY and a composite partition key."""

import pytest

from applied_set import FORMATS, AppliedSet, assert_answers_as

SET = AppliedSet("static-order", "so")


def test_every_statement_is_applied_by_cassandra():
    SET.assert_every_statement_applied()


def test_every_query_has_cassandras_answer():
    SET.assert_answered_alike()
    assert all("error" not in a for a in SET.answers)


@pytest.fixture(scope="module")
def copies(testing, tmp_path_factory):
    """Our writer's copy of the rows, and each of Cassandra's."""
    return {"ours": SET.written_by_us(testing, tmp_path_factory.mktemp("static-order")),
            **SET.written_by_cassandra(testing)}


CASES = [(copy, a) for copy in ("ours",) + FORMATS for a in SET.answers]


def rows_of(rows):
    return [list(row.values()) for row in rows]


@pytest.mark.parametrize("copy,answer", CASES, ids=[f"{c}-{a['query'][:100]}" for c, a in CASES])
def test_answers_as_cassandra(copies, copy, answer):
    db = copies[copy]
    assert_answers_as(db, answer, lambda v: v)
    # A stream runs the same pipeline.
    assert rows_of(db.execute_streaming(answer["query"])) == rows_of(db.execute(answer["query"]))


def test_an_export_takes_the_rows_in_cassandras_order(copies, tmp_path):
    pq = pytest.importorskip("pyarrow.parquet")
    out = tmp_path / "rows.parquet"
    for a in SET.answers:
        if a["query"].startswith("SELECT JSON"):
            continue
        assert copies["oa"].export_parquet(a["query"], str(out)) == len(a["rows"])
        table = pq.read_table(str(out))
        assert [list(row.values()) for row in table.to_pylist()] == [
            [row[c] for c in a["columns"]] for row in a["rows"]], a["query"]

"""One clustering value written in several generations as values its type's order has equal though their bytes differ
([1], [1.0] and [1.00] in a frozen<list<decimal>> clustering column, 1, 1.0 and 1.00 in a decimal one), against
Cassandra's answers: tests/data/cassandra-generated/equal-clusterings (tools/cassandra-fixtures/equal-clusterings.sh)
holds the tables, the writes in three generations, the SELECTs and Cassandra's answers. The row is one, answered with
the bytes of the newest generation that holds it: whichever generation holds its newest cells or the most of its
columns, or only a cell's deletion, whatever order the data directory lists the generations in and the refreshes found
them one by one, through a scan, a partition read, a slice, an IN and a stream; and a compaction's generation keeps
those bytes. Cassandra answers the bytes of the last version of the row its merge takes up, which is the newest
generation's in most of these tables but an older one's where a newer generation holds a deletion before the row (a
row's or a range's; ec.f to ec.h): there the rows and their values are Cassandra's, equal by the type's order, and the
bytes the newest generation's, an intended difference (README)."""

import re
from decimal import Decimal

import pytest

import halvex
from applied_set import FORMATS, NOW, AppliedSet, assert_answers_as

SET = AppliedSet("equal-clusterings", "ec")


def scaled(v):
    """A value with each decimal as its text, so that its scale takes part in the comparison (1.0 == 1 in Python)."""
    if isinstance(v, Decimal):
        return str(v)
    if isinstance(v, (list, tuple)):
        return [scaled(x) for x in v]
    return v


@pytest.fixture(scope="module")
def ours(testing, tmp_path_factory):
    """Our writer's copy, a writable database per table, each generation flushed and found by a refresh of its
    own; and the same files opened anew."""
    root = tmp_path_factory.mktemp("equal-clusterings")
    live, reopened = {}, {}
    for table in SET.tables():
        live[table] = SET.written_in_generations(testing, root, table)
        reopened[table] = testing.open_at(str(root / "w" / table / "data"), NOW, str(SET.corpus / "schema.cql"))
    yield {"ours": live, "ours-reopened": reopened}
    for db in list(live.values()) + list(reopened.values()):
        db.close()


@pytest.fixture(scope="module")
def cassandras(testing):
    return SET.written_by_cassandra(testing)


def test_cassandra_applied_every_write_and_answered_every_query_alike():
    SET.assert_every_statement_applied()
    SET.assert_answered_alike()


# The tables where Cassandra answers the row with an older generation's bytes (its merge takes up the newest
# generation's version first when that generation holds a deletion before the row), and the clustering bytes this
# system answers there: the newest generation's.
NEWEST_BYTES = {"f": "1.00", "g": "1.00", "h": "1.00"}


def table_of(answer):
    return re.search(r" FROM ec\.(\w+)", answer["query"]).group(1)


def intended(answer):
    """Cassandra's answer, with the clustering bytes of the newest generation where this system's differ."""
    newest = NEWEST_BYTES.get(table_of(answer))
    if newest is None:
        return answer
    rows = []
    for row in answer["rows"]:
        assert Decimal(newest) == row["c"] and newest != str(row["c"])
        rows.append({**row, "c": Decimal(newest)})
    return {**answer, "rows": rows}


def test_cassandra_answers_an_older_generations_bytes_where_a_newer_one_deletes_before_the_row():
    older = {table_of(a): {str(row["c"]) for row in a["rows"]} for a in SET.answers if table_of(a) in NEWEST_BYTES}
    assert older == {"f": {"1.0"}, "g": {"1.0"}, "h": {"1"}}


CASES = [(copy, a) for copy in ("ours", "ours-reopened") + FORMATS for a in SET.answers]


@pytest.mark.parametrize("copy,answer", CASES, ids=[f"{c}-{a['query'][:100]}" for c, a in CASES])
def test_answers_as_cassandra(ours, cassandras, copy, answer):
    db = ours[copy][table_of(answer)] if copy in ours else cassandras[copy]
    expected = intended(answer)
    assert_answers_as(db, expected, scaled, scaled)
    streamed = [[scaled(v) for v in row.values()] for row in db.execute_streaming(answer["query"])]
    assert streamed == [[scaled(row[c]) for c in expected["columns"]] for row in expected["rows"]]


def test_a_compaction_keeps_the_bytes_the_reads_answered(tmp_path):
    # Four generations, each newer one holding more rows (a compaction takes its inputs smallest first), and the
    # newest holding the row's oldest cells.
    (tmp_path / "schema.cql").write_text(
        "CREATE TABLE ks.g (k int, c frozen<list<decimal>>, v int, w int, PRIMARY KEY (k, c));\n")
    generations = [("[1]", "v", 40), ("[1.0]", "w", 30), ("[1.00]", "v", 20), ("[1.000]", "w", 10)]
    with halvex.open(str(tmp_path / "data"), schema=str(tmp_path / "schema.cql"), writable=True,
                     write_dir=str(tmp_path)) as db:
        for g, (literal, column, ts) in enumerate(generations):
            for k in range(1, 2 + 2 * g):
                db.execute(f"INSERT INTO ks.g (k, c, v) VALUES ({k}, [{k}], {k})")
            db.execute(f"INSERT INTO ks.g (k, c, {column}) VALUES (0, {literal}, {ts}) USING TIMESTAMP {ts}")
            db.flush_run()
        db.refresh()
        before = [(str(r["c"][0]), r["v"], r["w"]) for r in db.execute("SELECT c, v, w FROM ks.g WHERE k = 0")]
        assert before == [("1.000", 40, 30)]
        assert len(db.maintenance_step(60000).completed_merges) == 1
        db.refresh()
        assert len(list((tmp_path / "data" / "ks" / "g").glob("*-Data.db"))) == 1
        assert [(str(r["c"][0]), r["v"], r["w"]) for r in db.execute("SELECT c, v, w FROM ks.g WHERE k = 0")] == before

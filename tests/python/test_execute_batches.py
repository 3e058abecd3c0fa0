"""execute() over a full scan longer than the batches its rows are made in:
the answer of the whole table, and the result-size guards failing the whole
statement with the figures of the whole result, never a partial one."""

import pytest

import halvex

SCHEMA_CQL = """
CREATE KEYSPACE ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};
CREATE TABLE ks.t (pk int, ck int, v text, PRIMARY KEY (pk, ck));
"""
PARTITIONS = 50
ROWS_PER_PARTITION = 50  # 2,500 rows: a scan hands them on in batches of a few hundred
ROWS = PARTITIONS * ROWS_PER_PARTITION
QUERIES = ["SELECT * FROM ks.t", "SELECT v, pk FROM ks.t"]


@pytest.fixture(scope="module")
def table(tmp_path_factory):
    root = tmp_path_factory.mktemp("batches")
    schema = root / "schema.cql"
    schema.write_text(SCHEMA_CQL)
    write_dir = root / "w"
    with halvex.open(str(write_dir / "data"), schema=str(schema), writable=True, write_dir=str(write_dir)) as db:
        for pk in range(PARTITIONS):
            inserts = " ".join(f"INSERT INTO ks.t (pk, ck, v) VALUES ({pk}, {ck}, 'v{pk}-{ck}');"
                               for ck in range(ROWS_PER_PARTITION))
            db.execute(f"BEGIN BATCH {inserts} APPLY BATCH")
        db.flush_run()
    return str(write_dir / "data"), str(schema)


def open_table(table, **query):
    config = halvex.performance_optimized()
    config["query"].update(query)
    return halvex.open(table[0], schema=table[1], config=config)


@pytest.mark.parametrize("query", QUERIES)
def test_execute_gives_the_rows_and_columns_the_stream_gives(table, query):
    with open_table(table) as db:
        result = db.execute(query)
        streamed = [row.items() for row in db.execute_streaming(query)]
        assert len(result) == result.rows_affected == ROWS
        assert [row.items() for row in result] == streamed
        assert [c.name for c in result.columns] == list(result.rows[0].keys())
        assert len({row["pk"] for row in result}) == PARTITIONS


def test_too_many_rows_fail_the_statement(table):
    with open_table(table, max_result_rows=ROWS - 1) as db:
        with pytest.raises(halvex.QueryError) as refused:
            db.execute(QUERIES[0])
    # The message names the bound, the setting that raises it and the way to read any number of rows.
    assert str(refused.value) == (
        f"Query execution error: Result set too large: more than {ROWS - 1} rows, the bound query.max_result_rows "
        "sets; add a LIMIT, raise query.max_result_rows, or read the rows as they come with execute_streaming")
    with open_table(table, max_result_rows=ROWS) as db:
        assert len(db.execute(QUERIES[0])) == ROWS


# Statements whose rows are all held before the first is handed on (a computed item, DISTINCT): a stream and an
# export of them hold the rows as execute does, so their refusal does not send the reader to execute_streaming.
HELD_WHOLE = [("SELECT pk, ck, token(pk) FROM ks.t", ROWS), ("SELECT DISTINCT pk FROM ks.t", PARTITIONS)]


@pytest.mark.parametrize("query,rows", HELD_WHOLE)
@pytest.mark.parametrize("call", ["execute", "execute_streaming", "export_parquet"])
def test_too_many_rows_of_a_statement_held_whole_name_no_stream(table, tmp_path, query, rows, call):
    calls = {
        "execute": lambda db: db.execute(query),
        "execute_streaming": lambda db: list(db.execute_streaming(query)),
        "export_parquet": lambda db: db.export_parquet(query, str(tmp_path / "out.parquet")),
    }
    with open_table(table, max_result_rows=rows - 1) as db:
        with pytest.raises(halvex.QueryError) as refused:
            calls[call](db)
    assert str(refused.value) == (
        f"Query execution error: Result set too large: more than {rows - 1} rows, the bound query.max_result_rows "
        "sets; add a LIMIT or raise query.max_result_rows (execute_streaming and export_parquet hold the rows of "
        "this statement whole as well)")
    with open_table(table, max_result_rows=rows) as db:
        assert len(calls["execute_streaming"](db)) == rows


def test_too_many_bytes_report_the_whole_result(table):
    # Whatever the budget, the refusal states the estimate of every row, as
    # one made over the finished result does.
    messages = []
    for budget in (1000, 20000):
        with open_table(table, max_result_bytes=budget) as db:
            with pytest.raises(halvex.HalvexError) as refused:
                db.execute(QUERIES[0])
        message = str(refused.value)
        assert f"exceeded the {budget}-byte materialization budget, the bound query.max_result_bytes sets" in message
        assert "raise query.max_result_bytes" in message and "execute_streaming" in message
        assert f"across {ROWS} rows" in message
        messages.append(message.split("(estimated ")[1].split(" bytes")[0])
    assert messages[0] == messages[1]

"""A materialized view's rows after its base row moved. When a base row's column that the view's primary key holds
changes (or is deleted), Cassandra's view update writes the old view row a primary-key liveness that is expired
from the start (TTL 2147483647) and leaves its other cells: such a view (one whose key holds a column that is no key
column of its base) counts a row only while its primary-key liveness is live.

- The shared node-states folder's mv-stale-row (a live node's snapshot of keyspace mv9: by_email over base, its
  moved row's expired liveness in a generation of its own; by_email2, that liveness beside the live cell in one
  generation): the driver's answers through every door, with the view's schema files (read by its definition),
  with the base tables' only and with none (read by what the files hold), and as DESCRIBE output gives them."""

import json
import shutil
import time

import pyarrow.parquet as pq
import pytest

import halvex
from shared_fixtures import require_shared

VIEWS = ("by_email", "by_email2")
# DESCRIBE KEYSPACE mv9 as cqlsh prints it, less the options.
DESCRIBE = """CREATE KEYSPACE mv9 WITH replication = {'class': 'SimpleStrategy', 'replication_factor': '1'};

CREATE TABLE mv9.base (
    id int PRIMARY KEY,
    city text,
    email text
) WITH gc_grace_seconds = 864000;

CREATE MATERIALIZED VIEW mv9.by_email AS
    SELECT *
    FROM mv9.base
    WHERE email IS NOT NULL AND id IS NOT NULL
    PRIMARY KEY (email, id)
 WITH CLUSTERING ORDER BY (id ASC)
    AND gc_grace_seconds = 864000;
"""


def state():
    return require_shared("node-states", "mv-stale-row")


def driver():
    return json.loads((state() / "driver.json").read_text())


def values(results):
    return sorted(tuple(row.values()) for row in results)


def schemas(tmp_path):
    """Each schema the view's files are read with: its snapshot's files, the base tables' only, none, DESCRIBE."""
    describe = tmp_path / "describe.cql"
    describe.write_text(DESCRIBE)
    return {"the view's schema files": state() / "schema",
            "the base tables only": state() / "schema-tables-only.cql",
            "no schema": None,
            "DESCRIBE output": describe}


@pytest.mark.filterwarnings("ignore:Reading the materialized view")
@pytest.mark.parametrize("schema", ["the view's schema files", "the base tables only", "no schema",
                                    "DESCRIBE output"])
@pytest.mark.parametrize("view", VIEWS)
def test_a_moved_row_is_no_row_through_every_door(schema, view, tmp_path):
    answers = driver()
    want = sorted(tuple(r) for r in answers[f"SELECT * FROM mv9.{view}"]["rows"])
    given = schemas(tmp_path)[schema]
    with halvex.open(str(state() / "data"), **({"schema": str(given)} if given else {})) as db:
        # The view reads with the columns its files declare: its key as key and column1.
        table = f"mv9.{view}"
        assert values(db.execute(f"SELECT * FROM {table}")) == want
        assert values(db.execute_streaming(f"SELECT * FROM {table}")) == want
        assert values(db.execute(f"SELECT COUNT(*) FROM {table}")) == [(2,)]
        assert values(db.execute(f"SELECT * FROM {table} WHERE key = 'a@x'")) == []
        assert values(db.execute(f"SELECT * FROM {table} WHERE key = 'a@x' AND column1 = 1")) == []
        assert values(db.execute(f"SELECT COUNT(*) FROM {table} WHERE key = 'a@x'")) == [(0,)]
        assert values(db.execute(f"SELECT * FROM {table} WHERE key IN ('a@x', 'a2@x')")) == [("a2@x", 1, "c1")]
        assert values(db.execute(f"SELECT * FROM {table} WHERE city = 'c1' ALLOW FILTERING")) == [("a2@x", 1, "c1")]
        assert values(db.execute(f"SELECT * FROM {table} WHERE column1 = 1 ALLOW FILTERING")) == [("a2@x", 1, "c1")]
        assert values(db.execute_streaming(f"SELECT key FROM {table} WHERE city = 'c1' ALLOW FILTERING")) == [
            ("a2@x",)]
        out = tmp_path / "view.parquet"
        assert db.export_parquet(f"SELECT * FROM {table}", str(out)) == 2
        assert sorted(tuple(r.values()) for r in pq.read_table(out).to_pylist()) == want
        if view == "by_email":
            written = answers["SELECT email, id, WRITETIME(city) FROM mv9.by_email"]["rows"]
            assert values(db.execute(f"SELECT key, column1, WRITETIME(city) FROM {table}")) == sorted(
                tuple(r) for r in written)


def test_the_views_definition_is_said_to_give_its_rows_not_its_columns(tmp_path):
    with pytest.warns(RuntimeWarning) as caught:
        halvex.open(str(state() / "data"), schema=str(state() / "schema")).close()
    assert [str(w.message) for w in caught] == [
        f"Reading the materialized view mv9.{view} with the columns its files declare: of its CREATE MATERIALIZED "
        "VIEW only the base table and the primary key are read, which tell which of its rows are live "
        f"({state() / 'schema' / (view + '.cql')})" for view in VIEWS]
    describe = schemas(tmp_path)["DESCRIBE output"]
    with pytest.warns(RuntimeWarning, match=r"^Reading the materialized view mv9\.by_email \(statement 3\) with the "
                                            r"columns its files declare"):
        halvex.open(str(state() / "data"), schema=str(describe)).close()
    # The view without its base table: read as a view whose definition is not given, the moved row no row.
    alone = tmp_path / "alone"
    alone.mkdir()
    shutil.copy(state() / "schema" / "by_email.cql", alone)
    (alone / "base2.cql").write_text("CREATE TABLE mv9.base2 (id int PRIMARY KEY, email text, city text);\n")
    message = ("Reading the materialized view mv9.by_email as a view whose definition is not given: its base table "
               f"mv9.base is not defined by the schema given ({alone / 'by_email.cql'})")
    with pytest.warns(RuntimeWarning) as caught:
        db = halvex.open(str(state() / "data"), schema=str(alone))
    assert [str(w.message) for w in caught] == [message]
    with db:
        assert values(db.execute("SELECT * FROM mv9.by_email")) == [("a2@x", 1, "c1"), ("b@x", 2, "c2")]


def test_a_view_the_schema_defines_is_not_a_table_read_without_a_schema(tmp_path):
    """The keyspace's snapshot files with a table that was never flushed (a keyspace snapshot writes its
    schema.cql, DESCRIBE KEYSPACE lists it): that table has no files, and nothing is read without a schema (the
    views are the schema's), so nothing is told of it."""
    schema = tmp_path / "schema"
    shutil.copytree(state() / "schema", schema)
    (schema / "empty.cql").write_text("CREATE TABLE mv9.empty (id int PRIMARY KEY, email text);\n")
    with pytest.warns(RuntimeWarning) as caught:
        halvex.open(str(state() / "data"), schema=str(schema)).close()
    assert [str(w.message) for w in caught] == [
        f"Reading the materialized view mv9.{view} with the columns its files declare: of its CREATE MATERIALIZED "
        "VIEW only the base table and the primary key are read, which tell which of its rows are live "
        f"({schema / (view + '.cql')})" for view in VIEWS]


VIEW_OVER = ("CREATE MATERIALIZED VIEW ks.v AS SELECT * FROM ks.base WHERE email IS NOT NULL AND id IS NOT NULL "
             "PRIMARY KEY ({key});\n")


@pytest.mark.filterwarnings("ignore:Reading the materialized view")
@pytest.mark.parametrize("base_key, view_key, rows", [
    # Keyed by a column that is no key column of its base: a row lives only while its primary-key liveness does.
    ("id", "email, id", [("b", 2, "c2")]),
    # Keyed by its base's key columns: a live cell keeps a row, as in a table.
    ("(email, id)", "id, email", [("a", 1, "c1"), ("b", 2, "c2")]),
])
def test_a_views_definition_says_whether_its_rows_live_by_their_liveness(base_key, view_key, rows, testing,
                                                                         tmp_path):
    """Row ('a', 1) of view ks.v as a view's update writes it when the base's key column email is written with a
    TTL: the view row's primary-key liveness takes the TTL, its cell city does not. Once the TTL has run out the
    row is no row in the first view (Cassandra's enforceStrictLiveness), a row in the second, and a row read
    without the view's definition."""
    table = tmp_path / "table.cql"
    table.write_text("CREATE TABLE ks.v (email text, id int, city text, PRIMARY KEY (email, id));\n")
    with halvex.open(str(tmp_path / "data"), schema=str(table), writable=True, write_dir=str(tmp_path)) as db:
        db.execute("INSERT INTO ks.v (email, id) VALUES ('a', 1) USING TTL 100 AND TIMESTAMP 10")
        db.execute("UPDATE ks.v USING TIMESTAMP 10 SET city = 'c1' WHERE email = 'a' AND id = 1")
        db.execute("INSERT INTO ks.v (email, id, city) VALUES ('b', 2, 'c2') USING TIMESTAMP 10")
    later = int(time.time()) + 1000
    schema = tmp_path / "schema"
    schema.mkdir()
    (schema / "base.cql").write_text(f"CREATE TABLE ks.base (id int, email text, city text, PRIMARY KEY ({base_key}));\n")
    (schema / "v.cql").write_text(VIEW_OVER.format(key=view_key))
    with testing.open_at(str(tmp_path / "data"), later, str(schema)) as db:
        assert values(db.execute("SELECT * FROM ks.v")) == rows
        assert values(db.execute("SELECT * FROM ks.v WHERE key = 'a'")) == [r for r in rows if r[0] == "a"]
    with testing.open_at(str(tmp_path / "data"), later, str(schema / "base.cql")) as db:
        assert values(db.execute("SELECT * FROM ks.v")) == [("a", 1, "c1"), ("b", 2, "c2")]

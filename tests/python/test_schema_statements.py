"""Every statement of a CQL schema file is read, refused, or named in a warning as it is passed over.

CQL's grammar reads COLUMNFAMILY wherever TABLE stands: a CREATE COLUMNFAMILY is read as the CREATE TABLE it is,
with its checks and refusals, at a read-only open and a writable one. A statement a schema file is not read for (a
DROP, an INSERT, a CREATE FUNCTION, an ALTER KEYSPACE...) reaches the user as a RuntimeWarning naming it, its number
and the file; an index, which a node's snapshot schema.cql prints beside its table, is passed over without a word,
and so is nothing else Cassandra writes into a schema file."""

import warnings

import pytest

from test_schema_paths import cassandra_written_schemas

TABLE_A = "CREATE TABLE ks.a (k int PRIMARY KEY, v int);\n"


def opened(halvex, tmp_path, text, writable):
    """The database opened on a data directory holding no generation with TEXT as its schema file, and the open's
    warnings (read-only, it holds an empty keyspace directory: one holding none is told of)."""
    schema = tmp_path / "schema.cql"
    schema.write_text(text)
    options = {"writable": True, "write_dir": str(tmp_path)} if writable else {}
    (tmp_path / "data" / ("" if writable else "ks")).mkdir(parents=True, exist_ok=True)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        db = halvex.open(str(tmp_path / "data"), schema=str(schema), **options)
    return db, [str(w.message) for w in caught], schema


# A schema file, the table its column family declares and a row to write into it (a writable database writes the
# first table by keyspace and name: here the column family).
COLUMN_FAMILIES = {
    "beside a table": ("CREATE TABLE ks.b (k int PRIMARY KEY, v int);\nCREATE COLUMNFAMILY ks.a (k int PRIMARY KEY, "
                       "v int);", "ks.a", "(k, v) VALUES (1, 2)"),
    "alone": ("CREATE COLUMNFAMILY ks.b (k int PRIMARY KEY, v int);", "ks.b", "(k, v) VALUES (1, 2)"),
    "any case, IF NOT EXISTS, quoted names": (
        'create\tColumnFamily IF NOT EXISTS "Ks"."B" (k int, c text, v int, PRIMARY KEY (k, c)) '
        "WITH CLUSTERING ORDER BY (c DESC);", '"Ks"."B"', "(k, c, v) VALUES (1, 'x', 2)"),
}


@pytest.mark.parametrize("writable", [False, True], ids=["read-only", "writable"])
@pytest.mark.parametrize("case", COLUMN_FAMILIES)
def test_create_columnfamily_is_read_as_create_table(halvex, tmp_path, case, writable):
    text, table, row = COLUMN_FAMILIES[case]
    db, said, _ = opened(halvex, tmp_path, text, writable)
    assert said == []
    assert [c.name for c in db.execute(f"SELECT * FROM {table}").columns][-1] == "v"
    if writable:
        db.execute(f"INSERT INTO {table} {row}")
        db.flush_run()
        db.refresh()
        assert [r.to_dict()["v"] for r in db.execute(f"SELECT v FROM {table}")] == [2]
    db.close()


@pytest.mark.parametrize("writable", [False, True], ids=["read-only", "writable"])
def test_create_columnfamily_is_refused_as_create_table_is(halvex, tmp_path, writable):
    text = "CREATE COLUMNFAMILY ks.t (pk text PRIMARY KEY, s int static);"
    with pytest.raises(halvex.SchemaError) as refused:
        opened(halvex, tmp_path, text, writable)
    schema = tmp_path / "schema.cql"
    assert (f"Failed to parse CREATE TABLE in {schema}: Schema error: Static columns are only useful (and thus "
            f"allowed) if the table has at least one clustering column (statement 1: {text[:-1]})") in str(refused.value)


def test_execute_names_a_columnfamily_statement_as_a_table_statement(halvex, tmp_path):
    db, _, _ = opened(halvex, tmp_path, TABLE_A, writable=False)
    for kind in ("CREATE", "DROP"):
        with pytest.raises(halvex.QueryError) as table:
            db.execute(f"{kind} TABLE ks.a (k int PRIMARY KEY)" if kind == "CREATE" else f"{kind} TABLE ks.a")
        with pytest.raises(halvex.QueryError) as column_family:
            db.execute(f"{kind} COLUMNFAMILY ks.a (k int PRIMARY KEY)" if kind == "CREATE" else
                       f"{kind} columnfamily ks.a")
        assert str(column_family.value) == str(table.value)
        assert f"{kind} TABLE is not supported: this engine never changes a schema" in str(table.value)
    db.close()


# Statements a schema file is not read for, after ks.a, and the warning each gives.
PASSED_OVER = [
    ("DROP TABLE ks.z", "DROP TABLE", "drops are not read: what it drops stays as the statements before it declare it"),
    ("INSERT INTO ks.a (k, v) VALUES (1, 1)", "INSERT", "it declares no table, user type or materialized view"),
    ("ALTER KEYSPACE ks WITH durable_writes = false", "ALTER KEYSPACE", "keyspace options are not read"),
    ("ALTER MATERIALIZED VIEW ks.v WITH comment = 'v'", "ALTER MATERIALIZED VIEW", "view options are not read"),
    ("TRUNCATE COLUMNFAMILY ks.a", "TRUNCATE", "it declares no table, user type or materialized view"),
    ("GRANT SELECT ON ks.a TO r", "GRANT", "it declares no table, user type or materialized view"),
    ("DROP COLUMNFAMILY ks.a", "DROP COLUMNFAMILY",
     "drops are not read: what it drops stays as the statements before it declare it"),
]


@pytest.mark.parametrize("writable", [False, True], ids=["read-only", "writable"])
def test_statements_not_read_are_named_in_warnings(halvex, tmp_path, writable):
    # Read without a word: the keyspace (either name), USE, an index, a function, an aggregate, a comment.
    quiet = ("CREATE KEYSPACE ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};\n"
             "CREATE SCHEMA IF NOT EXISTS ks2 WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};\n"
             "USE ks;\n-- a comment\nCREATE INDEX IF NOT EXISTS ON ks.a (v);\n"
             "CREATE CUSTOM INDEX ON ks.a (v) USING 'StorageAttachedIndex';\n// another\n"
             "CREATE FUNCTION ks.f (a int) CALLED ON NULL INPUT RETURNS int LANGUAGE java AS 'return a;';\n"
             "CREATE AGGREGATE ks.g (int) SFUNC f STYPE int INITCOND 0;\n")
    text = quiet + TABLE_A + "".join(statement + ";\n" for statement, _, _ in PASSED_OVER)
    db, said, schema = opened(halvex, tmp_path, text, writable)
    first = 9  # the number of the first statement passed over
    assert said == [f"Skipping {kind} statement {first + i} ({why}): {statement} ({schema})"
                    for i, (statement, kind, why) in enumerate(PASSED_OVER)]
    # None of them changed the table.
    assert [c.name for c in db.execute("SELECT * FROM ks.a").columns] == ["k", "v"]
    db.close()


def test_past_twenty_statements_not_read_are_counted_in_one_warning(halvex, tmp_path):
    # A schema followed by a dump's INSERTs: 20 warnings name their statements, one counts the rest.
    inserts = "".join(f"INSERT INTO ks.a (k, v) VALUES ({i}, {i});\n" for i in range(1000))
    db, said, schema = opened(halvex, tmp_path, TABLE_A + inserts, writable=False)
    assert len(said) == 21
    assert said[19] == (f"Skipping INSERT statement 21 (it declares no table, user type or materialized view): INSERT "
                        f"INTO ks.a (k, v) VALUES (19, 19) ({schema})")
    assert said[20] == f"Skipping 980 more statements that declare no table, user type or materialized view ({schema})"
    db.close()


# Statements with a comment between their first words, which Cassandra's lexer reads past, and what comes of each
# before ks.a: a refusal's words, or the warnings and the columns of the table named.
COMMENTED = {
    # A CREATE TABLE is refused as one with a comment anywhere inside it is, naming the comment.
    "create columnfamily": ("CREATE /* the b rows */ COLUMNFAMILY ks.b (k int PRIMARY KEY, v int);",
                            'a comment inside a statement is not read: the one on line 1, "/* the b rows */", stops '
                            "it; put it before or after the statement"),
    "create type": ("CREATE -- a point\nTYPE ks.p (x int);",
                    'a comment inside a statement is not read: the one on line 1, "-- a point", stops it'),
    # A keyspace is read for its name, with USE as without a comment.
    "create keyspace": ("CREATE // other\nKEYSPACE other WITH replication = {'class': 'SimpleStrategy'};\n"
                        "CREATE TABLE b (k int PRIMARY KEY, w int);", ([], "other.b", ["k", "w"])),
    "use": ("USE /* the other keyspace */ other;\nCREATE TABLE b (k int PRIMARY KEY, w int);",
            ([], "other.b", ["k", "w"])),
    # An index passes without a word; a drop is named by its kind.
    "create index": ("CREATE /* by v */ INDEX ON ks.a (v);", ([], "ks.a", ["k", "v"])),
    "drop table": ("DROP /* gone */ TABLE ks.a;", (["Skipping DROP TABLE statement 1 (drops are not read: what it drops "
                                                   "stays as the statements before it declare it): DROP /* gone */ "
                                                   "TABLE ks.a"], "ks.a", ["k", "v"])),
}


@pytest.mark.parametrize("case", COMMENTED)
def test_a_comment_between_a_statements_first_words_leaves_it_its_kind(halvex, tmp_path, case):
    text, outcome = COMMENTED[case]
    if isinstance(outcome, str):
        with pytest.raises(halvex.SchemaError) as refused:
            opened(halvex, tmp_path, text + "\n" + TABLE_A, writable=False)
        assert outcome in str(refused.value)
        return
    said_before, table, columns = outcome
    db, said, schema = opened(halvex, tmp_path, text + "\n" + TABLE_A, writable=False)
    assert said == [f"{warning} ({schema})" for warning in said_before]
    assert [c.name for c in db.execute(f"SELECT * FROM {table}").columns] == columns
    db.close()


def test_schema_files_cassandra_wrote_open_without_a_statement_passed_over(halvex, tmp_path):
    # Snapshots' schema.cql (with their indexes), DESCRIBE output: every statement of them is read.
    empty = tmp_path / "data"
    empty.mkdir()
    for schema in cassandra_written_schemas():
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            halvex.open(str(empty), schema=str(schema)).close()
        assert [str(w.message) for w in caught if str(w.message).startswith("Skipping")] == [], schema

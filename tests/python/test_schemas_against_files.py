"""Schemas that do not fit the files, told aloud rather than read as other values or other rows.

- User-type and vector columns are checked against each generation's header as every other type is: a user type
  field by field (one with more fields than the file's, added at its end, reads it, as Cassandra's UserType
  isValueCompatibleWith has it), a vector by its element type and dimension. A contradiction refuses the table at
  its first use, and a writable open before any write is taken.
- A type name in double quotes names a user type, whatever it holds ("int" included), as Cassandra's grammar reads
  it: one no CREATE TYPE declares is refused.
- A table the schema declares that has no files, beside a table of the files read without a schema, is named in a
  RuntimeWarning with the likely cause (a CREATE TABLE naming no keyspace, an unquoted name).
- A column the generations declare with two types (only a drop and an add give that) whose drop the schema does not
  record (DESCRIBE TABLE without WITH INTERNALS) is named in a RuntimeWarning; a refusal of such a column says where
  the drop is recorded. The shared node-states folder's readd-no-drop-record is a live node's tables with the
  driver's answers."""

import ast
import json
import os
import re
import shutil
import warnings
from pathlib import Path

import pytest

import halvex
from shared_fixtures import require_shared

GENERATED = Path(__file__).resolve().parents[1] / "data" / "cassandra-generated"
TYPE = "CREATE TYPE ks.ud (a int, b text);\n"
TABLE = "CREATE TABLE ks.t (k int PRIMARY KEY, w frozen<ud>, x text, lw list<frozen<ud>>);\n"
ROW = {"_type": "ud", "_keyspace": "ks", "a": 1, "b": "z"}


def opened_quietly(data, schema, **kwargs):
    """halvex.open, every RuntimeWarning of the open an error."""
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        return halvex.open(str(data), schema=str(schema), **kwargs)


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    """ks.t's one generation, written with w a frozen user type, x text and lw a list of the user type."""
    w = tmp_path_factory.mktemp("udt")
    (w / "schema.cql").write_text(TYPE + TABLE)
    with halvex.open(str(w / "data"), schema=str(w / "schema.cql"), writable=True, write_dir=str(w)) as db:
        db.execute("INSERT INTO ks.t (k, w, x, lw) VALUES (1, {a: 1, b: 'z'}, 'hello', [{a: 1, b: 'z'}])")
    return w


# The schema's statements, the column its first use refuses and the file's and schema's types the refusal names.
CONTRADICTIONS = {
    "a user type read as int": (TYPE + TABLE.replace("w frozen<ud>", "w int"), "w", "frozen<ud>", "int"),
    "text read as a user type": (TYPE + TABLE.replace("x text", "x frozen<ud>"), "x", "text", "frozen<ud>"),
    "text read as a vector": (TYPE + TABLE.replace("x text", "x vector<float, 2>"), "x", "text",
                              "vector<float, 2>"),
    "a frozen user type read as one that is not": (TYPE + TABLE.replace("w frozen<ud>", "w ud"), "w", "frozen<ud>",
                                                   "ud"),
    "a field of another type": (TYPE.replace("a int", "a text") + TABLE, "w", "frozen<ud> (ud: a int, b text)",
                                "frozen<ud> (ud: a text, b text)"),
    "fewer fields than the file's": (TYPE.replace(", b text", "") + TABLE, "w", "frozen<ud> (ud: a int, b text)",
                                     "frozen<ud> (ud: a int)"),
}


@pytest.mark.parametrize("case", CONTRADICTIONS)
def test_a_user_type_column_the_files_contradict_is_refused(written, tmp_path, case):
    statements, column, file_type, schema_type = CONTRADICTIONS[case]
    (tmp_path / "schema.cql").write_text(statements)
    message = f"column '{column}' is {file_type} in the file but {schema_type} in the schema"
    with opened_quietly(written / "data", tmp_path / "schema.cql") as db:
        for door in (lambda: db.execute("SELECT * FROM ks.t"), lambda: list(db.execute_streaming("SELECT * FROM ks.t"))):
            with pytest.raises(halvex.SchemaError) as refused:
                door()
            assert str(refused.value).endswith(message), str(refused.value)
    # A writable open is refused before it takes a write: the files stay as they were, the log empty.
    write_dir = tmp_path / "w"
    shutil.copytree(written / "data", write_dir / "data")
    before = sorted(p.name for p in (write_dir / "data" / "ks" / "t").iterdir())
    with pytest.raises(halvex.SchemaError, match=re.escape(message)):
        halvex.open(str(write_dir / "data"), schema=str(tmp_path / "schema.cql"), writable=True,
                    write_dir=str(write_dir))
    assert sorted(p.name for p in (write_dir / "data" / "ks" / "t").iterdir()) == before
    assert all(p.stat().st_size == 0 for p in (write_dir / "wal").glob("*.wal"))


@pytest.mark.parametrize("fields, row", [("a int, b text", ROW), ("a int, b text, c boolean", {**ROW, "c": None})],
                         ids=["the same", "grown by a field"])
def test_a_user_type_with_the_files_fields_and_more_reads_them(written, tmp_path, fields, row):
    (tmp_path / "schema.cql").write_text(f"CREATE TYPE ks.ud ({fields});\n" + TABLE)
    with opened_quietly(written / "data", tmp_path / "schema.cql") as db:
        assert [r.to_dict() for r in db.execute("SELECT * FROM ks.t")] == [
            {"k": 1, "w": row, "x": "hello", "lw": [row]}]
    write_dir = tmp_path / "w"
    shutil.copytree(written / "data", write_dir / "data")
    with opened_quietly(write_dir / "data", tmp_path / "schema.cql", writable=True, write_dir=str(write_dir)) as db:
        db.execute("INSERT INTO ks.t (k, x) VALUES (2, 'more')")


@pytest.mark.parametrize("table_dir", ["t", "t-15c4eb81de53300cada666bd9aef0310"],
                         ids=["the writer's directory", "a node's directory beside it"])
def test_a_plain_column_the_files_contradict_refuses_a_writable_open(written, tmp_path, table_dir):
    # The generations of a node's <table>-<id>/ are the table's as much as the writer's own.
    (tmp_path / "schema.cql").write_text(TYPE + TABLE.replace("x text", "x int"))
    shutil.copytree(written / "data" / "ks" / "t", tmp_path / "data" / "ks" / table_dir)
    with pytest.raises(halvex.SchemaError, match="column 'x' is text in the file but int in the schema"):
        halvex.open(str(tmp_path / "data"), schema=str(tmp_path / "schema.cql"), writable=True,
                    write_dir=str(tmp_path))


VECTORS = GENERATED / "oa" / "set1_types"


@pytest.mark.parametrize("declared, changed, message", [
    ("vf vector<float, 3>", "vf vector<float, 2>", "column 'vf' is vector<float, 3> in the file but "
                                                   "vector<float, 2> in the schema"),
    ("vd vector<double, 2>", "vd vector<float, 2>", "column 'vd' is vector<double, 2> in the file but "
                                                    "vector<float, 2> in the schema"),
    ("vt vector<text, 2>", "vt text", "column 'vt' is vector<text, 2> in the file but text in the schema"),
    ("vb vector<bigint, 1>", "vb bigint", "column 'vb' is vector<bigint, 1> in the file but bigint in the schema"),
], ids=["dimension", "element type", "as text", "as its element"])
def test_a_vector_column_the_files_contradict_is_refused(tmp_path, declared, changed, message):
    schema = (VECTORS / "schema.cql").read_text()
    assert declared in schema
    (tmp_path / "schema.cql").write_text(schema.replace(declared, changed))
    with opened_quietly(VECTORS / "data", tmp_path / "schema.cql") as db:
        with pytest.raises(halvex.SchemaError, match=message):
            db.execute("SELECT * FROM set1_types.vectors")


def table_names(data):
    """Every table of a data directory, as a query names it."""
    quote = lambda name: name if name.islower() and name.isidentifier() else f'"{name}"'  # noqa: E731
    return [f"{quote(ks.name)}.{quote(t.name.rsplit('-', 1)[0])}"
            for ks in sorted(data.iterdir()) if ks.is_dir() for t in sorted(ks.iterdir()) if t.is_dir()]


@pytest.mark.parametrize("data, schema", [
    ("oa/set1_types/data", "oa/set1_types/schema.cql"), ("da/set1_types/data", "da/set1_types/schema.cql"),
    ("oa/set2_collections/data", "oa/set2_collections/schema.cql"),
    ("nb/set2_collections/data", "nb/set2_collections/schema.cql"),
    ("da/set2_collections/data", "da/set2_collections/schema.cql"),
    ("grown-types/data", "grown-types/schema.cql"),
    ("typed-order/nb/data", "typed-order/schema.cql"), ("typed-order/oa/data", "typed-order/schema.cql"),
], ids=lambda p: p.split("/data")[0].split("/schema")[0])
def test_every_user_type_and_vector_cassandra_wrote_reads_with_its_schema(data, schema):
    """Cassandra 4.1's and 5.0's headers of user types (frozen and not, nested, grown by ALTER TYPE ADD, as keys)
    and vectors: no refusal, no warning."""
    with opened_quietly(GENERATED / data, GENERATED / schema) as db:
        for table in table_names(GENERATED / data):
            db.execute(f"SELECT * FROM {table}")


def test_a_schema_whose_user_types_lack_fields_the_files_hold_is_refused(tmp_path):
    """grown-types' schema before its types grew: generation 1 alone (grown.o) reads with it; a table whose
    generation 2 holds the added fields is refused (Cassandra reads a user type only through one with at least its
    fields)."""
    grown = GENERATED / "grown-types"
    with opened_quietly(grown / "data", grown / "schema-v1.cql") as db:
        assert len(db.execute("SELECT * FROM grown.o").rows) == 1
        with pytest.raises(halvex.SchemaError, match=r"oa-2-big-Data\.db: clustering column 1 'ck' is frozen<ver> "
                                                     r"\(ver: a int, b text, p pt, c boolean; pt: x int, y text\) in "
                                                     r"the file but frozen<ver> \(ver: a int, b text, p pt; pt: x int\) "
                                                     r"in the schema$"):
            db.execute("SELECT * FROM grown.c")


@pytest.mark.parametrize("type_text, name", [('"int"""', 'int"'), ('"int"', "int"), ('frozen<"Int32Type">',
                                                                                       "Int32Type"),
                                             ('vector<frozen<"int">, 2>', "int"), ("vector<frozen<nosuch>, 2>",
                                                                                   "nosuch")])
def test_a_quoted_type_name_no_type_declares_is_refused(tmp_path, type_text, name):
    (tmp_path / "data").mkdir()
    (tmp_path / "schema.cql").write_text(f"CREATE TABLE ks.t (k int PRIMARY KEY, w {type_text});")
    with pytest.raises(halvex.SchemaError, match=f"names the type '{name}', which is no CQL type"):
        halvex.open(str(tmp_path / "data"), schema=str(tmp_path / "schema.cql"))


def test_a_quoted_type_name_names_the_user_type_it_declares(tmp_path):
    (tmp_path / "schema.cql").write_text('CREATE TYPE ks."int" (a int);\nCREATE TYPE ks."my, type" (b text);\n'
                                         'CREATE TABLE ks.t (k int PRIMARY KEY, w frozen<"int">, '
                                         'm map<frozen<"my, type">, int>);\n')
    with halvex.open(str(tmp_path / "data"), schema=str(tmp_path / "schema.cql"), writable=True,
                     write_dir=str(tmp_path)) as db:
        db.execute("INSERT INTO ks.t (k, w, m) VALUES (1, {a: 1}, {{b: 'x'}: 2})")
    with opened_quietly(tmp_path / "data", tmp_path / "schema.cql") as db:
        row = db.execute("SELECT * FROM ks.t").rows[0].to_dict()
    assert row["w"] == {"_type": "int", "_keyspace": "ks", "a": 1}
    assert list(row["m"].values()) == [2]


# ---------------------------------------------------------------- a table the schema declares that has no files

@pytest.fixture(scope="module")
def two_tables(tmp_path_factory):
    """A data directory of ex.rd2 (its column b written before it was dropped at 2000) and ks."MixT"."""
    w = tmp_path_factory.mktemp("tables")
    for name, table, insert in (("rd2", "ex.rd2 (k int PRIMARY KEY, a int, b text)",
                                 "INSERT INTO ex.rd2 (k, a, b) VALUES (1, 1, 'old') USING TIMESTAMP 1000"),
                                ("mixt", 'ks."MixT" (k int PRIMARY KEY, a int)',
                                 'INSERT INTO ks."MixT" (k, a) VALUES (1, 1)')):
        (w / f"{name}.cql").write_text(f"CREATE TABLE {table};")
        with halvex.open(str(w / name / "data"), schema=str(w / f"{name}.cql"), writable=True,
                         write_dir=str(w / name)) as db:
            db.execute(insert)
        shutil.copytree(w / name / "data", w / "data", dirs_exist_ok=True)
    return w


KEYSPACE_CAUSE = ("the likely cause: the names differ only in the keyspace (a CREATE TABLE that names no keyspace "
                  "and follows no USE lands in the keyspace of the first qualified CREATE of its file, else in "
                  "\"default\"): write CREATE TABLE ex.rd2 to read its files with the schema")


@pytest.mark.parametrize("statements, declared, read_without, cause", [
    ("CREATE TABLE rd2 (k int PRIMARY KEY, a int, b text);\nALTER TABLE rd2 DROP b USING TIMESTAMP 2000;\n"
     "CREATE TABLE ks.\"MixT\" (k int PRIMARY KEY, a int);", "default.rd2", "table ex.rd2", KEYSPACE_CAUSE),
    ("CREATE TABLE ks.\"MixT\" (k int PRIMARY KEY, a int);\nCREATE TABLE rd2 (k int PRIMARY KEY, a int, b text);",
     "ks.rd2", "table ex.rd2", KEYSPACE_CAUSE),
    ("CREATE TABLE ex.rd2 (k int PRIMARY KEY, a int, b text);\nCREATE TABLE ks.MixT (k int PRIMARY KEY, a int);",
     "ks.mixt", 'table ks."MixT"', "the likely cause: the names differ only in letter case (CQL reads a name not "
                                   "written in double quotes in lower case): write CREATE TABLE ks.\"MixT\" to read "
                                   "its files with the schema"),
    ("CREATE TABLE ex.rd2 (k int PRIMARY KEY, a int, b text);\nCREATE TABLE ex.other (k int PRIMARY KEY);",
     "ex.other", 'table ks."MixT"', None),
], ids=["no keyspace", "the first CREATE's keyspace", "letter case", "no likely match"])
def test_a_schema_table_without_files_beside_files_read_without_a_schema_is_told(two_tables, tmp_path, statements,
                                                                                declared, read_without, cause):
    (tmp_path / "schema.cql").write_text(statements)
    data = two_tables / "data"
    with pytest.warns(RuntimeWarning) as caught:
        db = halvex.open(str(data), schema=str(tmp_path / "schema.cql"))
    told = f"Table {declared} of the schema has no files in {data}, while {read_without} of the files is read " \
           f"without a schema" + (f"; {cause}" if cause else "")
    assert [str(w.message) for w in caught] == [told]
    with db:
        if declared.endswith("rd2"):
            # Read with the names and columns its files give, its dropped column's value back.
            assert [r.to_dict() for r in db.execute("SELECT * FROM ex.rd2")] == [{"key": 1, "a": 1, "b": "old"}]


@pytest.mark.parametrize("statements", [
    "CREATE TABLE ex.rd2 (k int PRIMARY KEY, a int, b text);",
    "CREATE TABLE ex.rd2 (k int PRIMARY KEY, a int, b text);\nCREATE TABLE ks.\"MixT\" (k int PRIMARY KEY, a int);\n"
    "CREATE TABLE ex.other (k int PRIMARY KEY);",
], ids=["one table of several", "more tables than the files hold"])
def test_a_schema_that_names_its_tables_right_says_nothing(two_tables, tmp_path, statements):
    (tmp_path / "schema.cql").write_text(statements)
    with opened_quietly(two_tables / "data", tmp_path / "schema.cql") as db:
        assert [r.to_dict() for r in db.execute("SELECT * FROM ex.rd2")] == [{"k": 1, "a": 1, "b": "old"}]


# ---------------------------------------------------------------- a drop the schema does not record

def readd_state():
    return require_shared("node-states", "readd-no-drop-record")


def drivers_rows(state, table):
    answer = json.loads((state / "driver.json").read_text())[f"SELECT * FROM rb.{table}"]
    return sorted(ast.literal_eval(answer["rows"] if isinstance(answer, dict) else answer))


def rows(db, table):
    return sorted(list(r.values()) for r in db.execute(f"SELECT * FROM rb.{table}"))


@pytest.mark.parametrize("table", ["ab", "tb", "vb", "same"])
def test_describe_with_internals_reads_the_drivers_rows(table):
    state = readd_state()
    with opened_quietly(state / "data", state / "schema" / f"describe-with-internals-{table}.cql") as db:
        assert rows(db, table) == drivers_rows(state, table)


def test_a_column_of_two_types_whose_drop_the_schema_does_not_record_is_told():
    state = readd_state()
    table_dir = next((state / "data" / "rb").glob("ab-*"))
    files = [os.path.realpath(table_dir / f"oa-{n}-big-Data.db") for n in (1, 2)]
    with pytest.warns(RuntimeWarning) as caught:
        db = halvex.open(str(state / "data"), schema=str(state / "schema" / "describe-ab.cql"))
    assert [str(w.message) for w in caught] == [
        f"Column 'v' of table rb.ab has 2 types in its generations (ascii in {files[0]}; text in {files[1]}), and "
        "the schema records no drop of it: Cassandra changes a column's type only by dropping it and adding it back, "
        "and leaves out its values written before the drop, which are read here; give the schema.cql of a snapshot "
        "of the table, or the output of DESCRIBE TABLE rb.ab WITH INTERNALS, which record it"]
    with db:
        # The value written before the drop, which Cassandra leaves out, shows.
        assert rows(db, "ab") == sorted([[1, 1, "old"], *drivers_rows(state, "ab")[1:]])


def test_a_column_given_its_second_type_by_a_refresh_is_told_by_that_refresh(tmp_path):
    # A node flushes the generation of the column added back after the open: the refresh that reads it says so, once.
    state = readd_state()
    source = next((state / "data" / "rb").glob("ab-*"))
    table_dir = tmp_path / "data" / "rb" / source.name
    table_dir.mkdir(parents=True)
    for f in source.glob("oa-1-*"):
        shutil.copy(f, table_dir)
    with opened_quietly(tmp_path / "data", state / "schema" / "describe-ab.cql") as db:
        for f in sorted(source.glob("oa-2-*"), key=lambda p: p.name.endswith("TOC.txt")):
            shutil.copy(f, table_dir)
        with pytest.warns(RuntimeWarning) as caught:
            db.refresh()
        assert [str(w.message).split(":")[0] for w in caught] == [
            "Column 'v' of table rb.ab has 2 types in its generations (ascii in " + os.path.realpath(
                table_dir / "oa-1-big-Data.db") + "; text in " + os.path.realpath(table_dir / "oa-2-big-Data.db")
            + "), and the schema records no drop of it"]
        with warnings.catch_warnings():
            warnings.simplefilter("error", RuntimeWarning)
            db.refresh()


@pytest.mark.parametrize("table, file_type", [("tb", "text"), ("vb", "varint")])
def test_a_refused_column_whose_drop_the_schema_does_not_record_says_where_it_is_recorded(table, file_type):
    state = readd_state()
    with opened_quietly(state / "data", state / "schema" / f"describe-{table}.cql") as db:
        with pytest.raises(halvex.SchemaError) as refused:
            db.execute(f"SELECT * FROM rb.{table}")
    assert str(refused.value).endswith(
        f"column 'v' is {file_type} in the file but blob in the schema; the likely cause is a column dropped and "
        "added back with another type, whose drop the schema does not record: give the schema.cql of a snapshot of "
        f"the table, or the output of DESCRIBE TABLE rb.{table} WITH INTERNALS, which record it")


def test_a_column_dropped_and_added_back_with_its_type_cannot_be_told_from_the_files():
    """rb.same: v dropped and added back as text. Both generations declare it text: without the drop record its
    value written before the drop shows, and nothing tells so."""
    state = readd_state()
    with opened_quietly(state / "data", state / "schema" / "describe-same.cql") as db:
        assert rows(db, "same") == [[1, 1, "old"], [2, 2, None], [3, 3, "new"]]
    assert drivers_rows(state, "same") == [[1, 1, None], [2, 2, None], [3, 3, "new"]]

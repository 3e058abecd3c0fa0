"""Schemas that do not fit the files, told aloud rather than read as other values or other rows.

- User-type and vector columns are checked against each generation's header as every other type is: a user type
  field by field (one with more fields than the file's, added at its end, reads it, as Cassandra's UserType
  isValueCompatibleWith has it), a vector by its element type and dimension. A contradiction refuses the table at
  its first use, and a writable open before any write is taken.
- A vector's element type is resolved as every other type of the schema is (a user type's name, in any letters),
  then checked against the files.
- A user type the schema declares under another name than the files', its fields under others too, reads the files'
  values with the schema's names wherever it sits (a key, a collection, a tuple, a vector, another user type), as
  Cassandra answers: tests/data/cassandra-generated/renamed-types.
- A type name in double quotes names a user type, whatever it holds ("int" included), as Cassandra's grammar reads
  it: one no CREATE TYPE declares is refused; a full stop in it is the name's ("ks.ud" names no type ud of ks).
- A refusal names the schema file beside the data file, and a user type's fields as its CREATE TYPE writes them.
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
from cassandra_json import Converter, Schema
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
    "another user type of other fields": (TYPE + "CREATE TYPE ks.other (n text, m text);\n" +
                                          TABLE.replace("w frozen<ud>", "w frozen<other>"), "w", "frozen<ud>",
                                          "frozen<other>"),
}


@pytest.mark.parametrize("case", CONTRADICTIONS)
def test_a_user_type_column_the_files_contradict_is_refused(written, tmp_path, case):
    statements, column, file_type, schema_type = CONTRADICTIONS[case]
    (tmp_path / "schema.cql").write_text(statements)
    message = f"column '{column}' is {file_type} in the file but {schema_type} in the schema"
    data_file = next((written / "data" / "ks" / "t").glob("*-Data.db"))
    with opened_quietly(written / "data", tmp_path / "schema.cql") as db:
        for door in (lambda: db.execute("SELECT * FROM ks.t"), lambda: list(db.execute_streaming("SELECT * FROM ks.t"))):
            with pytest.raises(halvex.SchemaError) as refused:
                door()
            # The schema file beside the data file: the two that disagree.
            assert str(refused.value) == (f"Schema error: Schema of table ks.t (declared in {tmp_path / 'schema.cql'}) "
                                          f"does not match {os.path.realpath(data_file)}: {message}")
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


RENAMED = GENERATED / "renamed-types"
# set1_types.vectors' vd is vector<double, 2>; renamed-types' rn.t's ve vector<frozen<ud>, 2>, ud (a int, b text).
VECTOR_ELEMENT_TYPES = ("CREATE TYPE {ks}.vu (x double);\nCREATE TYPE {ks}.point (x text, y text);\n"
                        "CREATE TYPE {ks}.vt2 (x double);\nCREATE TYPE {ks}.\"VU\" (x double);\n")


VECTOR_ELEMENTS = [
    ("set1", "vd vector<double, 2>", "vd vector<double, 2>", None),
    ("set1", "vd vector<double, 2>", "vd vector<float, 2>", None),
    ("set1", "vd vector<double, 2>", "vd vector<frozen<vu>, 2>", None),
    ("set1", "vd vector<double, 2>", "vd vector<vu, 2>", None),
    ("set1", "vd vector<double, 2>", "vd vector<frozen<VU>, 2>", "vector<frozen<vu>, 2>"),
    ("set1", "vd vector<double, 2>", 'vd vector<frozen<"VU">, 2>', "vector<frozen<VU>, 2>"),
    ("set1", "vd vector<double, 2>", "vd vector<frozen<point>, 2>", None),
    ("set1", "vd vector<double, 2>", "vd vector<frozen<vt2>, 2>", None),
    ("set1", "vd vector<double, 2>", "vd vector<frozen<list<double>>, 2>", None),
    ("set1", "vd vector<double, 2>", "vd vector<frozen<list<frozen<vu>>>, 2>", None),
    ("set1", "vd vector<double, 2>", "vd vector<frozen<tuple<double>>, 2>", None),
    ("set1", "vd vector<double, 2>", "vd vector<frozen<tuple<frozen<vu>>>, 2>", None),
    ("renamed", "ve vector<frozen<ud>, 2>", "ve vector<frozen<ud>, 2>", None),
    ("renamed", "ve vector<frozen<ud>, 2>", "ve vector<ud, 2>", None),
    ("renamed", "ve vector<frozen<ud>, 2>", "ve vector<frozen<vu>, 2>", None),
    ("renamed", "ve vector<frozen<ud>, 2>", "ve vector<frozen<point>, 2>", None),
]


@pytest.mark.parametrize("data, declared, form, schema_text", VECTOR_ELEMENTS,
                         ids=[f"{data}: {form}" for data, _, form, _ in VECTOR_ELEMENTS])
def test_a_vectors_element_type_is_resolved_then_checked(tmp_path, data, declared, form, schema_text):
    """Every element form a schema may give, against Cassandra 5.0's vectors: a native type, a user type named in
    lower-case letters, with a digit, in upper case unquoted (read in lower case) and quoted, frozen and not, inside a
    collection or a tuple. Cassandra answers the ones of another element type with a failed read
    (VIntOutOfRangeException); here the table's first use, and a writable open, refuse them naming both types."""
    source = {"set1": VECTORS, "renamed": RENAMED}[data]
    ks, table = ("set1_types", "vectors") if data == "set1" else ("rn", "t")
    # The table alone, with its types: a writable open writes the first table of its schema.
    text = (source / ("schema-written.cql" if data == "renamed" else "schema.cql")).read_text()
    schema = re.search(rf"CREATE TABLE {ks}\.{table} \(.*?;", text, re.S).group(0)
    assert declared in schema
    (tmp_path / "schema.cql").write_text("\n".join(re.findall("CREATE TYPE .*?;", text)) + "\n" +
                                         VECTOR_ELEMENT_TYPES.format(ks=ks) + schema.replace(declared, form))
    column, _, _ = form.partition(" ")
    written = declared.partition(" ")[2]
    reads = form == declared or (data == "renamed" and form == "ve vector<ud, 2>")
    message = (f"column '{column}' is {written} in the file but {schema_text or form.partition(' ')[2]} in the "
               "schema")
    with opened_quietly(source / "data", tmp_path / "schema.cql") as db:
        if reads:
            assert len(db.execute(f"SELECT {column} FROM {ks}.{table}").rows) > 1
        else:
            with pytest.raises(halvex.SchemaError) as refused:
                db.execute(f"SELECT {column} FROM {ks}.{table}")
            assert str(refused.value).endswith(message), str(refused.value)
    if reads:
        return
    write_dir = tmp_path / "w"
    shutil.copytree(next((source / "data" / ks).glob(f"{table}-*")), write_dir / "data" / ks / table)
    with pytest.raises(halvex.SchemaError, match=re.escape(message)):
        halvex.open(str(write_dir / "data"), schema=str(tmp_path / "schema.cql"), writable=True,
                    write_dir=str(write_dir))
    assert all(p.stat().st_size == 0 for p in (write_dir / "wal").glob("*.wal"))


def test_a_vectors_user_type_element_given_by_a_json_schema_is_checked(tmp_path):
    (tmp_path / "schema.json").write_text(json.dumps({
        "keyspace": "set1_types", "udts": [{"name": "vu", "fields": [{"name": "x", "type": "double"}]}],
        "tables": [{"name": "vectors", "columns": [{"name": "pk", "type": "int"},
                                                   {"name": "vf", "type": "vector<float, 3>"},
                                                   {"name": "vd", "type": "vector<frozen<vu>, 2>"},
                                                   {"name": "vt", "type": "vector<text, 2>"},
                                                   {"name": "vb", "type": "vector<bigint, 1>"}],
                    "partition_keys": ["pk"]}]}))
    with opened_quietly(VECTORS / "data", tmp_path / "schema.json") as db:
        with pytest.raises(halvex.SchemaError, match="column 'vd' is vector<double, 2> in the file but "
                                                     "vector<frozen<vu>, 2> in the schema$"):
            db.execute("SELECT vd FROM set1_types.vectors")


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
                                                     r"\(ver: a int, b text, p frozen<pt>, c boolean; pt: x int, y "
                                                     r"text\) in the file but frozen<ver> \(ver: a int, b text, p "
                                                     r"frozen<pt>; pt: x int\) in the schema$"):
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


def renamed_answers(name):
    return [json.loads(line) for line in (RENAMED / name).read_text().splitlines()]


def test_a_user_type_under_other_names_answers_the_schemas_names():
    """renamed-types: files Cassandra wrote with ud (a int, b text) and box (u frozen<ud>, z int), read with a schema
    declaring them other (n int, m text) and crate (o frozen<other>, y int). Every value bears the schema's type and
    field names wherever a user type sits (partition and clustering key, frozen and not, list, set, map key, tuple,
    vector, a field of another user type), in rows, streams and SELECT JSON; field selections, key lookups and
    filters find them by those names: Cassandra's answers."""
    schema = Schema.load(RENAMED / "schema.cql")
    convert = Converter(schema)
    columns = schema.tables["rn.t"]

    def type_of(column):  # a column, or a field of a user-type column ("w.n")
        name, _, field = column.partition(".")
        return dict(schema.udt(columns[name][0])[1])[field] if field else columns[name]

    with opened_quietly(RENAMED / "data", RENAMED / "schema.cql") as db:
        for answer in renamed_answers("answers.jsonl"):
            query = answer["query"]
            if query.startswith("SELECT JSON"):
                assert [json.loads(r["[json]"]) for r in db.execute(query)] == [
                    json.loads(row["[json]"]) for row in answer["rows"]]
                continue
            expected = [{c: convert.value(type_of(c), row[c]) for c in answer["columns"]} for row in answer["rows"]]
            for rows in (db.execute(query).rows, list(db.execute_streaming(query))):
                assert [dict(zip(answer["columns"], r.values())) for r in rows] == expected, query


def test_a_renamed_user_type_written_beside_the_files_reads_as_one(written, tmp_path):
    """A writable open with the renamed type is taken; its rows and the files' read alike, by the schema's names.
    The generations then declare the user type under two names, the one the schema maps the files' type to among
    them: one type, and the refresh says nothing of it."""
    (tmp_path / "schema.cql").write_text("CREATE TYPE ks.other (n int, m text);\n" +
                                         TABLE.replace("frozen<ud>", "frozen<other>"))
    shutil.copytree(written / "data", tmp_path / "data")
    with opened_quietly(tmp_path / "data", tmp_path / "schema.cql", writable=True, write_dir=str(tmp_path)) as db:
        db.execute("INSERT INTO ks.t (k, w, lw) VALUES (2, {n: 2, m: 'y'}, [{n: 2, m: 'y'}])")
        db.flush_run()
        with warnings.catch_warnings():
            warnings.simplefilter("error", RuntimeWarning)
            db.refresh()
        other = lambda n, m: {"_type": "other", "_keyspace": "ks", "n": n, "m": m}  # noqa: E731
        assert sorted((r.to_dict() for r in db.execute("SELECT * FROM ks.t")), key=lambda r: r["k"]) == [
            {"k": 1, "w": other(1, "z"), "x": "hello", "lw": [other(1, "z")]},
            {"k": 2, "w": other(2, "y"), "x": None, "lw": [other(2, "y")]}]


COLLECTIONS = GENERATED / "oa" / "set2_collections"
# set2_collections' point (x double, y double) and address (street text, city text, zip int, tags frozen<set<text>>,
# location frozen<point>), used by collections' u, fu and mp (a map of frozen<point>).
ADDRESS = "address (street text, city text, zip int,"


def collections_schema(*renames):
    """set2_collections' user types and its table collections, each (old, new) of `renames` replaced in them."""
    text = (COLLECTIONS / "schema.cql").read_text()
    text = text[:text.index("CREATE TABLE set2_collections.statics")]
    for old, new in renames:
        text = text.replace(old, new)
    return text


def collections_beside(w, statements, insert):
    """A write directory holding a copy of Cassandra's collections table, a row written beside it by `statements`
    and flushed; the rows read before the write."""
    node = next((COLLECTIONS / "data" / "set2_collections").glob("collections-*"))
    shutil.copytree(node, w / "data" / "set2_collections" / node.name)
    (w / "schema.cql").write_text(statements)
    with opened_quietly(w / "data", w / "schema.cql", writable=True, write_dir=str(w)) as db:
        # (repr: a NaN is equal to no NaN.)
        before = [repr(r.to_dict()) for r in db.execute("SELECT * FROM set2_collections.collections")]
        db.execute(insert)
        db.flush_run()
    return before


@pytest.mark.parametrize("renames, insert", [
    ([(ADDRESS, "place (road text, town text, code int,"), ("address", "place")],
     "INSERT INTO set2_collections.collections (pk, ck, u, fu) VALUES (9999, 1, {road: 'r', code: 1}, "
     "{road: 'f', code: 2})"),
    ([("point (x double, y double)", "pt (px double, py double)"), ("point", "pt")],
     "INSERT INTO set2_collections.collections (pk, ck, mp, fu) VALUES (9999, 1, {'a': {px: 1, py: 2}}, "
     "{street: 'f', location: {px: 3, py: 4}})"),
], ids=["the user type and its fields", "a user type inside another"])
def test_a_user_type_the_schema_renames_is_one_type_beside_cassandras_files(tmp_path, renames, insert):
    """Cassandra's generation of collections and the writer's, which declares the types under the schema's names:
    every later open reads both and says nothing, as the types are one under the schema's names."""
    w = tmp_path / "w"
    before = collections_beside(w, collections_schema(*renames), insert)
    for writable in ({}, {"writable": True, "write_dir": str(w)}):
        with opened_quietly(w / "data", w / "schema.cql", **writable) as db:
            after = [r.to_dict() for r in db.execute("SELECT * FROM set2_collections.collections")]
            assert [repr(r) for r in after if r["pk"] != 9999] == before
            assert len(after) == len(before) + 1


def test_a_user_type_declared_with_another_field_type_is_still_told(tmp_path):
    """The writer's generation declares address with street ascii, Cassandra's with street text (which reads it):
    two types under one name, each told with its fields, whatever name the schema gives the type."""
    w = tmp_path / "w"
    (w / "ascii.cql").parent.mkdir()
    (w / "ascii.cql").write_text(collections_schema(("address (street text", "address (street ascii")))
    with opened_quietly(w / "data", w / "ascii.cql", writable=True, write_dir=str(w)) as db:
        db.execute("INSERT INTO set2_collections.collections (pk, ck, u, fu) VALUES (9999, 1, {street: 'a'}, "
                   "{street: 'b'})")
    node = next((COLLECTIONS / "data" / "set2_collections").glob("collections-*"))
    shutil.copytree(node, w / "data" / "set2_collections" / node.name)
    files = [os.path.realpath(w / "data" / "set2_collections" / node.name / "oa-1-big-Data.db"),
             os.path.realpath(w / "data" / "set2_collections" / "collections" / "nb-1-big-Data.db")]
    fields = ("(address: street {}, city text, zip int, tags frozen<set<text>>, location frozen<point>; point: x "
              "double, y double)")
    for renames in ([], [(ADDRESS, "place (road text, town text, code int,"), ("address", "place")]):
        (tmp_path / "schema.cql").write_text(collections_schema(*renames))
        with pytest.warns(RuntimeWarning) as caught:
            halvex.open(str(w / "data"), schema=str(tmp_path / "schema.cql")).close()
        assert [str(m.message).split("), and the schema")[0] for m in caught] == [
            f"Column '{column}' of table set2_collections.collections has 2 types in its generations ("
            f"{kind} {fields.format('text')} in {files[0]}; {kind} {fields.format('ascii')} in {files[1]}"
            for column, kind in (("u", "address"), ("fu", "frozen<address>"))]


def test_generations_of_a_renamed_user_type_compact_into_one_that_reads(tmp_path):
    """A maintenance step under the renamed type merges the files' values (a clustering column, frozen and not, in a
    list) and keeps them, read by either schema's names."""
    table = "CREATE TABLE ks.t (k int, c frozen<ud>, w frozen<ud>, v ud, lw list<frozen<ud>>, PRIMARY KEY (k, c));\n"
    (tmp_path / "ud.cql").write_text(TYPE + table)
    (tmp_path / "other.cql").write_text("CREATE TYPE ks.other (n int, m text);\n" + table.replace("ud", "other"))
    with halvex.open(str(tmp_path / "data"), schema=str(tmp_path / "ud.cql"), writable=True,
                     write_dir=str(tmp_path)) as db:
        for k in range(4):
            db.execute(f"INSERT INTO ks.t (k, c, w, v, lw) VALUES ({k}, {{a: {k}, b: 'c'}}, {{a: {k}, b: 'w'}}, "
                       f"{{a: {k}, b: 'v'}}, [{{a: {k}, b: 'l'}}])")
            db.flush_run()
    with halvex.open(str(tmp_path / "data"), schema=str(tmp_path / "other.cql"), writable=True,
                     write_dir=str(tmp_path)) as db:
        assert db.maintenance_step(60000).completed_merges
    assert len(list((tmp_path / "data" / "ks" / "t").glob("*-Data.db"))) == 1
    for schema, names in (("ud.cql", ("ud", "a", "b")), ("other.cql", ("other", "n", "m"))):
        name, first, second = names
        value = lambda k, x: {"_type": name, "_keyspace": "ks", first: k, second: x}  # noqa: E731
        with opened_quietly(tmp_path / "data", tmp_path / schema) as db:
            assert sorted((r.to_dict() for r in db.execute("SELECT * FROM ks.t")), key=lambda r: r["k"]) == [
                {"k": k, "c": value(k, "c"), "w": value(k, "w"), "v": value(k, "v"), "lw": [value(k, "l")]}
                for k in range(4)]


def test_a_quoted_type_name_holding_a_full_stop_names_the_type_of_that_name():
    """renamed-types' quoted-dot.cql: w frozen<"rn.ud"> is the type "rn.ud" of keyspace rn (d int, e text), which
    it declares beside ud (a int, b text): Cassandra reads w with it."""
    k_and_w, field = renamed_answers("answers-quoted-dot.jsonl")
    with opened_quietly(RENAMED / "data", RENAMED / "quoted-dot.cql") as db:
        assert [r.to_dict() for r in db.execute(k_and_w["query"])] == [
            {"k": {"_type": "ud", "_keyspace": "rn", **row["k"]},
             "w": {"_type": "rn.ud", "_keyspace": "rn", **row["w"]}} for row in k_and_w["rows"]]
        assert [r.to_dict() for r in db.execute(field["query"])] == field["rows"]


@pytest.mark.parametrize("form", ["cql", "json"])
def test_a_quoted_type_name_holding_a_full_stop_no_type_declares_is_refused(tmp_path, form):
    """frozen<"ks.ud"> names no type ud of keyspace ks: Cassandra refuses the schema ("Unknown type ks.ks.ud")."""
    (tmp_path / "data").mkdir()
    if form == "cql":
        (tmp_path / "schema.cql").write_text('CREATE TYPE ks.ud (a int, b text);\n'
                                             'CREATE TABLE ks.t (k int PRIMARY KEY, w frozen<"ks.ud">);\n')
    else:
        (tmp_path / "schema.json").write_text(json.dumps({
            "keyspace": "ks", "udts": [{"name": "ud", "fields": [{"name": "a", "type": "int"}]}],
            "tables": [{"name": "t", "partition_keys": ["k"],
                        "columns": [{"name": "k", "type": "int"}, {"name": "w", "type": 'frozen<"ks.ud">'}]}]}))
    with pytest.raises(halvex.SchemaError, match="Column 'w' names the type 'ks.ud', which is no CQL type and no user "
                                                 "type declared in keyspace 'ks'"):
        halvex.open(str(tmp_path / "data"), schema=str(tmp_path / f"schema.{form}"))


def test_a_type_whose_name_holds_a_full_stop_is_written_as_itself(tmp_path):
    """CREATE TYPE ks."ks.ud" beside ks.ud: the header names it, and its values read back (Cassandra 5.0's dump reads
    such a generation as written)."""
    (tmp_path / "schema.cql").write_text('CREATE TYPE ks.ud (a int, b text);\n'
                                         'CREATE TYPE ks."ks.ud" (n int, m text, o boolean);\n'
                                         'CREATE TABLE ks.t (k int PRIMARY KEY, w frozen<"ks.ud">, x frozen<ud>);\n')
    with halvex.open(str(tmp_path / "data"), schema=str(tmp_path / "schema.cql"), writable=True,
                     write_dir=str(tmp_path)) as db:
        db.execute("INSERT INTO ks.t (k, w, x) VALUES (1, {n: 1, m: 'x', o: true}, {a: 2, b: 'y'})")
    with opened_quietly(tmp_path / "data", tmp_path / "schema.cql") as db:
        assert db.execute("SELECT * FROM ks.t").rows[0].to_dict() == {
            "k": 1, "w": {"_type": "ks.ud", "_keyspace": "ks", "n": 1, "m": "x", "o": True},
            "x": {"_type": "ud", "_keyspace": "ks", "a": 2, "b": "y"}}


def test_a_refusal_writes_a_user_types_fields_as_its_create_type_does(tmp_path):
    """set2_collections' address (street text, city text, zip int, tags frozen<set<text>>, location frozen<point>)
    declared with zip text: the message names the schema file and the data file, and every field as written."""
    collections = GENERATED / "oa" / "set2_collections"
    schema = (collections / "schema.cql").read_text()
    (tmp_path / "schema.cql").write_text(schema.replace("zip int", "zip text"))
    fields = "street text, city text, zip {}, tags frozen<set<text>>, location frozen<point>; point: x double, y double"
    with opened_quietly(collections / "data", tmp_path / "schema.cql") as db:
        with pytest.raises(halvex.SchemaError) as refused:
            db.execute("SELECT * FROM set2_collections.collections")
    assert re.fullmatch(
        re.escape(f"Schema error: Schema of table set2_collections.collections (declared in {tmp_path / 'schema.cql'})"
                  f" does not match {os.path.realpath(collections / 'data')}/set2_collections/collections-") +
        r"[0-9a-f]{32}/oa-\d+-big-Data\.db: column 'fu' is " +
        re.escape(f"frozen<address> (address: {fields.format('int')}) in the file but frozen<address> (address: "
                  f"{fields.format('text')}) in the schema"), str(refused.value)), str(refused.value)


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

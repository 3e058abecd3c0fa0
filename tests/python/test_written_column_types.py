"""Every column type a writable schema can hold, written and read back (tests/data/writer/every-type, see its
README): the native types, collections frozen and not, tuples, user types frozen, not frozen and nested, and
vectors of every kind of element, as regular, static and key columns. The flushed generation's serialization header
declares each column exactly as Cassandra's own writer declares its type (Cassandra 5.0.9's generation of the same
statements lies beside it), the generation reads back with the schema that wrote it and opens writable again, and
Cassandra's reader read these very bytes (its dump, held to their CRC-32).

Vector values are written from list literals and INSERT JSON, as Cassandra takes them; a value the writer does not
write is refused naming its column and the column's type as a schema writes it. A writable open over a copy of a
node's table of vectors keeps the node's rows readable beside the write."""

import gc
import shutil
import struct
import zlib
from pathlib import Path

import pytest

import halvex
from cassandra_json import Converter, Schema, live_rows_path, read_jsonl, same

ROOT = Path(__file__).resolve().parents[2]
FIXTURE = ROOT / "tests" / "data" / "writer" / "every-type"
GENERATED = ROOT / "tests" / "data" / "cassandra-generated"
# The writer's clock, Cassandra's when it applied the same statements, and the moment both dumps were read at.
NOW = 1717200000
KEY = ("pk", "pkv", "ck", "ckv")


def statements(path):
    return [line.strip().rstrip(";") for line in Path(path).read_text().splitlines()
            if line.strip() and not line.startswith("--")]


# ------------------------------------------------------------ the serialization header of a Statistics.db


def unsigned_vint(data, at):
    first = data[at]
    extra = 0
    while extra < 8 and first & (0x80 >> extra):
        extra += 1
    value = first & (0xFF >> extra)
    for i in range(extra):
        value = (value << 8) | data[at + 1 + i]
    return value, at + 1 + extra


def vint_text(data, at):
    length, at = unsigned_vint(data, at)
    return data[at:at + length].decode(), at + length


def serialization_header(statistics):
    """(partition key type, clustering types, static (name, type) pairs, regular ones), as an "nb" Statistics.db
    holds them: after the component count and its checksum, (kind, offset) pairs; kind 3 is the header, whose three
    encoding minima come before the types."""
    data = Path(statistics).read_bytes()
    count = struct.unpack_from(">i", data, 0)[0]
    offsets = dict(struct.unpack_from(">ii", data, 8 + 8 * i) for i in range(count))
    at = offsets[3]
    for _ in range(3):
        _, at = unsigned_vint(data, at)
    key, at = vint_text(data, at)
    n, at = unsigned_vint(data, at)
    clustering = []
    for _ in range(n):
        text, at = vint_text(data, at)
        clustering.append(text)
    columns = []
    for _ in range(2):
        n, at = unsigned_vint(data, at)
        kind = []
        for _ in range(n):
            name, at = vint_text(data, at)
            text, at = vint_text(data, at)
            kind.append((name, text))
        columns.append(kind)
    return key, clustering, columns[0], columns[1]


# ------------------------------------------------------------ the generation of every type


@pytest.fixture(scope="module")
def written(tmp_path_factory, testing):
    """The write directory after the fixture's statements and a close, at the writer's fixed clock."""
    write_dir = tmp_path_factory.mktemp("every-type") / "w"
    db = testing.open_writable_at(str(write_dir), NOW, str(FIXTURE / "schema.cql"))
    for text in statements(FIXTURE / "statements.cql"):
        db.execute(text)
    db.close()
    return write_dir


def generation(write_dir, component, n=1):
    return write_dir / "data" / "ks" / "every" / f"nb-{n}-big-{component}"


def cassandras_generation(component):
    return next((FIXTURE / "cassandra" / "ks").glob("every-*")) / f"nb-1-big-{component}"


def expected_rows():
    """Cassandra's SELECT JSON * of the generation written here, as the Python values halvex gives."""
    schema = Schema.load(FIXTURE / "schema.cql")
    types = schema.tables["ks.every"]
    converter = Converter(schema)
    return [{c: converter.value(types[c], v) for c, v in line.items()}
            for line in read_jsonl(live_rows_path(FIXTURE / "dump" / "ks" / "every"))]


def check_rows(got, want):
    assert len(got) == len(want), [r.get("ck") for r in got]
    for have, row in zip(got, want):
        assert same(have, row), f"\n  halvex:    {have}\n  cassandra: {row}"


def rows_of(db, table="ks.every"):
    return [r.to_dict() for r in db.execute(f"SELECT * FROM {table}").rows]


def test_the_header_declares_every_column_as_cassandras_own_writer_does(written):
    ours = serialization_header(generation(written, "Statistics.db"))
    theirs = serialization_header(cassandras_generation("Statistics.db"))
    assert ours[0] == theirs[0] and ours[1] == theirs[1]
    assert dict(ours[2]) == dict(theirs[2]) and dict(ours[3]) == dict(theirs[3])
    # Declared in Cassandra's order too: simple columns before complex ones, each by name.
    assert ours == theirs


def test_cassandras_reader_read_the_bytes_written(written):
    """dump/ is Cassandra's reading of a generation of these bytes (see the README): the writer still writes them."""
    checked = dict(line.split("\t") for line in (FIXTURE / "dump-check.tsv").read_text().splitlines()
                   if line and not line.startswith("#"))
    for component, crc in checked.items():
        assert f"{zlib.crc32(generation(written, component).read_bytes()):08x}" == crc, component


def test_the_generation_reads_back_with_the_schema_that_wrote_it(written, testing):
    want = expected_rows()
    db = testing.open_at(str(written / "data"), NOW, str(FIXTURE / "schema.cql"))
    check_rows(rows_of(db), want)
    # Cassandra's own generation of the same statements reads the same.
    check_rows(rows_of(testing.open_at(str(FIXTURE / "cassandra"), NOW, str(FIXTURE / "schema.cql"))), want)


def test_the_generation_opens_writable_again(written, testing, tmp_path):
    write_dir = tmp_path / "w"
    shutil.copytree(written, write_dir)
    db = testing.open_writable_at(str(write_dir), NOW, str(FIXTURE / "schema.cql"))
    db.execute("INSERT INTO ks.every (pk, pkv, ck, ckv, vf, vu, uh) VALUES (9, [9, 9], 'z', [9.5], [0.25, 0.5], "
               "[{x: 1, y: 1}, {x: 2, y: 2}], {v: [{x: 3, y: 3}, {x: 4, y: 4}]}) USING TIMESTAMP 1717200000000009")
    db.close()
    assert serialization_header(generation(write_dir, "Statistics.db", 2)) == serialization_header(
        generation(write_dir, "Statistics.db", 1))
    rows = rows_of(testing.open_at(str(write_dir / "data"), NOW, str(FIXTURE / "schema.cql")))
    new = [r for r in rows if r["pk"] == 9]
    check_rows([r for r in rows if r["pk"] != 9], expected_rows())
    assert len(new) == 1
    assert (new[0]["pkv"], new[0]["ckv"], new[0]["vf"]) == ([9, 9], [9.5], [0.25, 0.5])
    assert [p["x"] for p in new[0]["vu"]] == [1, 2] and [p["y"] for p in new[0]["uh"]["v"]] == [3, 4]


def test_the_writes_replay_from_the_log_of_a_handle_dropped_unflushed(testing, tmp_path):
    write_dir = tmp_path / "w"
    db = testing.open_writable_at(str(write_dir), NOW, str(FIXTURE / "schema.cql"))
    for text in statements(FIXTURE / "statements.cql"):
        db.execute(text)
    del db
    gc.collect()
    testing.open_writable_at(str(write_dir), NOW, str(FIXTURE / "schema.cql")).close()
    check_rows(rows_of(testing.open_at(str(write_dir / "data"), NOW, str(FIXTURE / "schema.cql"))), expected_rows())


# A column of each kind that holds a vector, left null by the one write: the generation's header once declared
# the vector as a blob, and every read and writable reopen was then refused.
HOLDERS = ["vector<float, 2>", "frozen<list<vector<int, 2>>>", "tuple<vector<float, 1>, int>", "shape",
           "frozen<shape>", "list<vector<text, 1>>", "frozen<vector<frozen<list<int>>, 2>>"]


@pytest.mark.parametrize("holder", HOLDERS)
def test_a_table_with_a_vector_reads_back_after_the_first_flush(tmp_path, holder):
    schema = tmp_path / "schema.cql"
    schema.write_text("CREATE TYPE ks.shape (name text, dims vector<float, 2>);\n"
                      f"CREATE TABLE ks.t (pk int PRIMARY KEY, v int, w {holder});\n")
    write_dir = tmp_path / "w"
    with halvex.open(str(write_dir / "data"), schema=str(schema), writable=True, write_dir=str(write_dir)) as db:
        db.execute("INSERT INTO ks.t (pk, v) VALUES (1, 10)")
    with halvex.open(str(write_dir / "data"), schema=str(schema)) as db:
        assert rows_of(db, "ks.t") == [{"pk": 1, "v": 10, "w": None}]
    with halvex.open(str(write_dir / "data"), schema=str(schema), writable=True, write_dir=str(write_dir)) as db:
        db.execute("INSERT INTO ks.t (pk, v) VALUES (2, 20)")
    with halvex.open(str(write_dir / "data"), schema=str(schema)) as db:
        assert sorted(r["pk"] for r in rows_of(db, "ks.t")) == [1, 2]


# ------------------------------------------------------------ vector values and what is refused

VECTOR_SCHEMA = """
CREATE TYPE ks.point (x int, y int);
CREATE TABLE ks.t (pk int PRIMARY KEY, w vector<float, 2>, l list<int>, ts timestamp, vp vector<point, 1>);
"""

# (statement, the refusal), each naming the column and its type as the schema writes it.
REFUSALS = [
    ("INSERT INTO ks.t (pk, w) VALUES (1, [1.0, 2.5, 3.0])",
     "Invalid vector literal for w of type vector<float, 2>; expected 2 elements, but given 3"),
    ("INSERT INTO ks.t (pk, w) VALUES (1, [1.0, null])", "null is not supported inside vectors for column w"),
    ("INSERT INTO ks.t (pk, w) VALUES (1, {1.0, 2.0})",
     "cannot coerce collection literal to vector<float, 2> for column w"),
    ("UPDATE ks.t SET w = ['a', 1.0] WHERE pk = 1",
     "cannot coerce string literal to float for column w of type vector<float, 2>"),
    ("INSERT INTO ks.t (pk, w) VALUES (1, 'x')", "cannot coerce string literal to vector<float, 2> for column w"),
    ("INSERT INTO ks.t (pk, vp) VALUES (1, [{x: 1, z: 2}])", "Unknown field 'z' in value of user defined type point"),
    ("INSERT INTO ks.t (pk, l) VALUES (1, [1, 'a'])", "cannot coerce string literal to int for column l of type list<int>"),
    ("INSERT INTO ks.t (pk, ts) VALUES (1, '2024-06-01')", "cannot coerce string literal to timestamp for column ts"),
    ("INSERT INTO ks.t JSON '{\"pk\": 1, \"w\": [1.5]}'",
     "Error decoding JSON value for w: List had incorrect size: expected 2 but given 1; [1.5]"),
    ("INSERT INTO ks.t JSON '{\"pk\": 1, \"w\": [1.5, null]}'",
     "Error decoding JSON value for w: Invalid null element in list"),
    ("INSERT INTO ks.t JSON '{\"pk\": 1, \"w\": \"x\"}'",
     "Error decoding JSON value for w: Cannot convert JSON string to CQL type vector<float, 2>"),
]


@pytest.fixture(scope="module")
def vector_table(tmp_path_factory):
    root = tmp_path_factory.mktemp("vectors")
    (root / "schema.cql").write_text(VECTOR_SCHEMA)
    db = halvex.open(str(root / "w" / "data"), schema=str(root / "schema.cql"), writable=True,
                     write_dir=str(root / "w"))
    yield db
    db.close()


@pytest.mark.parametrize("statement,refusal", REFUSALS, ids=[s[:48] for s, _ in REFUSALS])
def test_a_value_not_written_is_refused_naming_its_column_and_type(vector_table, statement, refusal):
    with pytest.raises(ValueError) as e:
        vector_table.execute(statement)
    assert str(e.value) == f"Invalid input: {refusal}"
    assert "Custom(" not in str(e.value)


def test_vector_values_are_written_and_read_back(vector_table):
    vector_table.execute("INSERT INTO ks.t (pk, w, vp) VALUES (1, [1, 2.5], [{x: 1}])")
    vector_table.execute("UPDATE ks.t SET w = [-0.0, 3.5] WHERE pk = 2")
    vector_table.execute("INSERT INTO ks.t JSON '{\"pk\": 3, \"w\": [0.5, \"1.5\"], \"vp\": [{\"y\": 4}]}'")
    vector_table.flush_run()
    vector_table.refresh()
    rows = {r["pk"]: r for r in rows_of(vector_table, "ks.t")}
    assert rows[1]["w"] == [1.0, 2.5] and rows[1]["vp"][0]["x"] == 1 and rows[1]["vp"][0]["y"] is None
    assert rows[2]["w"] == [0.0, 3.5] and str(rows[2]["w"][0]) == "-0.0"
    assert rows[3]["w"] == [0.5, 1.5] and rows[3]["vp"][0]["y"] == 4


def test_a_collection_in_a_partition_key_is_refused_naming_its_column(tmp_path):
    (tmp_path / "schema.cql").write_text("CREATE TABLE ks.k (k frozen<list<int>> PRIMARY KEY, v int);")
    with halvex.open(str(tmp_path / "w" / "data"), schema=str(tmp_path / "schema.cql"), writable=True,
                     write_dir=str(tmp_path / "w")) as db:
        with pytest.raises(ValueError, match=r"^Invalid input: partition key column k of type frozen<list<int>> is "
                                             r"not written: a collection, tuple or user type value in a partition "
                                             r"key is refused$"):
            db.execute("INSERT INTO ks.k (k, v) VALUES ([1], 1)")


# ------------------------------------------------------------ a node's table of vectors, copied


def vectors_schema(fmt):
    """The keyspace and the vectors table of the set's schema.cql, the table a writable open writes."""
    text = (GENERATED / fmt / "set1_types" / "schema.cql").read_text()
    kept = [s.strip() for s in text.split(";")
            if s.strip().lstrip("-").strip() and ("CREATE KEYSPACE" in s or "CREATE TABLE set1_types.vectors " in s)]
    return ";\n".join("\n".join(l for l in s.splitlines() if not l.startswith("--")) for s in kept) + ";\n"


@pytest.mark.parametrize("fmt", ["oa", "da"])
def test_a_write_beside_a_nodes_vector_table_reads_back_with_its_rows(tmp_path, fmt):
    node = GENERATED / fmt / "set1_types"
    table_dir = next((node / "data" / "set1_types").glob("vectors-*"))
    schema = tmp_path / "schema.cql"
    schema.write_text(vectors_schema(fmt))
    write_dir = tmp_path / "w"
    shutil.copytree(table_dir, write_dir / "data" / "set1_types" / table_dir.name)
    set_schema = Schema.load(node / "schema.cql")
    types, converter = set_schema.tables["set1_types.vectors"], Converter(set_schema)
    want = [{c: converter.value(types[c], v) for c, v in line.items()}
            for line in read_jsonl(live_rows_path(next((node / "dump" / "set1_types").glob("vectors-*"))))]
    want.append({"pk": 10, "vb": [7], "vd": [0.5, -0.5], "vf": [1.0, 2.5, -3.0], "vt": ["x", "ÿz"]})

    def read():
        with halvex.open(str(write_dir / "data"), schema=str(schema)) as db:
            return sorted(rows_of(db, "set1_types.vectors"), key=lambda r: r["pk"])

    with halvex.open(str(write_dir / "data"), schema=str(schema), writable=True, write_dir=str(write_dir)) as db:
        db.execute("INSERT INTO set1_types.vectors (pk, vf, vd, vt, vb) VALUES (10, [1.0, 2.5, -3.0], [0.5, -0.5], "
                   "['x', 'ÿz'], [7])")
        db.flush_run()
    check_rows(read(), sorted(want, key=lambda r: r["pk"]))
    # Reopened writable, the node's rows and the write are still read.
    with halvex.open(str(write_dir / "data"), schema=str(schema), writable=True, write_dir=str(write_dir)) as db:
        db.execute("UPDATE set1_types.vectors SET vb = [8] WHERE pk = 10")
    want[-1]["vb"] = [8]
    check_rows(read(), sorted(want, key=lambda r: r["pk"]))

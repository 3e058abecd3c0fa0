"""Tables whose serialization headers hold long texts, as Cassandra writes them: a user type of 150 text fields
(frozen and not, some 7 kB of class name each), a tuple of 150 elements, and regular and static columns named in
300 characters. Cassandra writes these lengths with no limit; they read with and without the schema file, and a
generation the writer adds to the table (its own header of the same texts) reads back beside Cassandra's. A partition
key of 21845 components, the most a key Cassandra writes can hold, reads back and is read by all its columns; a header
declaring more is refused.
Cassandra's answer: tests/data/cassandra-generated/wide-types (two generations Cassandra 5.0 wrote, with its
dump)."""

import json
import shutil
import zlib
from pathlib import Path

import pytest

import halvex
from cassandra_json import Converter, Schema, live_rows_path, read_jsonl, same

FIXTURE = Path(__file__).resolve().parents[1] / "data" / "cassandra-generated" / "wide-types"
TABLE_DIR = "t-5e1d7a00000040008000000000000150"
FILLER = "_abcdefghijklmnopqrstuvwxyz0123456789"
LONG = ("long_regular_column" + FILLER * 9)[:300]
LONG_STATIC = ("long_static_column" + FILLER * 9)[:300]
FIELDS = [f"f{i:03d}" for i in range(1, 151)]
# The discovered schema names the key columns by position.
DISCOVERED = {"k": "key", "c": "column1"}


def cassandras_rows():
    """Cassandra's live rows as halvex's Python values, by (k, c)."""
    schema = Schema.load(FIXTURE / "schema.cql")
    types = schema.tables["wide.t"]
    convert = Converter(schema)
    dump = next((FIXTURE / "dump" / "wide").glob("t-*"))
    rows = [{c: convert.value(types[c], v) for c, v in line.items()} for line in read_jsonl(live_rows_path(dump))]
    return {(r["k"], r["c"]): r for r in rows}


def read_rows(path, schema):
    names = {} if schema else DISCOVERED
    with halvex.open(str(path), schema=schema and str(schema)) as db:
        rows = [r.to_dict() for r in db.execute("SELECT * FROM wide.t").rows]
        streamed = [r.to_dict() for r in db.execute_streaming("SELECT * FROM wide.t")]
        assert streamed == rows
        picked = db.execute(f"SELECT {LONG}, u.f150, tp FROM wide.t WHERE {names.get('k', 'k')} = 2").rows
    back = {v: k for k, v in names.items()}
    return {(r[names.get("k", "k")], r[names.get("c", "c")]): {back.get(c, c): v for c, v in r.items()} for r in rows}, \
        [r.to_dict() for r in picked]


def check_same(got, want):
    assert got.keys() == want.keys()
    for key in want:
        assert same(got[key], want[key]), f"row {key}:\n  halvex:    {got[key]}\n  cassandra: {want[key]}"


@pytest.mark.parametrize("with_schema", [True, False], ids=["schema file", "discovered"])
def test_cassandras_wide_header_reads_as_cassandra(with_schema):
    want = cassandras_rows()
    assert len(want) == 4 and len(want[(1, 1)]["u"]) == 152  # 150 fields, _type and _keyspace
    got, picked = read_rows(FIXTURE / "data", FIXTURE / "schema.cql" if with_schema else None)
    check_same(got, want)
    assert picked == [{LONG: "only this", "u.f150": "last", "tp": None}]


def cql_text(value):
    return "'" + value.replace("'", "''") + "'" if isinstance(value, str) else str(value)


def a_row(k, form):
    """An INSERT of every column, as JSON or as VALUES naming each column (the two 300-character names among them,
    as Cassandra's own statements name them), and the row it writes."""
    value = {f: f"{k}-{f}" for f in FIELDS}
    tup = [i * k if i % 2 == 0 else f"t{i}" for i in range(150)]
    doc = {"k": k, "c": 1, "u": value, "fu": value, "tp": tup, LONG: "written", LONG_STATIC: "written static"}
    udt = {"_type": "w150", "_keyspace": "wide", **value}
    row = {"k": k, "c": 1, "u": udt, "fu": udt, "tp": tuple(tup), LONG: "written", LONG_STATIC: "written static"}
    if form == "json":
        return f"INSERT INTO wide.t JSON '{json.dumps(doc)}'", row
    fields = "{" + ", ".join(f"{f}: {cql_text(v)}" for f, v in value.items()) + "}"
    literals = {**doc, "u": fields, "fu": fields, "tp": "(" + ", ".join(map(cql_text, tup)) + ")",
                LONG: cql_text(doc[LONG]), LONG_STATIC: cql_text(doc[LONG_STATIC])}
    return f"INSERT INTO wide.t ({', '.join(literals)}) VALUES ({', '.join(map(str, literals.values()))})", row


@pytest.mark.parametrize("form", ["json", "values"])
def test_a_generation_written_beside_cassandras_reads_back(tmp_path, form):
    # A copy of Cassandra's table in the write directory, rows added and
    # flushed: the writer's header declares the same long texts, and both
    # generations read back, with the schema and from the headers alone. The
    # columns named in 300 characters are written, set and deleted by name.
    shutil.copytree(FIXTURE / "data" / "wide" / TABLE_DIR, tmp_path / "data" / "wide" / TABLE_DIR)
    statement, row = a_row(4, form)
    with halvex.open(str(tmp_path / "data"), schema=str(FIXTURE / "schema.cql"), writable=True,
                     write_dir=str(tmp_path)) as db:
        db.execute(statement + " USING TIMESTAMP 1717200000000100")
        db.execute(f"UPDATE wide.t USING TIMESTAMP 1717200000000101 SET {LONG} = 'set', {LONG_STATIC} = 'set static' "
                   "WHERE k = 5 AND c = 1")
        db.execute(f"DELETE {LONG_STATIC} FROM wide.t USING TIMESTAMP 1717200000000102 WHERE k = 4")
        db.flush_run()
    assert list((tmp_path / "data" / "wide" / "t").glob("*-Statistics.db"))
    want = cassandras_rows()
    want[(4, 1)] = {**row, LONG_STATIC: None}
    want[(5, 1)] = {**{c: None for c in row}, "k": 5, "c": 1, LONG: "set", LONG_STATIC: "set static"}
    for schema in (FIXTURE / "schema.cql", None):
        got, _ = read_rows(tmp_path / "data", schema)
        check_same(got, want)


def unsigned_vint(v):
    """Cassandra's unsigned vint: the count of extra bytes as leading one bits."""
    extra = 0
    while extra < 8 and v >= 1 << (7 * (extra + 1)):
        extra += 1
    if extra == 8:
        return b"\xff" + v.to_bytes(8, "big")
    first = (0xFF << (8 - extra)) & 0xFF | (v >> (8 * extra))
    return bytes([first]) + (v & ((1 << (8 * extra)) - 1)).to_bytes(extra, "big")


# (what is declared huge, the bytes it stands before, how many of those are the declaration, the declared value,
#  the refusal)
HUGE = [
    ("name length", b"\x81\x2c" + LONG.encode(), 2, 1 << 62, "column name length 4611686018427387904"),
    ("static count", b"\x01\x81\x2c" + LONG_STATIC.encode(), 1, 1 << 40, "static column count 1099511627776"),
]


def rewritten_header(tmp_path, anchor, width, replacement):
    """A copy of Cassandra's table whose serialization header has the `width` bytes at `anchor` replaced, its
    checksum made right again, so that the replacement itself is what the open meets; the Statistics.db and the
    offset of the replacement."""
    shutil.copytree(FIXTURE / "data", tmp_path / "data")
    statistics = tmp_path / "data" / "wide" / TABLE_DIR / "oa-1-big-Statistics.db"
    content = statistics.read_bytes()
    count = int.from_bytes(content[:4], "big")
    entries = [(int.from_bytes(content[8 + 8 * i:12 + 8 * i], "big"),
                int.from_bytes(content[12 + 8 * i:16 + 8 * i], "big")) for i in range(count)]
    header_at = dict(entries)[3]
    assert header_at == max(offset for _, offset in entries)  # the last component
    at = content.index(anchor, header_at)
    component = content[header_at:at] + replacement + content[at + width:-4]
    statistics.write_bytes(content[:header_at] + component + zlib.crc32(component).to_bytes(4, "big"))
    return statistics, at


def refusal_of_select(tmp_path):
    with halvex.open(str(tmp_path / "data"), schema=str(FIXTURE / "schema.cql")) as db:
        with pytest.raises(halvex.HalvexError) as refused:
            db.execute("SELECT * FROM wide.t")
    return str(refused.value)


@pytest.mark.parametrize("field,anchor,width,value,message", HUGE, ids=[c[0] for c in HUGE])
def test_a_huge_declared_length_or_count_is_refused_naming_the_file_and_offset(tmp_path, field, anchor, width, value,
                                                                               message):
    # Refused before anything of its size is made.
    statistics, at = rewritten_header(tmp_path, anchor, width, unsigned_vint(value))
    text = refusal_of_select(tmp_path)
    assert str(statistics) in text
    assert f"{message} at offset {at} " in text
    assert "bytes left in the component" in text


INT32 = b"org.apache.cassandra.db.marshal.Int32Type"
# Cassandra writes no key over 65535 bytes, and each component of a composite key takes at least 3.
MOST_KEY_COMPONENTS = 65535 // 3


def test_a_partition_key_of_more_components_than_cassandra_writes_is_refused(tmp_path):
    composite = b"org.apache.cassandra.db.marshal.CompositeType(" + b",".join([INT32] * (MOST_KEY_COMPONENTS + 1)) + b")"
    statistics, at = rewritten_header(tmp_path, bytes([len(INT32)]) + INT32, 1 + len(INT32),
                                      unsigned_vint(len(composite)) + composite)
    text = refusal_of_select(tmp_path)
    assert str(statistics) in text
    assert f"partition key type at offset {at} has 21846 components, above the limit 21845" in text


# The most key columns Cassandra writes, named k0 .. k21844 in the schema and key, key2 .. key21845 when the
# columns are discovered from the headers alone.
WIDEST_KEY = [f"k{i}" for i in range(MOST_KEY_COMPONENTS)]
WIDEST_KEY_DISCOVERED = ["key"] + [f"key{i}" for i in range(2, MOST_KEY_COMPONENTS + 1)]


@pytest.fixture(scope="module")
def widest_key_table(tmp_path_factory):
    """A table whose partition key has 21845 text columns and one row whose key values are all empty: the key is
    65535 bytes, the most Cassandra writes. The data directory and the schema file."""
    root = tmp_path_factory.mktemp("widest-key")
    schema = root / "schema.cql"
    schema.write_text(f"CREATE TABLE ks.t ({', '.join(n + ' text' for n in WIDEST_KEY)}, v int, "
                      f"PRIMARY KEY (({', '.join(WIDEST_KEY)})));\n")
    with halvex.open(str(root / "data"), schema=str(schema), writable=True, write_dir=str(root)) as db:
        empty = ", ".join(["''"] * len(WIDEST_KEY))
        db.execute(f"INSERT INTO ks.t ({', '.join(WIDEST_KEY)}, v) VALUES ({empty}, 7) USING TIMESTAMP 1")
        db.flush_run()
    return root / "data", schema


def test_a_partition_key_of_the_most_components_cassandra_writes_reads_back(widest_key_table):
    # Read from the headers alone, the key columns are named by position.
    data, schema = widest_key_table
    for given, key_names in ((schema, WIDEST_KEY), (None, WIDEST_KEY_DISCOVERED)):
        with halvex.open(str(data), schema=given and str(schema)) as db:
            rows = db.execute("SELECT * FROM ks.t").rows
            assert [list(r.keys()) for r in rows] == [key_names + ["v"]]
            assert [list(r.values()) for r in rows] == [[""] * MOST_KEY_COMPONENTS + [7]]


def test_a_partition_key_of_the_most_components_is_read_by_every_column(widest_key_table):
    # A statement that names each of the 21845 key columns once is checked, planned and answered in time
    # linear in the number of columns: the partition is read by its key, as it is of a key of one column.
    # A key that differs in its last column names no partition.
    data, schema = widest_key_table
    for given, key_names in ((schema, WIDEST_KEY), (None, WIDEST_KEY_DISCOVERED)):
        every = " AND ".join(f"{n} = ''" for n in key_names)
        other = " AND ".join(f"{n} = ''" for n in key_names[:-1]) + f" AND {key_names[-1]} = 'x'"
        markers = " AND ".join(f"{n} = ?" for n in key_names)
        with halvex.open(str(data), schema=given and str(schema)) as db:
            result = db.execute(f"SELECT * FROM ks.t WHERE {every}")
            assert [c.name for c in result.columns] == key_names + ["v"]
            assert [list(r.values()) for r in result.rows] == [[""] * MOST_KEY_COMPONENTS + [7]]
            assert [r.to_dict() for r in db.execute(f"SELECT v FROM ks.t WHERE {every}").rows] == [{"v": 7}]
            assert [r.to_dict() for r in db.execute_streaming(f"SELECT v FROM ks.t WHERE {every}")] == [{"v": 7}]
            assert db.execute(f"SELECT v FROM ks.t WHERE {other}").rows == []
            assert db.prepare(f"SELECT * FROM ks.t WHERE {every}").stats()["plan_type"] == "PointLookup"
            marked = db.prepare(f"SELECT * FROM ks.t WHERE {markers}")
            assert marked.parameter_count == MOST_KEY_COMPONENTS
            assert marked.stats()["plan_type"] == "PointLookup"


def test_a_partition_key_of_the_most_components_is_written_updated_and_deleted(widest_key_table, tmp_path):
    # INSERT, UPDATE and DELETE each name the 21845 key columns; each is checked and written in time linear in
    # the number of columns (bench/wide_key_bench.sh measures it).
    _, schema = widest_key_table
    every = " AND ".join(f"{n} = ''" for n in WIDEST_KEY)
    empty = ", ".join(["''"] * len(WIDEST_KEY))
    with halvex.open(str(tmp_path / "data"), schema=str(schema), writable=True, write_dir=str(tmp_path)) as db:
        db.execute(f"INSERT INTO ks.t ({', '.join(WIDEST_KEY)}, v) VALUES ({empty}, 7) USING TIMESTAMP 1")
        db.execute(f"UPDATE ks.t USING TIMESTAMP 2 SET v = 8 WHERE {every}")
        db.flush_run()
        db.refresh()
        assert [r.to_dict() for r in db.execute(f"SELECT v FROM ks.t WHERE {every}").rows] == [{"v": 8}]
        db.execute(f"DELETE FROM ks.t USING TIMESTAMP 3 WHERE {every}")
        db.flush_run()
        db.refresh()
        assert db.execute("SELECT v FROM ks.t").rows == []

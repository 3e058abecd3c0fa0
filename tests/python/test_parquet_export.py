"""Database.export_parquet: every generated table written to Parquet and read
back with pyarrow (and DuckDB where it is installed) gives the rows and values
of Database.execute; options, row groups, codecs and the failure cases."""

import ast
import datetime
import decimal
import errno
import ipaddress
import json
import math
import os
import re
import threading
import uuid
from pathlib import Path

import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import halvex
from cassandra_json import Schema, live_rows_path, read_jsonl
from shared_fixtures import require_shared

try:
    import duckdb
except ImportError:  # the second reader is optional tooling
    duckdb = None

GENERATED = Path(__file__).resolve().parents[1] / "data" / "cassandra-generated"
FORMATS = ("oa", "nb", "da")
# Sets holding TTLs are read at the moment their dumps were made
# (2025-01-01T00:00:00Z), so that Cassandra's row counts hold.
TIME_DEPENDENT_SETS = {"set3_deletions"}
REFERENCE_NOW = 1735689600
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
EPOCH_DAY = datetime.date(1970, 1, 1)
ONE_MS = datetime.timedelta(milliseconds=1)


def generated_tables():
    out = []
    for fmt in FORMATS:
        for set_dir in sorted((GENERATED / fmt).iterdir()):
            for ks_dir in sorted((set_dir / "dump").iterdir()):
                for table_dir in sorted(ks_dir.iterdir()):
                    out.append((fmt, set_dir.name, ks_dir.name, table_dir.name.rsplit("-", 1)[0]))
    return out


TABLES = generated_tables()

# Tables holding decimals or varints that Decimal128(38, 9) / (38, 0) cannot
# hold exactly (60-digit values, exponent -300): the whole-table export is
# refused; every other column is then compared on every row, and the decimal
# and varint columns themselves on the rows whose values fit.
DECIMAL_REFUSALS = {
    "scalars": (("c_decimal", "c_varint"), "pk IN (6, 7, 8, 9, 11, 13, 16)"),
    "clustering_asc": (("c_decimal", "c_varint"), None),
    "clustering_desc": (("c_decimal", "c_varint"), None),
    "composite_key": (("k_decimal", "k_varint"), None),
}
REFUSAL = re.compile(
    r"^Column '(?P<column>[ck]_(decimal|varint))': (decimal scale \d+ exceeds the fixed export scale 9; refusing to "
    r"truncate \(would lose precision\)|Decimal value exceeds Decimal128\(38, 9\) range after rescaling|"
    r"varint value exceeds Decimal128\(38, 0\) range): value -?[0-9.]+(E[+-]?[0-9]+)?"
    r"(\.\.\. \([0-9]+ characters\))?; export the column as text with CAST\((?P=column) AS text\)$"
)


@pytest.fixture(scope="module")
def databases():
    opened = {}

    def get(fmt, set_name, with_schema=True):
        key = (fmt, set_name, with_schema)
        if key not in opened:
            root = GENERATED / fmt / set_name
            schema = str(root / "schema.cql") if with_schema else None
            if set_name in TIME_DEPENDENT_SETS:
                from halvex import _halvex_testing

                opened[key] = _halvex_testing.open_at(str(root / "data"), REFERENCE_NOW, schema)
            else:
                opened[key] = halvex.open(str(root / "data"), schema=schema)
        return opened[key]

    yield get
    for db in opened.values():
        db.close()


@pytest.fixture
def db(databases):
    return databases("oa", "set5_sizes")


# ------------------------------------------------------------ comparison


def arrow_value(scalar):
    """A value read back, in raw form: integers for times, lists for
    collections, [(key, value)] for maps, field lists for structs."""
    if not scalar.is_valid:
        return None
    t = scalar.type
    if isinstance(t, pa.BaseExtensionType):
        return arrow_value(scalar.value)
    if pa.types.is_timestamp(t):
        factor = {"s": 1000, "ms": 1, "us": 1 / 1000, "ns": 1 / 1000000}[t.unit]
        return ("ms", scalar.value * factor if t.unit in ("s", "ms") else scalar.value // round(1 / factor))
    if pa.types.is_date32(t):
        return scalar.value
    if pa.types.is_time64(t) or pa.types.is_time32(t):
        return ("ns", scalar.value * {"s": 10**9, "ms": 10**6, "us": 1000, "ns": 1}[t.unit])
    if pa.types.is_map(t):
        return [(arrow_value(e[0]), arrow_value(e[1])) for e in scalar.values]
    if pa.types.is_list(t) or pa.types.is_large_list(t) or pa.types.is_fixed_size_list(t):
        return [arrow_value(e) for e in scalar.values]
    if pa.types.is_struct(t):
        return [arrow_value(scalar[i]) for i in range(t.num_fields)]
    return scalar.as_py()


def same_float(a, b):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return a == b and math.copysign(1, a) == math.copysign(1, b)


def duration_text(d):
    if d.months == 0 and d.days == 0 and d.nanos == 0:
        return "0ns"
    parts = [(d.months, "mo"), (d.days, "d"), (d.nanos, "ns")]
    return "".join(f"{n}{unit}" for n, unit in parts if n != 0)


def same(py, got, t):
    """Whether `py` (from execute) is the value `got` (read back, raw) of
    Arrow type `t`."""
    if py is None or got is None:
        return py is None and got is None
    if isinstance(t, pa.BaseExtensionType):
        t = t.storage_type
    # Outside Python's years 1 to 9999 execute gives the stored int.
    if pa.types.is_timestamp(t):
        return got == ("ms", py if isinstance(py, int) else (py - EPOCH) // ONE_MS)
    if pa.types.is_date32(t):
        return got == (py if isinstance(py, int) else (py - EPOCH_DAY).days)
    if pa.types.is_time64(t):  # execute gives the nanoseconds since midnight
        return type(py) is int and got == ("ns", py)
    if pa.types.is_decimal(t):
        return isinstance(got, decimal.Decimal) and decimal.Decimal(py) == got
    if pa.types.is_fixed_size_binary(t):
        return isinstance(py, uuid.UUID) and py.bytes == got
    if pa.types.is_binary(t):
        return bytes(py) == got
    if pa.types.is_floating(t):
        return isinstance(got, float) and same_float(float(py), got)
    if pa.types.is_string(t):
        if isinstance(py, halvex.Duration):
            return got == duration_text(py)
        if isinstance(py, (ipaddress.IPv4Address, ipaddress.IPv6Address)):
            return ipaddress.ip_address(got) == py
        if isinstance(py, float):
            return same_float(py, float(got))
        if isinstance(py, list):
            # A vector whose table schema the registry does not serve has no
            # element type to export with: it is written as its text.
            if not (got.startswith("[") and got.endswith("]")):
                return False
            parts = got[1:-1].split(", ") if len(got) > 2 else []
            return len(parts) == len(py) and all(
                (same_float(float(text), e) if isinstance(e, float) else str(e) == text) for text, e in zip(parts, py)
            )
        if isinstance(py, bool) or not isinstance(py, (int, str)):
            return False
        return str(py) == got
    if pa.types.is_map(t):
        items = list(py.items())
        return len(items) == len(got) and all(
            same(k, gk, t.key_type) and same(v, gv, t.item_type) for (k, v), (gk, gv) in zip(items, got)
        )
    if pa.types.is_list(t):
        if isinstance(py, (set, frozenset)):  # sets arrive unordered: match as a multiset
            left = list(got)
            for element in py:
                hit = next((i for i, g in enumerate(left) if same(element, g, t.value_type)), None)
                if hit is None:
                    return False
                left.pop(hit)
            return not left
        return len(py) == len(got) and all(same(a, b, t.value_type) for a, b in zip(py, got))
    if pa.types.is_struct(t):
        if isinstance(py, dict):  # a user type: its fields by name
            fields = {k: v for k, v in py.items() if k not in ("_type", "_keyspace")}
            return set(fields) <= {t.field(i).name for i in range(t.num_fields)} and all(
                same(fields.get(t.field(i).name), got[i], t.field(i).type) for i in range(t.num_fields)
            )
        return len(py) == len(got) and all(same(py[i], got[i], t.field(i).type) for i in range(t.num_fields))
    if pa.types.is_boolean(t):
        return isinstance(py, bool) and py == got
    return type(py) is type(got) and py == got


def read_back(path):
    table = pq.read_table(path)
    rows = [[arrow_value(table.column(c)[r]) for c in range(table.num_columns)] for r in range(table.num_rows)]
    return table, rows


# Cassandra's own JSON form of top-level dates and timestamps, for the
# values Python's datetime cannot hold (execute raises on them).
def days_from_civil(y, m, d):
    y -= m <= 2
    era = y // 400
    yoe = y - era * 400
    doy = (153 * (m + (-3 if m > 2 else 9)) + 2) // 5 + d - 1
    doe = yoe * 365 + yoe // 4 - yoe // 100 + doy
    return era * 146097 + doe - 719468


DATE_TEXT = re.compile(r"^([+-]?\d+)-(\d\d)-(\d\d)$")
TIMESTAMP_TEXT = re.compile(r"^([+-]?\d+)-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})Z$")


def cassandra_time_values(text, t):
    """The values Cassandra's text can stand for. Dates carry their sign;
    timestamps print the year of the era without it, so a year beyond 9999
    may be one before the common era (Long.MIN_VALUE prints as +292275056)."""
    if text is None or text == "":
        return [None]
    if pa.types.is_date32(t):
        y, m, d = (int(g) for g in DATE_TEXT.match(text).groups())
        return [days_from_civil(y, m, d)]
    y, mo, d, h, mi, s, ms = (int(g) for g in TIMESTAMP_TEXT.match(text).groups())
    years = [y, 1 - y] if y > 9999 else [y]
    return [("ms", ((days_from_civil(year, mo, d) * 24 + h) * 60 + mi) * 60000 + s * 1000 + ms) for year in years]


def live_rows(fmt, set_name, ks, table):
    (table_dir,) = (GENERATED / fmt / set_name / "dump" / ks).glob(f"{table}-*")
    return read_jsonl(live_rows_path(table_dir))


def duck_rows(path, excluded):
    """The file read by DuckDB, in raw form, times cut to microseconds
    (DuckDB's TIME has no nanoseconds)."""
    columns = "*" + (f" EXCLUDE ({', '.join(excluded)})" if excluded else "")
    table = duckdb.sql(f"SELECT {columns} FROM read_parquet('{path}')").arrow()
    if hasattr(table, "read_all"):
        table = table.read_all()
    return table.column_names, [
        [micro(arrow_value(table.column(c)[r])) for c in range(table.num_columns)] for r in range(table.num_rows)
    ]


def micro(v):
    if isinstance(v, tuple) and v[0] == "ns":
        return ("ns", v[1] // 1000 * 1000)
    if isinstance(v, list):
        return [micro(e) for e in v]
    if isinstance(v, tuple):
        return tuple(micro(e) for e in v)
    return v


def same_raw(a, b):
    if isinstance(a, float) and isinstance(b, float):
        return same_float(a, b)
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return len(a) == len(b) and all(same_raw(x, y) for x, y in zip(a, b))
    return a == b


INT64 = range(-(2**63), 2**63)


def assert_duckdb_reads_the_same(path, where):
    if duckdb is None:
        return
    table, rows = read_back(path)
    # DuckDB keeps timestamps in microseconds: a millisecond value beyond
    # its range (Long.MIN_VALUE, Long.MAX_VALUE) cannot be read by it.
    excluded = {
        c
        for c, field in enumerate(table.schema)
        if pa.types.is_timestamp(field.type) and any(r[c] is not None and r[c][1] * 1000 not in INT64 for r in rows)
    }
    kept = [c for c in range(table.num_columns) if c not in excluded]
    names, duck = duck_rows(path, [table.column_names[c] for c in sorted(excluded)])
    assert names == [table.column_names[c] for c in kept], where
    assert len(duck) == len(rows), where
    for r, (a, b) in enumerate(zip(rows, duck)):
        for got, c in zip(b, kept):
            name = table.column_names[c]
            assert same_raw(micro(a[c]), got), f"{where}: DuckDB row {r} column {name}: {a[c]!r} != {got!r}"


# --------------------------------------------------------- generated sets


def export_and_compare(db, select_list, rest, path, where, cassandra_rows=None):
    """Exports `SELECT <select_list> <rest>` and checks the file against
    execute of the same statement. Dates and timestamps that Python's datetime
    cannot hold (execute raises on them) are checked against Cassandra's own
    rows instead, which the caller passes for whole-table statements."""
    query = f"SELECT {select_list} {rest}"
    written = db.export_parquet(query, str(path))
    schema = pq.read_schema(path)
    timed = []
    try:
        result = db.execute(query)
    except (OverflowError, ValueError):
        assert cassandra_rows is not None, f"{where}: execute cannot convert the rows of {query}"
        timed = [f.name for f in schema if pa.types.is_date32(f.type) or pa.types.is_timestamp(f.type)]
        assert timed, where
        others = [f.name for f in schema if f.name not in timed]
        result = db.execute(f"SELECT {', '.join(others)} {rest}")
    table, rows = read_back(path)
    assert written == table.num_rows == len(result.rows), where
    assert [c.name for c in result.columns] == [n for n in table.column_names if n not in timed], where
    for r, (row, got) in enumerate(zip(result.rows, rows)):
        for c, f in enumerate(schema):
            if f.name not in timed:
                py = row.get(f.name)
                assert same(py, got[c], f.type), f"{where}: row {r} column {f.name}: {py!r} != {got[c]!r}"
    if timed:
        assert len(cassandra_rows) == len(rows), where
        for r, (cass, got) in enumerate(zip(cassandra_rows, rows)):
            for c, f in enumerate(schema):
                if f.name in timed:
                    want = cassandra_time_values(cass.get(f.name), f.type)
                    assert got[c] in want, f"{where}: row {r} column {f.name}: {got[c]!r} != {cass.get(f.name)!r}"
    return written


@pytest.mark.parametrize("fmt,set_name,ks,table", TABLES, ids=[f"{f}-{s}-{t}" for f, s, _, t in TABLES])
def test_every_generated_table_reads_back_as_execute_gives_it(databases, tmp_path, fmt, set_name, ks, table):
    db = databases(fmt, set_name)
    where = f"{fmt}/{set_name}/{table}"
    path = tmp_path / f"{table}.parquet"
    cassandra = live_rows(fmt, set_name, ks, table)
    rest = f"FROM {ks}.{table}"
    if table not in DECIMAL_REFUSALS:
        assert export_and_compare(db, "*", rest, path, where, cassandra) == len(cassandra)
        assert_duckdb_reads_the_same(path, where)
        return

    refused, fitting_rows = DECIMAL_REFUSALS[table]
    path.write_bytes(b"previous")
    with pytest.raises(halvex.QueryError) as caught:
        db.export_parquet(f"SELECT * {rest}", str(path))
    assert REFUSAL.match(str(caught.value)), str(caught.value)
    assert path.read_bytes() == b"previous"
    assert sorted(os.listdir(tmp_path)) == [path.name]
    # Every other column, on every row.
    declared = Schema.load(GENERATED / fmt / set_name / "schema.cql").tables[f"{ks}.{table}"]
    others = [n for n in declared if n not in refused]
    assert export_and_compare(db, ", ".join(others), rest, path, where, cassandra) == len(cassandra)
    assert_duckdb_reads_the_same(path, where)
    if fitting_rows is not None:
        # The refused columns themselves, on the rows whose values fit.
        fitting = tmp_path / "fitting.parquet"
        assert export_and_compare(db, f"pk, {', '.join(refused)}", f"{rest} WHERE {fitting_rows}", fitting, where) > 0
        fields = pq.read_schema(fitting)
        assert fields.field(refused[0]).type == pa.decimal128(38, 9)
        assert fields.field(refused[1]).type == pa.decimal128(38, 0)
        assert_duckdb_reads_the_same(fitting, where)


def test_the_arrow_types_of_every_cql_type(databases, tmp_path):
    db = databases("oa", "set1_types")
    path = tmp_path / "types.parquet"
    # Rows whose decimals and varints fit the fixed types.
    db.export_parquet("SELECT * FROM set1_types.scalars WHERE pk IN (7, 8, 9)", str(path))
    schema = pq.read_schema(path)
    expected = {
        "pk": pa.int32(),
        "c_ascii": pa.utf8(),
        "c_bigint": pa.int64(),
        "c_blob": pa.binary(),
        "c_boolean": pa.bool_(),
        "c_date": pa.date32(),
        "c_decimal": pa.decimal128(38, 9),
        "c_double": pa.float64(),
        "c_duration": pa.utf8(),
        "c_float": pa.float32(),
        "c_inet": pa.utf8(),
        "c_int": pa.int32(),
        "c_smallint": pa.int16(),
        "c_text": pa.utf8(),
        "c_time": pa.time64("ns"),
        "c_timestamp": pa.timestamp("ms", tz="UTC"),
        "c_tinyint": pa.int8(),
        "c_varchar": pa.utf8(),
        "c_varint": pa.decimal128(38, 0),
    }
    for name, t in expected.items():
        assert schema.field(name).type == t, name
    for name in ("c_uuid", "c_timeuuid"):
        field = schema.field(name)
        storage = field.type.storage_type if isinstance(field.type, pa.BaseExtensionType) else field.type
        assert storage == pa.binary(16), name
        # The extension name is kept in the stored Arrow schema; pyarrow
        # gives it back either as the uuid extension type or as metadata.
        extension = getattr(field.type, "extension_name", None) or (field.metadata or {}).get(
            b"ARROW:extension:name", b""
        ).decode()
        assert extension == "arrow.uuid", name

    counters = tmp_path / "counters.parquet"
    db.export_parquet("SELECT * FROM set1_types.counters", str(counters))
    for field in pq.read_schema(counters):
        if field.name.startswith("c") and field.name != "ck":
            assert field.type == pa.int64(), field.name

    collections = tmp_path / "collections.parquet"
    databases("oa", "set2_collections").export_parquet("SELECT * FROM set2_collections.collections", str(collections))
    schema = pq.read_schema(collections)
    point = pa.struct([pa.field("x", pa.float64()), pa.field("y", pa.float64())])
    assert schema.field("l").type == pa.list_(pa.field("item", pa.int32()))
    assert schema.field("s").type == pa.list_(pa.field("item", pa.utf8()))
    assert schema.field("m").type == pa.map_(pa.utf8(), pa.int32())
    assert schema.field("fs").type == pa.list_(pa.field("item", pa.int32()))
    assert schema.field("fm").type == pa.map_(pa.int32(), pa.utf8())
    assert schema.field("nested").type == pa.map_(pa.utf8(), pa.list_(pa.field("item", pa.list_(pa.int32()))))
    pair = pa.struct([pa.field("field_0", pa.int32()), pa.field("field_1", pa.utf8())])
    assert schema.field("sft").type == pa.list_(pair)
    assert schema.field("mp").type == pa.map_(pa.utf8(), point)
    assert schema.field("t").type == pa.struct(
        [pa.field("field_0", pa.int32()), pa.field("field_1", pa.utf8()), pa.field("field_2", pa.float64())]
    )
    address = pa.struct(
        [
            pa.field("street", pa.utf8()),
            pa.field("city", pa.utf8()),
            pa.field("zip", pa.int32()),
            pa.field("tags", pa.list_(pa.field("item", pa.utf8()))),
            pa.field("location", point),
        ]
    )
    assert schema.field("u").type == address
    assert schema.field("fu").type == address
    # Keys are not nullable; values and list items are.
    m = schema.field("m").type
    assert not m.key_field.nullable and m.item_field.nullable


# --------------------------------------------------------------- row groups


def row_group_sizes(path):
    meta = pq.ParquetFile(path).metadata
    return [meta.row_group(i).num_rows for i in range(meta.num_row_groups)]


@pytest.mark.parametrize(
    "limit,row_group_size,groups",
    [(25, 10, [10, 10, 5]), (20, 10, [10, 10]), (1, 10, [1]), (7, 1, [1] * 7), (30, 2**64 - 1, [30])],
)
def test_row_groups_hold_row_group_size_rows_but_the_last(db, tmp_path, limit, row_group_size, groups):
    path = tmp_path / "groups.parquet"
    query = f"SELECT * FROM set5_sizes.many LIMIT {limit}"
    assert db.export_parquet(query, str(path), row_group_size=row_group_size) == limit
    assert row_group_sizes(path) == groups
    assert pq.read_table(path).column("pk").to_pylist() == [row.get("pk") for row in db.execute(query).rows]


def test_an_empty_result_gives_a_file_with_its_schema_and_no_row_group(db, tmp_path):
    path = tmp_path / "empty.parquet"
    assert db.export_parquet("SELECT * FROM set5_sizes.many WHERE pk = 'no such key'", str(path)) == 0
    meta = pq.ParquetFile(path).metadata
    assert meta.num_row_groups == 0
    schema = pq.read_schema(path)
    assert schema.names == ["pk", "v"]
    assert schema.field("pk").type == pa.utf8() and schema.field("v").type == pa.int32()
    assert pq.read_table(path).num_rows == 0
    if duckdb is not None:
        assert duckdb.sql(f"SELECT count(*) FROM read_parquet('{path}')").fetchall() == [(0,)]


@pytest.mark.parametrize(
    "name,codec",
    [
        ("snappy", "SNAPPY"),
        ("zstd", "ZSTD"),
        ("none", "UNCOMPRESSED"),
        ("ZSTD", "ZSTD"),
        ("Uncompressed", "UNCOMPRESSED"),
    ],
)
def test_each_codec_round_trips(databases, tmp_path, name, codec):
    db = databases("oa", "set2_collections")
    path = tmp_path / f"{name}.parquet"
    query = "SELECT * FROM set2_collections.collections"
    written = db.export_parquet(query, str(path), compression=name, row_group_size=3)
    meta = pq.ParquetFile(path).metadata
    chunks = [meta.row_group(g).column(c) for g in range(meta.num_row_groups) for c in range(meta.num_columns)]
    assert {chunk.compression for chunk in chunks} == {codec}
    result = db.execute(query)
    assert written == len(result.rows)
    table, rows = read_back(path)
    for row, got in zip(result.rows, rows):
        for c, field in enumerate(table.schema):
            assert same(row.get(field.name), got[c], field.type), field.name
    assert_duckdb_reads_the_same(path, name)


def test_the_default_options(db, tmp_path):
    path = tmp_path / "defaults.parquet"
    assert db.export_parquet("SELECT * FROM set5_sizes.many", str(path)) == 20000
    assert row_group_sizes(path) == [10000, 10000]
    meta = pq.ParquetFile(path).metadata
    assert meta.row_group(0).column(0).compression == "SNAPPY"


# ---------------------------------------------------------- bad arguments


def codec_message(name):
    return "^" + re.escape(f"unknown compression '{name}'; expected 'snappy', 'zstd', or 'none'") + "$"


@pytest.mark.parametrize(
    "kwargs,error,pattern",
    [
        ({"compression": "lz4"}, ValueError, codec_message("lz4")),
        ({"compression": "LZ4"}, ValueError, codec_message("lz4")),
        ({"compression": " snappy"}, ValueError, codec_message(" snappy")),
        ({"compression": "ZSTD "}, ValueError, codec_message("zstd ")),
        ({"compression": ""}, ValueError, codec_message("")),
        ({"row_group_size": 0}, ValueError, "^row_group_size must be greater than 0$"),
        # The codec is checked before the row-group size.
        ({"row_group_size": 0, "compression": "gzip"}, ValueError, codec_message("gzip")),
        # A negative count is refused as 0 is, naming the argument (Python's own bytes(-1) is a ValueError).
        ({"row_group_size": -1}, ValueError, "^row_group_size must be greater than 0$"),
        ({"row_group_size": -(2**70)}, ValueError, "^row_group_size must be greater than 0$"),
        ({"row_group_size": 2**64}, OverflowError, "too big"),
        ({"row_group_size": None}, TypeError, "row_group_size"),
        ({"row_group_size": 1.5}, TypeError, "row_group_size"),
        ({"compression": None}, TypeError, "compression"),
        ({"compression": b"zstd"}, TypeError, "compression"),
    ],
)
def test_bad_options_are_refused_before_the_file_is_touched(db, tmp_path, kwargs, error, pattern):
    path = tmp_path / "out.parquet"
    path.write_bytes(b"previous")
    with pytest.raises(error, match=pattern):
        db.export_parquet("SELECT * FROM set5_sizes.many", str(path), **kwargs)
    assert path.read_bytes() == b"previous"
    assert os.listdir(tmp_path) == ["out.parquet"]


def test_argument_types_and_names(db, tmp_path):
    path = str(tmp_path / "out.parquet")
    with pytest.raises(TypeError, match="query"):
        db.export_parquet(1, path)
    with pytest.raises(TypeError, match="path"):
        db.export_parquet("SELECT * FROM set5_sizes.many", 42)
    with pytest.raises(TypeError):
        db.export_parquet("SELECT * FROM set5_sizes.many")
    with pytest.raises(TypeError):  # keyword-only options
        db.export_parquet("SELECT * FROM set5_sizes.many", path, 10)
    with pytest.raises(TypeError):
        db.export_parquet("SELECT * FROM set5_sizes.many", path, codec="zstd")
    assert not os.path.exists(path)
    assert db.export_parquet(query="SELECT * FROM set5_sizes.many LIMIT 2", path=path) == 2
    assert db.export_parquet.__text_signature__ == '($self, query, path, *, row_group_size=10000, compression="snappy")'
    assert db.export_parquet.__doc__.startswith("Export the results of a CQL query to a Parquet file.")


def test_a_closed_database_is_refused_after_the_argument_types(tmp_path):
    root = GENERATED / "oa" / "set5_sizes"
    db = halvex.open(str(root / "data"), schema=str(root / "schema.cql"))
    db.close()
    path = tmp_path / "out.parquet"
    with pytest.raises(TypeError):
        db.export_parquet(1, str(path))
    with pytest.raises(RuntimeError, match="^Database is closed$"):
        db.export_parquet("SELECT * FROM set5_sizes.many", str(path), compression="lz4")
    for row_group_size in (0, -1):
        with pytest.raises(RuntimeError, match="^Database is closed$"):
            db.export_parquet("SELECT * FROM set5_sizes.many", str(path), row_group_size=row_group_size)
    assert not path.exists()


# ------------------------------------------------------------ failures


@pytest.mark.parametrize(
    "query,error",
    [
        ("INSERT INTO set5_sizes.many (pk, v) VALUES ('a', 1)", halvex.QueryError),
        ("USE set5_sizes", halvex.QueryError),
        ("SELECT * FROM set5_sizes.no_such_table", halvex.HalvexError),
        ("SELEC * FROM set5_sizes.many", halvex.HalvexError),
    ],
)
def test_a_query_that_cannot_stream_creates_no_file(db, tmp_path, query, error):
    path = tmp_path / "out.parquet"
    with pytest.raises(error):
        db.export_parquet(query, str(path))
    assert os.listdir(tmp_path) == []
    path.write_bytes(b"previous")
    with pytest.raises(error):
        db.export_parquet(query, str(path))
    assert path.read_bytes() == b"previous"
    assert os.listdir(tmp_path) == ["out.parquet"]


@pytest.mark.parametrize("query", [
    "INSERT INTO set5_sizes.many (pk, v) VALUES ('a', 1)",
    "update set5_sizes.many SET v = 1 WHERE pk = 'a'",
    "DELETE FROM set5_sizes.many WHERE pk = 'a'",
    "BEGIN BATCH INSERT INTO set5_sizes.many (pk, v) VALUES ('a', 1); APPLY BATCH",
])
def test_a_write_is_refused_naming_the_export(db, tmp_path, query):
    with pytest.raises(halvex.QueryError) as caught:
        db.export_parquet(query, str(tmp_path / "out.parquet"))
    assert str(caught.value) == ("Query execution error: export_parquet exports the rows of a SELECT only: run "
                                 "INSERT, UPDATE, DELETE and BATCH with execute")
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("name,error,message", [
    ("no/such/out.parquet", FileNotFoundError, "failed to create {path}: No such file or directory (os error 2)"),
    ("a-directory", IsADirectoryError,
     "Refusing to export to {path}: it is a directory, and only a regular file is replaced: Is a directory (os error "
     "21)"),
])
def test_a_target_that_cannot_be_made_raises_its_errors_own_subclass(db, tmp_path, name, error, message):
    (tmp_path / "a-directory").mkdir()
    path = str(tmp_path / name)
    with pytest.raises(error) as caught:
        db.export_parquet("SELECT * FROM set5_sizes.many", path)
    assert str(caught.value) == message.format(path=path)
    # The number the class stands for, as open() gives it.
    assert caught.value.errno == {FileNotFoundError: errno.ENOENT, IsADirectoryError: errno.EISDIR}[error]
    assert os.listdir(tmp_path) == ["a-directory"]
    assert os.listdir(tmp_path / "a-directory") == []


@pytest.mark.parametrize("name,error,message", [
    ("", FileNotFoundError, "cannot export to '': an empty path names no file: No such file or directory (os error 2)"),
    ("missing/", IsADirectoryError,
     "cannot export to {path}: a path that ends with '/' names a directory: Is a directory (os error 21)"),
])
def test_a_path_that_names_no_file_is_refused_naming_it(db, tmp_path, monkeypatch, name, error, message):
    monkeypatch.chdir(tmp_path)
    path = f"{tmp_path}/{name}" if name else name
    with pytest.raises(error) as caught:
        db.export_parquet("SELECT * FROM set5_sizes.many", path)
    assert str(caught.value) == message.format(path=path)
    assert os.listdir(tmp_path) == []


FILE_SIZE_LIMITED = r"""
import resource, signal, sys, halvex
data, schema, target = sys.argv[1:4]
db = halvex.open(data, schema=schema)
# Writes past the limit fail (EFBIG) instead of ending the process, as writes to a full disk fail (ENOSPC).
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, resource.RLIM_INFINITY))
try:
    db.export_parquet("SELECT * FROM set5_sizes.many", target, row_group_size=100, compression="none")
except OSError as e:
    print(type(e).__name__, str(e), sep="\n")
"""


def test_a_file_that_cannot_grow_names_the_file_and_the_systems_error(tmp_path):
    # A write refused part-way, as on a full disk: the message names the target and what the system said; the
    # previous file stays and no other is left.
    import subprocess
    import sys

    root = GENERATED / "oa" / "set5_sizes"
    path = tmp_path / "out.parquet"
    path.write_bytes(b"previous")
    child = subprocess.run([sys.executable, "-c", FILE_SIZE_LIMITED, str(root / "data"), str(root / "schema.cql"),
                            str(path)], capture_output=True, text=True, check=True)
    assert child.stdout.splitlines() == ["OSError", f"failed to write {path}: File too large (os error 27)"]
    assert path.read_bytes() == b"previous"
    assert os.listdir(tmp_path) == ["out.parquet"]


@pytest.mark.parametrize("table,old_type", [("tb", "text"), ("vb", "varint")])
def test_a_column_of_two_types_is_refused_naming_it_both_types_and_the_schema_to_give(tmp_path, table, old_type):
    # A live node's rb.<table>: v dropped and added back as blob, read without a schema, holds the values written
    # before the drop with their old type.
    state = require_shared("node-states", "readd-no-drop-record")
    path = tmp_path / "out.parquet"
    path.write_bytes(b"previous")
    query = f"SELECT * FROM rb.{table}"
    with halvex.open(str(state / "data")) as db:
        with pytest.raises(halvex.SchemaError) as refused:
            db.export_parquet(query, str(path))
    assert str(refused.value) == (
        f"Column 'v' of rb.{table} holds values of two types, blob and {old_type}, which cannot be written as one "
        "Parquet column; the likely cause is a column dropped and added back with another type, whose drop no "
        "schema given to the open records: open the database with the schema.cql of a snapshot of the table, or "
        f"the output of DESCRIBE TABLE rb.{table} WITH INTERNALS, which record it")
    assert path.read_bytes() == b"previous"
    assert os.listdir(tmp_path) == ["out.parquet"]
    # Opened as the message says, the file holds the rows Cassandra answers.
    driver = json.loads((state / "driver.json").read_text())[query]
    with halvex.open(str(state / "data"), schema=str(state / "schema" / f"describe-with-internals-{table}.cql")) as db:
        assert db.export_parquet(query, str(path)) == 4
    table_read = pq.read_table(path)
    assert table_read.column_names == ast.literal_eval(driver["cols"])
    assert sorted(table_read.to_pylist(), key=lambda r: r["k"]) == sorted(
        (dict(zip(table_read.column_names, r)) for r in ast.literal_eval(driver["rows"])), key=lambda r: r["k"])


def test_an_existing_file_is_replaced_only_by_a_complete_one(databases, tmp_path):
    db = databases("oa", "set1_types")
    path = tmp_path / "out.parquet"
    path.write_bytes(b"previous")
    # Row pk 10 holds a decimal of scale 300: the export fails midway, after
    # row groups of other rows were written.
    refused = r"^Column 'c_decimal': decimal scale 300 exceeds the fixed export scale 9"
    with pytest.raises(halvex.QueryError, match=refused):
        db.export_parquet(
            "SELECT pk, c_decimal FROM set1_types.scalars WHERE pk IN (7, 8, 9, 11, 10)", str(path), row_group_size=1
        )
    assert path.read_bytes() == b"previous"
    assert os.listdir(tmp_path) == ["out.parquet"]
    assert db.export_parquet("SELECT pk, c_decimal FROM set1_types.scalars WHERE pk IN (7, 8)", str(path)) == 2
    assert sorted(pq.read_table(path).column("pk").to_pylist()) == [7, 8]
    assert os.listdir(tmp_path) == ["out.parquet"]


def test_a_decimal_that_does_not_fit_names_its_column_its_value_and_the_way_out(databases, tmp_path):
    db = databases("oa", "set1_types")
    path = tmp_path / "out.parquet"
    path.write_bytes(b"previous")
    value = db.execute("SELECT c_decimal FROM set1_types.scalars WHERE pk = 10").rows[0]["c_decimal"]
    with pytest.raises(halvex.QueryError) as caught:
        db.export_parquet("SELECT pk, c_decimal FROM set1_types.scalars WHERE pk = 10", str(path))
    message = str(caught.value)
    assert message.startswith("Column 'c_decimal': decimal scale 300 exceeds the fixed export scale 9"), message
    assert message.endswith("; export the column as text with CAST(c_decimal AS text)"), message
    quoted = re.search(r": value (\S+);", message).group(1)
    assert decimal.Decimal(quoted) == value, (quoted, value)
    assert path.read_bytes() == b"previous"
    assert os.listdir(tmp_path) == ["out.parquet"]
    # The way out the message gives writes the value as its text, under any
    # name, the column's own among them.
    for name in ("c_decimal_text", "c_decimal"):
        query = f"SELECT pk, CAST(c_decimal AS text) AS {name} FROM set1_types.scalars WHERE pk = 10"
        assert db.execute(query).columns[1].data_type == "Text"
        assert db.export_parquet(query, str(path)) == 1
        table = pq.read_table(path)
        assert table.column_names == ["pk", name]
        assert table.schema.field(name).type == pa.string()
        assert decimal.Decimal(table.column(name)[0].as_py()) == value


@pytest.mark.parametrize(
    "query,message",
    [
        # Values the file's column type cannot hold exactly...
        ("SELECT pk, c_decimal FROM set1_types.scalars WHERE pk = 10",
         "Column 'c_decimal': decimal scale 300 exceeds the fixed export scale 9; refusing to truncate"),
        ("SELECT c_decimal FROM set1_types.scalars WHERE pk = 0",
         "Column 'c_decimal': Decimal value exceeds Decimal128(38, 9) range after rescaling: value -9876"),
        ("SELECT c_varint FROM set1_types.scalars WHERE pk = 0",
         "Column 'c_varint': varint value exceeds Decimal128(38, 0) range: value -1606938"),
        # ...and values the query cannot compute.
        ("SELECT c_int / 0 FROM set1_types.scalars WHERE pk = 1",
         "Query execution error: the operation 'int / int' failed: / by zero"),
        ("SELECT SUM(c_int) FROM set1_types.scalars", "Query execution error: Sum of c_int overflows its type Integer"),
        ("SELECT blobAsInt(c_blob) FROM set1_types.scalars WHERE pk = 1",
         "Query execution error: In call to function system.blobasint, value 0x00ff is not a valid binary "
         "representation for type int"),
    ],
)
def test_every_value_an_export_refuses_raises_query_error(databases, tmp_path, query, message):
    db = databases("oa", "set1_types")
    path = tmp_path / "out.parquet"
    path.write_bytes(b"previous")
    with pytest.raises(halvex.QueryError) as caught:
        db.export_parquet(query, str(path))
    assert str(caught.value).startswith(message), str(caught.value)
    assert path.read_bytes() == b"previous"
    assert os.listdir(tmp_path) == ["out.parquet"]


@pytest.mark.parametrize(
    "query,name",
    [
        ("SELECT pk, pk FROM set5_sizes.many", "pk"),
        ("SELECT v AS x, pk AS x FROM set5_sizes.many", "x"),
    ],
)
def test_columns_of_one_name_are_refused_before_any_file(db, tmp_path, query, name):
    path = tmp_path / "out.parquet"
    for previous in (None, b"previous"):
        if previous is not None:
            path.write_bytes(previous)
        with pytest.raises(OSError) as caught:
            db.export_parquet(query, str(path))
        assert str(caught.value).startswith(f"cannot export a result with more than one column named '{name}'")
        assert f"AS {name}_2" in str(caught.value)
        assert os.listdir(tmp_path) == ([] if previous is None else ["out.parquet"])
        if previous is not None:
            assert path.read_bytes() == previous
    # Named apart, every reader takes the file.
    assert db.export_parquet("SELECT pk, pk AS pk_2 FROM set5_sizes.many LIMIT 3", str(path)) == 3
    table = pq.read_table(path)
    assert table.column_names == ["pk", "pk_2"]
    assert table.column("pk").to_pylist() == table.column("pk_2").to_pylist()


def test_computed_columns_of_one_name_are_named_apart_and_exported(databases, tmp_path):
    # Two aggregates of one function over expressions: Min and Min_2, each
    # with its own value, in the file as in execute and a stream.
    db = databases("oa", "set1_types")
    query = "SELECT MIN(c_int + 1), MIN(c_bigint + 1), COUNT(*), COUNT(*) FROM set1_types.scalars"
    expected = [-2147483648, -9223372036854775808, 38, 38]
    result = db.execute(query)
    assert [c.name for c in result.columns] == ["Min", "Min_2", "Count(*)", "Count(*)_2"]
    assert result.rows[0].values() == expected
    assert [list(row.values()) for row in db.execute_streaming(query)] == [expected]
    path = tmp_path / "out.parquet"
    assert db.export_parquet(query, str(path)) == 1
    table = pq.read_table(path)
    assert table.column_names == ["Min", "Min_2", "Count(*)", "Count(*)_2"]
    # Arithmetic has no column type: its results are written as their text.
    assert [table.column(i)[0].as_py() for i in range(4)] == ["-2147483648", "-9223372036854775808", 38, 38]


def test_a_schemaless_select_star_writes_the_columns_of_its_rows(databases, tmp_path):
    # Opened without a schema file: the tables' columns are discovered.
    db = databases("oa", "set5_sizes", with_schema=False)
    path = tmp_path / "discovered.parquet"
    query = "SELECT * FROM set5_sizes.many LIMIT 25"
    written = db.export_parquet(query, str(path), row_group_size=10)
    result = db.execute(query)
    assert written == len(result.rows) == 25
    table, rows = read_back(path)
    assert table.num_columns > 0
    names = sorted({name for row in result.rows for name in row.keys()})
    assert sorted(table.column_names) == names
    for row, got in zip(result.rows, rows):
        for c, field in enumerate(table.schema):
            assert same(row.get(field.name), got[c], field.type), field.name


def test_other_threads_run_while_an_export_is_in_progress(db, tmp_path):
    path = tmp_path / "big.parquet"
    done = threading.Event()
    outcome = []

    def export():
        try:
            outcome.append(db.export_parquet("SELECT * FROM set5_sizes.many", str(path), row_group_size=100))
        finally:
            done.set()

    worker = threading.Thread(target=export)
    ticks = 0
    worker.start()
    while not done.is_set():
        ticks += 1
    worker.join(60)
    assert outcome == [20000]
    assert ticks > 1000


def test_an_export_on_several_threads_writes_the_file_one_thread_writes(tmp_path):
    # The scan splits by token range and the batches convert and encode on
    # several threads; rows, their order and the bytes stay those of one.
    root = GENERATED / "oa" / "set5_sizes"
    written = {}
    for threads in (1, 4):
        config = halvex.performance_optimized()
        config["query"]["parallel"] = {"enabled": threads > 1, "max_threads": threads, "min_parallel_rows": 0}
        db = halvex.open(str(root / "data"), schema=str(root / "schema.cql"), config=config)
        try:
            path = tmp_path / f"threads{threads}.parquet"
            assert db.export_parquet("SELECT * FROM set5_sizes.many", str(path), row_group_size=3000) == 20000
            written[threads] = path.read_bytes()
        finally:
            db.close()
    assert written[4] == written[1]
    assert row_group_sizes(tmp_path / "threads4.parquet") == [3000] * 6 + [2000]


# ------------------------------------------- values no stored table holds


def test_decimal_scales_near_the_32_bit_limits(testing, tmp_path):
    path = tmp_path / "decimals.parquet"
    columns = [("d", "Text", True, "decimal")]
    # Scales whose power of ten no integer type holds are refused or, for a
    # zero value, taken as they are; never computed.
    for scale, unscaled, message in [
        (2**31 - 1, b"\x01", "Column 'd': decimal scale 2147483647 exceeds the fixed export scale 9"),
        (10, b"\x01", "Column 'd': decimal scale 10 exceeds the fixed export scale 9"),
        (-(2**31), b"\x01", "Column 'd': Decimal value exceeds Decimal128(38, 9) range after rescaling"),
        (-30, b"\x01", "Column 'd': Decimal value exceeds Decimal128(38, 9) range after rescaling"),
    ]:
        path.write_bytes(b"previous")
        with pytest.raises(halvex.QueryError) as caught:
            testing.export_rows(str(path), columns, [[("d", ("Decimal", scale, unscaled))]])
        assert str(caught.value).startswith(message), (scale, str(caught.value))
        assert path.read_bytes() == b"previous"
        assert os.listdir(tmp_path) == ["decimals.parquet"]
    rows = [
        [("d", ("Decimal", -(2**31), b"\x00"))],  # zero at any scale
        [("d", ("Decimal", 9, b"\x01"))],
        [("d", ("Decimal", -28, b"\x01"))],  # 10^28 still fits 38 digits at scale 9
        [("d", ("Decimal", 2**31 - 1, b""))],  # the empty value
    ]
    assert testing.export_rows(str(path), columns, rows) == 4
    assert pq.read_table(path).column("d").to_pylist() == [
        decimal.Decimal(0),
        decimal.Decimal("1E-9"),
        decimal.Decimal("1E+28"),
        decimal.Decimal(0),
    ]


def test_an_error_of_the_rows_raises_as_its_kind_and_keeps_the_previous_file(testing, tmp_path):
    path = tmp_path / "out.parquet"
    path.write_bytes(b"previous")
    rows = [[("a", ("Integer", i))] for i in range(30)]
    with pytest.raises(halvex.QueryError, match="^Query execution error: the rows ended in an error$"):
        testing.export_rows(str(path), [("a", "Integer", True, "int")], rows, row_group_size=10, fail_after=25)
    assert path.read_bytes() == b"previous"
    assert os.listdir(tmp_path) == ["out.parquet"]


def test_a_null_in_a_column_that_is_not_nullable(testing, tmp_path):
    path = tmp_path / "out.parquet"
    message = "Arrow error: Invalid: Column 'a' is declared non-nullable but contains nulls"
    with pytest.raises(OSError, match="^" + re.escape(message) + "$"):
        testing.export_rows(str(path), [("a", "Integer", False, "int")], [[("a", ("Integer", 1))], []])
    assert os.listdir(tmp_path) == []


def test_rows_without_any_cell_cannot_make_a_file_of_no_columns(testing, tmp_path):
    path = tmp_path / "out.parquet"
    message = "cannot export 2 rows: the result describes no columns and its rows hold no cells"
    with pytest.raises(OSError, match=f"^{message}$"):
        testing.export_rows(str(path), [], [[], []])
    assert os.listdir(tmp_path) == []


def test_a_vector_is_exported_as_the_list_of_its_elements(testing, tmp_path):
    path = tmp_path / "vectors.parquet"
    columns = [("vf", "Text", True, "vector<float, 3>"), ("vt", "Text", True, "frozen<vector<text, 2>>")]
    rows = [
        [
            ("vf", ("List", [("Float32", 1.5), ("Float32", -0.0), ("Float32", 3.0)])),
            ("vt", ("List", [("Text", "a, b"), ("Text", "")])),
        ],
        [],
    ]
    assert testing.export_rows(str(path), columns, rows) == 2
    schema = pq.read_schema(path)
    assert schema.field("vf").type == pa.list_(pa.field("item", pa.float32()))
    assert schema.field("vt").type == pa.list_(pa.field("item", pa.utf8()))
    assert pq.read_table(path).to_pylist() == [{"vf": [1.5, -0.0, 3.0], "vt": ["a, b", ""]}, {"vf": None, "vt": None}]


def test_user_types_of_a_select_list_are_structs(databases, tmp_path):
    db = databases("oa", "set2_collections")
    path = tmp_path / "udts.parquet"
    query = "SELECT pk, ck, u, mp FROM set2_collections.collections"
    assert db.export_parquet(query, str(path)) == len(db.execute(query).rows)
    schema = pq.read_schema(path)
    point = pa.struct([pa.field("x", pa.float64()), pa.field("y", pa.float64())])
    assert schema.field("u").type.field("location").type == point
    assert schema.field("mp").type == pa.map_(pa.utf8(), point)
    table, rows = read_back(path)
    for row, got in zip(db.execute(query).rows, rows):
        for c, field in enumerate(table.schema):
            assert same(row.get(field.name), got[c], field.type), field.name

"""Every table Cassandra wrote, read through halvex.open and compared with
Cassandra's own answer to SELECT * (live-rows.jsonl), value by value, through
execute, execute_streaming and prepare; with the set's schema file and with
schemas discovered from the SSTables."""

import shutil
from pathlib import Path

import pytest

import halvex
from cassandra_json import Converter, Schema, live_rows_path, parse_type, read_jsonl, same
# Cassandra's own legacy test SSTables are read where they lie, in the shared folder beside the repository (never a
# copy committed here); without it a test that reads them skips saying so, or fails under CI=true.
from shared_fixtures import require_legacy_fixtures

ROOT = Path(__file__).resolve().parents[2]
GENERATED = ROOT / "tests" / "data" / "cassandra-generated"
# live-rows.jsonl is Cassandra's answer at this moment (2025-01-01T00:00:00Z).
REFERENCE_NOW = 1735689600
# Sets holding TTLs: their answer depends on the day they are read, so they
# are read at the reference time.
TIME_DEPENDENT_SETS = {"set3_deletions"}
FORMATS = ["oa", "nb", "da"]
# Sets beside the formats' own, each holding one directory per format: "sai"
# (tables whose generations list storage-attached index components).
INDEXED_SETS = ["sai"]


def generated_cases():
    cases = []
    set_dirs = [(fmt, d) for fmt in FORMATS for d in sorted((GENERATED / fmt).iterdir())]
    set_dirs += [(name, GENERATED / name / fmt) for name in INDEXED_SETS for fmt in FORMATS]
    for fmt, set_dir in set_dirs:
        schema = Schema.load(schema_file(set_dir))
        for table in schema.tables:
            ks, name = table.split(".")
            dumps = list((set_dir / "dump" / ks).glob(f"{name}-*"))
            assert len(dumps) == 1, f"no dump of {fmt}/{table}"
            cases.append((fmt, set_dir.name, table))
    return cases


def schema_file(set_dir):
    """A set's schema.cql, or the one its formats share."""
    own = set_dir / "schema.cql"
    return own if own.exists() else set_dir.parent / "schema.cql"


# The legacy tables were written by Cassandra's LegacySSTableTest with these
# columns; they come without schema files, so they are read discovered.
LEGACY_TYPES = {
    "simple": {"pk": "text", "val": "text"},
    "simple_counter": {"pk": "text", "val": "counter"},
    "clust": {"pk": "text", "ck": "text", "val": "text"},
    "clust_counter": {"pk": "text", "ck": "text", "val": "counter"},
    "invalid_range_tombstone_compaction": {"id": "int", "id2": "int", "b": "text"},
    "invalid_range_tombstone_reader": {"id": "int", "id2": "int", "b": "text"},
}
# Cassandra itself cannot read na-prerelease-compact (see its README).
LEGACY_SETS = ["na", "nb", "oa", "da", "nb-invalid-tombstones"]


def legacy_cases():
    cases = []
    for set_name in LEGACY_SETS:
        for ks_dir in sorted((GENERATED / "legacy-dumps" / set_name).iterdir()):
            for table_dir in sorted(ks_dir.iterdir()):
                cases.append((set_name, ks_dir.name, table_dir.name.split("-")[0]))
    return cases


# Reads that still differ from Cassandra, each for a reason in the core below
# this module. A listed case must keep failing (strict): once the core reads
# it as Cassandra does, it leaves the list.
KNOWN_DIFFERENCES = {
}


def with_known_differences(cases, key):
    out = []
    for case in cases:
        reason = KNOWN_DIFFERENCES.get(key(case))
        marks = [pytest.mark.xfail(strict=True, reason=reason)] if reason else []
        out.append(pytest.param(*case, marks=marks, id="-".join(map(str, case))))
    return out


_open_cache = {}


def database(fmt, set_name, with_schema):
    key = (fmt, set_name, with_schema)
    if key not in _open_cache:
        set_dir = GENERATED / fmt / set_name
        schema = str(schema_file(set_dir)) if with_schema else None
        if set_name in TIME_DEPENDENT_SETS:
            from halvex import _halvex_testing

            db = _halvex_testing.open_at(str(set_dir / "data"), REFERENCE_NOW, schema)
        else:
            db = halvex.open(str(set_dir / "data"), schema=schema)
        _open_cache[key] = db
    return _open_cache[key]


# A value Cassandra prints as a date or timestamp outside Python's years 1
# to 9999 (its text does not always say which: Long.MIN_VALUE prints as a
# year after the common era); halvex gives such a value as its stored int.
BEYOND_PYTHON = object()


class Expected:
    """Cassandra's answer as Python values: the rows in its order, its
    column order, and per row the columns whose values Python's datetime
    cannot hold (dates and timestamps outside years 1 to 9999)."""

    def __init__(self, dump_dir, types, converter, renames):
        rename = (lambda c: renames.get(c, c)) if renames else (lambda c: c)  # noqa: E731
        lines = read_jsonl(live_rows_path(dump_dir))
        self.columns = [rename(c) for c in lines[0]] if lines else None
        self.rows, self.overflows = [], []
        for line in lines:
            row, overflow = {}, set()
            for column, value in line.items():
                try:
                    row[rename(column)] = converter.value(types[column], value)
                except OverflowError:
                    row[rename(column)] = BEYOND_PYTHON
                    overflow.add(rename(column))
            self.rows.append(row)
            self.overflows.append(overflow)
        self.unrepresentable = set().union(*self.overflows)


def holds_beyond_python(value):
    """An int where a date or timestamp stood, at any depth."""
    if isinstance(value, bool):
        return False
    if isinstance(value, int):
        return True
    if isinstance(value, dict):
        return any(holds_beyond_python(v) for v in list(value.keys()) + list(value.values()))
    if isinstance(value, (list, tuple, set, frozenset)):
        return any(holds_beyond_python(v) for v in value)
    return False


def check_row(got, want, columns, ordered, where):
    have = got.to_dict()
    want = {c: want.get(c) for c in columns}
    for c in columns:
        if want[c] is BEYOND_PYTHON:
            assert holds_beyond_python(have.get(c)), f"{where}: column {c} is {have.get(c)!r}, not an int"
            want[c] = have[c]
    if ordered:
        assert list(have) == list(columns), f"{where}: columns {list(have)}"
    assert same(have, want), f"{where}:\n  halvex:    {have}\n  cassandra: {want}"


def check_result(result, expected, columns, ordered, what):
    rows = result.rows
    assert len(rows) == len(expected.rows), what
    for i, (got, want) in enumerate(zip(rows, expected.rows)):
        check_row(got, want, columns, ordered, f"{what}, row {i}")


def check_stream(it, expected, ordered, what):
    for i, want in enumerate(expected.rows):
        check_row(next(it), want, expected.columns, ordered, f"{what}, row {i}")
    with pytest.raises(StopIteration):
        next(it)
    assert it.rows_received == len(expected.rows)


def check_table(db, table, dump_dir, types, converter, renames=None):
    """`renames`: Cassandra's column names to ours, for a table read without
    its schema, where the key columns are known by position only. The order
    of SELECT *'s columns is checked on its own (test_select_star_column_order)."""
    expected = Expected(dump_dir, types, converter, renames)
    ordered = False
    select_all = f"SELECT * FROM {table}"
    prepared = db.prepare(select_all)
    assert prepared.parameter_count == 0

    if expected.columns is None:  # no live rows
        for text in (select_all, prepared.query):
            assert len(db.execute(text)) == 0
        assert list(db.execute_streaming(select_all)) == []
        return

    for text in (select_all, prepared.query):
        check_result(db.execute(text), expected, expected.columns, ordered, f"execute({text!r})")
    check_stream(db.execute_streaming(select_all, config=halvex.StreamingConfig(buffer_size=7)), expected, ordered,
                 "execute_streaming")
    check_stream(db.execute_streaming(prepared.query), expected, ordered, "execute_streaming(prepared)")



GENERATED_CASES = with_known_differences(
    [(fmt, s, t, mode) for fmt, s, t in generated_cases() for mode in ("schema", "discovered")],
    key=lambda c: (c[0], c[2], c[3]))


@pytest.mark.parametrize("fmt,set_name,table,mode", GENERATED_CASES)
def test_generated_table_reads_as_cassandra(fmt, set_name, table, mode):
    with_schema = mode == "schema"
    set_dir = GENERATED / fmt / set_name
    schema = Schema.load(schema_file(set_dir))
    ks, name = table.split(".")
    dump_dir = next((set_dir / "dump" / ks).glob(f"{name}-*"))
    db = database(fmt, set_name, with_schema)
    renames = None if with_schema else schema.discovered_names(table)
    check_table(db, table, dump_dir, schema.tables[table], Converter(schema), renames)


@pytest.mark.parametrize("set_name,keyspace,table", with_known_differences(
    legacy_cases(), key=lambda c: ("legacy", c[0], c[2].split("_", 2)[-1])))
def test_legacy_table_reads_as_cassandra(set_name, keyspace, table):
    legacy = require_legacy_fixtures()
    kind = table.split("_", 2)[2] if table.startswith("legacy_") else table
    types = {c: parse_type(t) for c, t in LEGACY_TYPES[kind].items()}
    dump_dir = next((GENERATED / "legacy-dumps" / set_name / keyspace).glob(f"{table}-*"))
    key = ("legacy", set_name, False)
    if key not in _open_cache:
        _open_cache[key] = halvex.open(str(legacy / set_name))
    renames = {"pk": "key", "ck": "column1", "id": "key", "id2": "column1"}
    check_table(_open_cache[key], f"{keyspace}.{table}", dump_dir, types, Converter(Schema()), renames)


@pytest.mark.parametrize("set_name", ["oa", "da"])
def test_token_is_refused_on_a_byte_ordered_table(set_name):
    """The legacy tables were written under ByteOrderedPartitioner: a Murmur3 token there goes against the
    table's own order, so token() is refused naming the partitioner; its rows and reads by key stay."""
    legacy = require_legacy_fixtures()
    with halvex.open(str(legacy / set_name), schema=str(legacy / "schema" / f"{set_name}.cql")) as db:
        table = f"legacy_tables.legacy_{set_name}_simple"
        for text in (f"SELECT pk, token(pk) FROM {table}", f"SELECT pk FROM {table} WHERE token(pk) > token('2')"):
            with pytest.raises(halvex.QueryError, match="org.apache.cassandra.dht.ByteOrderedPartitioner"):
                db.execute(text)
        assert [row["pk"] for row in db.execute(f"SELECT pk FROM {table}")] == ["0", "1", "2", "3", "4"]
        assert [row["val"] for row in db.execute(f"SELECT val FROM {table} WHERE pk = '2'")] == ["foo bar baz"]


def test_select_star_column_order():
    """SELECT * lists the partition key, the clustering columns, then the static and regular columns by name."""
    fmt, set_name = "oa", "set2_collections"
    db = database(fmt, set_name, True)
    for table in ("set2_collections.statics", "set2_collections.collections"):
        ks, name = table.split(".")
        dump_dir = next((GENERATED / fmt / set_name / "dump" / ks).glob(f"{name}-*"))
        cassandra = list(read_jsonl(live_rows_path(dump_dir))[0])
        assert [c.name for c in db.execute(f"SELECT * FROM {table} LIMIT 1").columns] == cassandra


@pytest.mark.parametrize("fmt", FORMATS)
def test_compaction_outputs_come_in_through_a_refresh(tmp_path, fmt):
    """A node's compaction leaves one generation per table whose Data.db ends with a chunk of nothing (a checksum
    of nothing in CRC.db, uncompressed): a handle on the directory picks each up at refresh() and reads it as
    Cassandra does."""
    set_dir = GENERATED / fmt / "set6_compaction"
    schema = Schema.load(set_dir / "schema.cql")
    source = set_dir / "data" / "set6_compaction"
    target = tmp_path / "data" / "set6_compaction"
    for table_dir in source.iterdir():
        (target / table_dir.name).mkdir(parents=True)
    with halvex.open(tmp_path / "data", schema=set_dir / "schema.cql") as db:
        for table in schema.tables:
            assert len(db.execute(f"SELECT * FROM {table}")) == 0
        for table_dir in source.iterdir():
            for f in table_dir.iterdir():
                shutil.copy(f, target / table_dir.name / f.name)
        report = db.refresh()
        assert (report.readers_added, report.readers_removed) == (len(schema.tables), 0)
        for table in schema.tables:
            ks, name = table.split(".")
            dump_dir = next((set_dir / "dump" / ks).glob(f"{name}-*"))
            check_table(db, table, dump_dir, schema.tables[table], Converter(schema))

"""Every table Cassandra wrote, read through halvex.open and compared with
Cassandra's own answer to SELECT * (live-rows.jsonl), value by value, through
execute, execute_streaming and prepare; with the set's schema file and with
schemas discovered from the SSTables."""

from pathlib import Path

import pytest

import halvex
from cassandra_json import Converter, Schema, live_rows_path, parse_type, read_jsonl, same

ROOT = Path(__file__).resolve().parents[2]
GENERATED = ROOT / "tests" / "data" / "cassandra-generated"
LEGACY = ROOT / "tests" / "data" / "cassandra"
# live-rows.jsonl is Cassandra's answer at this moment (2025-01-01T00:00:00Z).
REFERENCE_NOW = 1735689600
# Sets holding TTLs: their answer depends on the day they are read, so they
# are read at the reference time.
TIME_DEPENDENT_SETS = {"set3_deletions"}
FORMATS = ["oa", "nb", "da"]


def generated_cases():
    cases = []
    for fmt in FORMATS:
        for set_dir in sorted((GENERATED / fmt).iterdir()):
            schema = Schema.load(set_dir / "schema.cql")
            for table in schema.tables:
                ks, name = table.split(".")
                dumps = list((set_dir / "dump" / ks).glob(f"{name}-*"))
                assert len(dumps) == 1, f"no dump of {fmt}/{table}"
                cases.append((fmt, set_dir.name, table))
    return cases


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


_open_cache = {}


def database(fmt, set_name, with_schema):
    key = (fmt, set_name, with_schema)
    if key not in _open_cache:
        set_dir = GENERATED / fmt / set_name
        schema = str(set_dir / "schema.cql") if with_schema else None
        if set_name in TIME_DEPENDENT_SETS:
            from halvex import _halvex_testing

            db = _halvex_testing.open_at(str(set_dir / "data"), REFERENCE_NOW, schema)
        else:
            db = halvex.open(str(set_dir / "data"), schema=schema)
        _open_cache[key] = db
    return _open_cache[key]


def expected_rows(dump_dir, types, converter):
    """Cassandra's rows as Python values, its column order, and the columns
    whose values Python cannot hold (dates and timestamps outside years 1 to
    9999)."""
    rows, unrepresentable = [], set()
    lines = read_jsonl(live_rows_path(dump_dir))
    for line in lines:
        row = {}
        for column, value in line.items():
            try:
                row[column] = converter.value(types[column], value)
            except OverflowError:
                unrepresentable.add(column)
        rows.append(row)
    return rows, (list(lines[0]) if lines else None), unrepresentable


def assert_rows_equal(got, expected, columns):
    assert len(got) == len(expected)
    for i, (g, e) in enumerate(zip(got, expected)):
        want = {c: e.get(c) for c in columns}
        have = g.to_dict()
        assert list(have) == list(columns), f"row {i}: columns {list(have)}"
        assert same(have, want), f"row {i}:\n  halvex:    {have}\n  cassandra: {want}"


def check_table(db, table, dump_dir, types, converter):
    expected, columns, unrepresentable = expected_rows(dump_dir, types, converter)
    select_all = f"SELECT * FROM {table}"
    if unrepresentable:
        # A value Python cannot hold fails the whole result, whatever path reads it.
        with pytest.raises(OverflowError):
            db.execute(select_all)
        with pytest.raises(OverflowError):
            list(db.execute_streaming(select_all))
        columns = [c for c in columns if c not in unrepresentable]
        query = f"SELECT {', '.join(columns)} FROM {table}"
    else:
        query = select_all
    result = db.execute(query)
    if columns is None:
        columns = [c.name for c in result.columns]
    assert sorted(columns) == sorted(c for c in types if c not in unrepresentable)
    assert_rows_equal(result.rows, expected, columns)
    assert_rows_equal(list(db.execute_streaming(query, config=halvex.StreamingConfig(buffer_size=7))), expected,
                      columns)
    prepared = db.prepare(query)
    assert prepared.parameter_count == 0
    assert_rows_equal(db.execute(prepared.query).rows, expected, columns)


@pytest.mark.parametrize("with_schema", [True, False], ids=["schema", "discovered"])
@pytest.mark.parametrize("fmt,set_name,table", generated_cases(), ids=lambda v: str(v))
def test_generated_table_reads_as_cassandra(fmt, set_name, table, with_schema):
    set_dir = GENERATED / fmt / set_name
    schema = Schema.load(set_dir / "schema.cql")
    ks, name = table.split(".")
    dump_dir = next((set_dir / "dump" / ks).glob(f"{name}-*"))
    db = database(fmt, set_name, with_schema)
    check_table(db, table, dump_dir, schema.tables[table], Converter(schema))


@pytest.mark.parametrize("set_name,keyspace,table", legacy_cases(), ids=lambda v: str(v))
def test_legacy_table_reads_as_cassandra(set_name, keyspace, table):
    kind = table.split("_", 2)[2] if table.startswith("legacy_") else table
    types = {c: parse_type(t) for c, t in LEGACY_TYPES[kind].items()}
    dump_dir = next((GENERATED / "legacy-dumps" / set_name / keyspace).glob(f"{table}-*"))
    key = ("legacy", set_name, False)
    if key not in _open_cache:
        _open_cache[key] = halvex.open(str(LEGACY / set_name))
    check_table(_open_cache[key], f"{keyspace}.{table}", dump_dir, types, Converter(Schema()))

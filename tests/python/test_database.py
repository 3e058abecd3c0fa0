"""The Database handle: open()'s argument checks and their order, the
telemetry settings, closed and read-only handles, execute's routing,
streaming, prepared statements, statistics and refresh."""

import math
import os
import re
import shutil
import warnings
from pathlib import Path

import pytest

import halvex

ROOT = Path(__file__).resolve().parents[2]
SET2 = ROOT / "tests" / "data" / "cassandra-generated" / "oa" / "set2_collections"
SET5 = ROOT / "tests" / "data" / "cassandra-generated" / "oa" / "set5_sizes"
DATA = str(SET2 / "data")
SCHEMA = str(SET2 / "schema.cql")
STATICS = "SELECT * FROM set2_collections.statics"

READ_ONLY = "Database is read-only. Open with writable=True and write_dir=<path> to enable write operations."
CLOSED = "Database is closed"
KEYS = "enabled, endpoint, protocol, service_name, service_version, sampling_ratio, timeout_ms"


@pytest.fixture
def db():
    handle = halvex.open(DATA, schema=SCHEMA)
    yield handle
    handle.close()


# ---------------------------------------------------------------- open()

# (keyword arguments, exception, message: exact, or a prefix ending in "...")
OPEN_REFUSALS = [
    (dict(path=1), TypeError, "argument 'path': ..."),
    (dict(schema=1), TypeError, "argument 'schema': ..."),
    (dict(writable=1), TypeError, "argument 'writable': ..."),
    (dict(writable=None), TypeError, "argument 'writable': ..."),
    (dict(write_dir=b"/tmp"), TypeError, "argument 'write_dir': ..."),
    (dict(flush_threshold=1.5), TypeError, "argument 'flush_threshold': ..."),
    (dict(flush_threshold="1"), TypeError, "argument 'flush_threshold': ..."),
    (dict(flush_threshold=-1), OverflowError, None),
    (dict(flush_threshold=2**64), OverflowError, None),
    (dict(traceparent=5), TypeError, "argument 'traceparent': ..."),
    (dict(flush_threshold=0), ValueError, "flush_threshold must be at least 1 byte"),
    (dict(flush_threshold=268435457), ValueError,
     "flush_threshold (268435457 bytes) must not exceed the memtable hard limit (268435456 bytes)"),
    (dict(writable=True), ValueError,
     "write_dir is required when writable=True. Example: halvex.open(path, writable=True, "
     "write_dir='/tmp/halvex-writes')"),
    (dict(writable=True, write_dir="/tmp/x"), ValueError,
     "schema is required when writable=True so that the write engine can resolve column types."),
    (dict(config=42), ValueError,
     "config must be a dict, JSON string, or preset name ('memory_optimized', 'performance_optimized')"),
    (dict(config="Memory_optimized"), ValueError, "Invalid config: not a preset name and invalid JSON: ..."),
    # The order of the checks: conversion, telemetry, flush_threshold,
    # write_dir, schema, config.
    (dict(flush_threshold=-1, otel_config=5), OverflowError, None),
    (dict(traceparent=1, otel_config=5), TypeError, "argument 'traceparent': ..."),
    (dict(flush_threshold=0, otel_config=5), ValueError, "otel_config must be a dict mapping option names to values"),
    (dict(flush_threshold=0, writable=True), ValueError, "flush_threshold must be at least 1 byte"),
    (dict(writable=True, config=42), ValueError, "write_dir is required when writable=True. ..."),
    (dict(writable=True, write_dir="/tmp/x", config=42), ValueError, "schema is required when writable=True ..."),
    # otel_config, value by value
    (dict(otel_config=[("enabled", True)]), ValueError, "otel_config must be a dict mapping option names to values"),
    (dict(otel_config={1: True}), ValueError, "otel_config keys must be strings"),
    (dict(otel_config={"Enabled": True}), ValueError, f"unknown otel_config key 'Enabled'; recognised keys: {KEYS}"),
    (dict(otel_config={"enabled": "yes", "bogus": 1}), ValueError,
     f"unknown otel_config key 'bogus'; recognised keys: {KEYS}"),
    (dict(otel_config={"enabled": 1}), ValueError, "otel_config['enabled'] must be a bool"),
    (dict(otel_config={"enabled": None}), ValueError, "otel_config['enabled'] must be a bool"),
    (dict(otel_config={"endpoint": 1}), ValueError, "otel_config['endpoint'] must be a str"),
    (dict(otel_config={"protocol": 1}), ValueError, "otel_config['protocol'] must be a str"),
    (dict(otel_config={"protocol": "udp"}), ValueError,
     "otel_config['protocol'] 'udp' is invalid; expected 'grpc' or 'http'"),
    (dict(otel_config={"service_name": None}), ValueError, "otel_config['service_name'] must be a str"),
    (dict(otel_config={"service_version": 1}), ValueError, "otel_config['service_version'] must be a str"),
    (dict(otel_config={"sampling_ratio": "1"}), ValueError, "otel_config['sampling_ratio'] must be a float"),
    (dict(otel_config={"timeout_ms": -1}), ValueError, "otel_config['timeout_ms'] must be a non-negative int"),
    (dict(otel_config={"timeout_ms": 1.5}), ValueError, "otel_config['timeout_ms'] must be a non-negative int"),
    (dict(otel_config={"timeout_ms": "5"}), ValueError, "otel_config['timeout_ms'] must be a non-negative int"),
]


def check_message(exc, message):
    if message is None:
        return
    text = str(exc.value)
    if message.endswith("..."):
        assert text.startswith(message[:-3]), text
    else:
        assert text == message


@pytest.mark.parametrize("kwargs,error,message", OPEN_REFUSALS, ids=[repr(c[0])[:70] for c in OPEN_REFUSALS])
def test_open_refuses(kwargs, error, message):
    kwargs = dict(kwargs)
    path = kwargs.pop("path", DATA)
    with pytest.raises(error) as exc:
        halvex.open(path, **kwargs)
    assert type(exc.value) is error
    check_message(exc, message)


def test_open_needs_a_path():
    with pytest.raises(TypeError):
        halvex.open()
    with pytest.raises(TypeError):
        halvex.open(DATA, SCHEMA)  # everything after path is keyword-only


ACCEPTED = [
    dict(),
    dict(flush_threshold=1),
    dict(flush_threshold=268435456),
    dict(flush_threshold=True),
    dict(schema=None, config=None, write_dir=None, flush_threshold=None, otel_config=None, traceparent=None),
    dict(writable=False, write_dir="/nonexistent/never-created"),
    dict(config="memory_optimized"),
    dict(config=halvex.performance_optimized()),
    dict(otel_config={}),
    dict(otel_config={"enabled": True, "endpoint": "", "protocol": " GRPC ", "service_name": "s",
                      "service_version": "v", "sampling_ratio": math.nan, "timeout_ms": 0}),
    dict(otel_config={"sampling_ratio": 2}),
    dict(traceparent="not a trace context"),
    dict(traceparent="   "),
]


@pytest.mark.parametrize("kwargs", ACCEPTED, ids=[repr(c)[:70] for c in ACCEPTED])
def test_open_accepts(kwargs):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        db = halvex.open(DATA, **kwargs)
    with db:
        assert repr(db) == "Database(open)"
    assert not Path("/nonexistent/never-created").exists()
    # A write directory or a flush threshold a read-only open does not use is said to be unused, once.
    expected = []
    if kwargs.get("write_dir"):
        expected.append("write_dir /nonexistent/never-created is not used: the database is opened read-only "
                        "(writable=False), and takes no write; give writable=True, with a schema, to write into it")
    if kwargs.get("flush_threshold") is not None:
        expected.append(f"flush_threshold {int(kwargs['flush_threshold'])} is not used: the database is opened "
                        "read-only (writable=False), and takes no write; give writable=True, with a schema and a "
                        "write_dir, for its writes to be flushed at that size")
    assert [str(w.message) for w in caught] == expected


def test_open_with_a_schema_on_a_missing_directory_fails(tmp_path):
    with pytest.raises(OSError) as exc:
        halvex.open(str(tmp_path / "missing"), schema=SCHEMA)
    assert str(exc.value).startswith("I/O error: ")
    with pytest.raises(halvex.SchemaError) as exc:
        halvex.open(DATA, schema=str(tmp_path / "missing.cql"))
    assert str(exc.value).startswith("Schema error: ")


def test_open_with_a_broken_schema_file_raises_schema_error(tmp_path):
    bad = tmp_path / "bad.cql"
    bad.write_text("CREATE TABLE ks.t (pk int PRIMARY KEY, v nosuchtype);")
    with pytest.raises(halvex.SchemaError):
        halvex.open(DATA, schema=str(bad))


@pytest.mark.parametrize("writable", [False, True])
def test_a_schema_that_defines_nothing_is_refused_file_or_directory(tmp_path, writable):
    # A file of no CREATE TABLE, and a directory of no schema file: opened
    # on, every query naming a declared column would fail.
    nothing = tmp_path / "nothing.cql"
    nothing.write_text("CREATE KEYSPACE ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};")
    empty = tmp_path / "schemas"
    empty.mkdir()
    (empty / "README.md").write_text("the schema files go here")
    extra = dict(writable=True, write_dir=str(tmp_path / "w")) if writable else {}
    for schema, named in ((nothing, f"CQL file {nothing}: "), (empty, f"in schema directory {empty}: ")):
        with pytest.raises(halvex.SchemaError) as exc:
            halvex.open(DATA, schema=schema, **extra)
        assert "No valid CREATE TABLE or CREATE TYPE statements found" in str(exc.value)
        assert named in str(exc.value), str(exc.value)


# ---------------------------------------------------------------- telemetry

ENV_CASES = [
    ({}, {}),
    ({"HALVEX_OTEL_ENABLED": " YeS "}, {"enabled": True}),
    ({"HALVEX_OTEL_ENABLED": "ON"}, {"enabled": True}),
    ({"HALVEX_OTEL_ENABLED": "2"}, {}),
    ({"HALVEX_OTEL_ENABLED": "enabled"}, {}),
    ({"HALVEX_OTEL_ENABLED": ""}, {}),
    ({"HALVEX_OTEL_ENDPOINT": " http://x:1 "}, {"endpoint": " http://x:1 "}),
    ({"HALVEX_OTEL_SAMPLING_RATIO": "1.5"}, {"sampling_ratio": 1.0}),
    ({"HALVEX_OTEL_SAMPLING_RATIO": "-0.25"}, {"sampling_ratio": 0.0}),
    ({"HALVEX_OTEL_SAMPLING_RATIO": " 0.25 "}, {"sampling_ratio": 0.25}),
    ({"HALVEX_OTEL_SAMPLING_RATIO": "nan"}, {}),
    ({"HALVEX_OTEL_SAMPLING_RATIO": "inf"}, {}),
    ({"HALVEX_OTEL_SAMPLING_RATIO": "abc"}, {}),
    ({"HALVEX_OTEL_TIMEOUT_MS": "+250"}, {"timeout_ms": 250}),
    ({"HALVEX_OTEL_TIMEOUT_MS": " 250 "}, {"timeout_ms": 250}),
    ({"HALVEX_OTEL_TIMEOUT_MS": "-5"}, {}),
    ({"HALVEX_OTEL_TIMEOUT_MS": "2.5"}, {}),
    ({"HALVEX_OTEL_TIMEOUT_MS": str(2**64)}, {}),
    ({"HALVEX_OTEL_TIMEOUT_MS": "+"}, {}),
    ({"HALVEX_OTEL_PROTOCOL": "HTTP/Protobuf"}, {"protocol": "http"}),
    ({"HALVEX_OTEL_PROTOCOL": "udp"}, {}),
    ({"HALVEX_OTEL_SERVICE_NAME": "svc", "HALVEX_OTEL_SERVICE_VERSION": "9"},
     {"service_name": "svc", "service_version": "9"}),
]
DEFAULTS = {"enabled": False, "endpoint": "http://localhost:4317", "protocol": "grpc", "service_name": "halvex",
            "service_version": "0.13.0", "sampling_ratio": 1.0, "timeout_ms": 10000}


@pytest.mark.parametrize("env,changes", ENV_CASES, ids=[repr(c[0])[:60] for c in ENV_CASES])
def test_telemetry_environment(testing, monkeypatch, env, changes):
    for name in list(DEFAULTS):
        monkeypatch.delenv(f"HALVEX_OTEL_{name.upper()}", raising=False)
    for k, v in env.items():
        monkeypatch.setenv(k, v)
    assert testing.otel_settings() == {**DEFAULTS, **changes}


def test_telemetry_argument_wins_over_the_environment(testing, monkeypatch):
    monkeypatch.setenv("HALVEX_OTEL_ENABLED", "true")
    assert testing.otel_settings({"enabled": False})["enabled"] is False
    assert testing.otel_settings({"sampling_ratio": math.inf})["sampling_ratio"] == 1.0
    assert testing.otel_settings({"protocol": "httpbinary"})["protocol"] == "http"


# ---------------------------------------------------------------- the handle


@pytest.mark.parametrize("name", ["Database", "StreamingIterator", "PreparedStatement", "RefreshReport",
                                  "DatabaseStats", "WriteStats", "MaintenanceReport"])
def test_classes_without_constructor(name):
    with pytest.raises(TypeError, match=f"^No constructor defined for {name}$"):
        getattr(halvex, name)()


def test_module_registers_the_database_surface_in_order():
    names = halvex._halvex.__all__
    assert names[names.index("validate_config") + 1:] == [
        "Database", "open", "QueryResult", "QueryResultIter", "Row", "ColumnInfo", "StreamingIterator", "Duration",
        "PreparedStatement", "RefreshReport", "DatabaseStats", "WriteStats", "MaintenanceReport"]
    for name in ("Database", "StreamingIterator", "PreparedStatement", "RefreshReport", "DatabaseStats"):
        assert getattr(halvex, name).__module__ == "halvex"
    assert halvex.open.__text_signature__ == ("(path, *, schema=None, config=None, writable=False, write_dir=None, "
                                              "flush_threshold=None, otel_config=None, traceparent=None)")
    assert halvex.Database.execute.__text_signature__ == "($self, query, *, traceparent=None)"


# (method call, exception, message) on a closed handle: argument errors first.
CLOSED_CASES = [
    (lambda db: db.execute(1), TypeError, "argument 'query': ..."),
    (lambda db: db.execute(STATICS, traceparent=1), TypeError, "argument 'traceparent': ..."),
    (lambda db: db.execute(STATICS), RuntimeError, CLOSED),
    (lambda db: db.execute("INSERT INTO t (a) VALUES (1)"), RuntimeError, CLOSED),
    (lambda db: db.execute_streaming(STATICS, config=5), TypeError, "argument 'config': ..."),
    (lambda db: db.execute_streaming(STATICS), RuntimeError, CLOSED),
    (lambda db: db.prepare(None), TypeError, "argument 'query': ..."),
    (lambda db: db.prepare(STATICS), RuntimeError, CLOSED),
    (lambda db: db.stats(), RuntimeError, CLOSED),
    (lambda db: db.refresh(), RuntimeError, CLOSED),
    (lambda db: db.stats(1), TypeError, None),
]


@pytest.mark.parametrize("call,error,message", CLOSED_CASES)
def test_closed_handle(call, error, message):
    db = halvex.open(DATA)
    db.close()
    with pytest.raises(error) as exc:
        call(db)
    assert type(exc.value) is error
    check_message(exc, message)
    assert db.is_closed is True
    assert repr(db) == "Database(closed)"
    assert db.close() is None
    with db as same:
        assert same is db


WRITE_ROUTE = ["INSERT INTO set2_collections.statics (pk, ck) VALUES ('a', 1)",
               "  insert into set2_collections.statics (pk, ck) values ('a', 1)",
               "UPDATE set2_collections.statics SET v = 'x' WHERE pk = 'a' AND ck = 1",
               "\tDelete FROM set2_collections.statics WHERE pk = 'a'",
               "BEGIN BATCH INSERT INTO t (a) VALUES (1); APPLY BATCH",
               " begin ",
               "/* c */ INSERT INTO set2_collections.statics (pk, ck) VALUES ('a', 1)",
               "-- c\nDELETE FROM set2_collections.statics WHERE pk = 'a'",
               "\u00a0DELETE"]


@pytest.mark.parametrize("text", WRITE_ROUTE)
def test_write_statements_on_a_read_only_handle(db, text):
    with pytest.raises(RuntimeError) as exc:
        db.execute(text)
    assert str(exc.value) == READ_ONLY
    assert db.is_closed is False


@pytest.mark.parametrize("text", ["INSERTX", "", "   ", "-- INSERT", "SELEC * FROM set2_collections.statics"])
def test_read_route_texts_get_the_cores_answer(db, text):
    with pytest.raises(halvex.HalvexError):
        db.execute(text)


def test_select_without_from_answers_its_constants(db):
    result = db.execute("SELECT 1 + 2 AS three, 'x'")
    assert [c.name for c in result.columns] == ["three", "column_1"]
    assert [r.to_dict() for r in result] == [{"three": 3, "column_1": "x"}]
    streamed = db.execute_streaming("SELECT 1 + 2 AS three, 'x'")
    assert [r.to_dict() for r in streamed] == [{"three": 3, "column_1": "x"}]
    assert len(db.execute("SELECT 1 LIMIT 0")) == 0
    with pytest.raises(halvex.QueryError, match="^Query execution error: SELECT \\* requires a FROM clause$"):
        db.execute("SELECT *")
    with pytest.raises(halvex.ParseError, match="Expected From, found Eof"):
        db.execute("SELECT pk")


@pytest.mark.parametrize("text, statement", [("USE set2_collections", "USE"),
                                             ("DESCRIBE set2_collections.statics", "DESCRIBE"),
                                             ("desc table set2_collections.statics", "DESCRIBE")])
def test_name_statements_are_refused_by_name(db, text, statement):
    with pytest.raises(halvex.QueryError) as exc:
        db.execute(text)
    assert str(exc.value).startswith(f"Unsupported query: {statement} is not supported")


def test_execute_returns_rows_and_columns(db):
    result = db.execute(STATICS, traceparent="00-any-thing")
    assert len(result) == len(result.rows) > 0
    assert [c.name for c in result.columns] == list(result.rows[0].keys())
    assert [c.position for c in result.columns] == list(range(len(result.columns)))
    assert result.rows[0] is result.rows[0]
    assert repr(result) == (f"QueryResult(rows={len(result)}, rows_affected={result.rows_affected}, "
                            f"execution_time_ms={result.execution_time_ms})")
    assert result.execution_time_ms >= 0


def test_context_manager_closes_and_lets_exceptions_through():
    with pytest.raises(KeyError):
        with halvex.open(DATA) as db:
            assert repr(db) == "Database(open)"
            raise KeyError("inner")
    assert db.is_closed
    other = halvex.open(DATA)
    assert other.__exit__() is False
    assert other.is_closed
    third = halvex.open(DATA)
    assert third.__exit__(1, 2, 3) is False


def test_results_and_streams_outlive_close():
    db = halvex.open(DATA, schema=SCHEMA)
    result = db.execute(STATICS)
    stream = db.execute_streaming(STATICS, config=halvex.StreamingConfig(buffer_size=1))
    first = next(stream)
    prepared = db.prepare(STATICS)
    db.close()
    rest = list(stream)
    assert [first.to_dict()] + [r.to_dict() for r in rest] == [r.to_dict() for r in result]
    assert result.to_dict()["rows"]
    assert prepared.query and prepared.parameter_count == 0 and repr(prepared).startswith("PreparedStatement(")


def files_held(root):
    """The files under `root` this process holds: by descriptor, and mapped."""
    root = str(root.resolve())
    fds = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue  # the listing's own descriptor, closed since
        if target.startswith(root):
            fds.append(target)
    with open("/proc/self/maps") as maps:
        mapped = {fields[5].strip() for fields in (line.split(None, 5) for line in maps) if len(fields) == 6}
    return sorted(fds), sorted(m for m in mapped if m.startswith(root))


TABLES = ("a", "b", "c")


@pytest.fixture
def three_tables(tmp_path):
    """A write directory whose data/ holds ks.a, ks.b and ks.c, each of three generations: two mapped when read
    (4 KiB or more), one read through its descriptor; and the schema of the three."""
    write_dir = tmp_path / "w"
    schema = tmp_path / "schema.cql"
    for table in TABLES:
        schema.write_text(f"CREATE TABLE ks.{table} (k int PRIMARY KEY, v text);\n")
        with halvex.open(write_dir / "data", schema=schema, writable=True, write_dir=write_dir) as db:
            for first, rows in ((0, 200), (200, 200), (400, 1)):
                db.execute("BEGIN BATCH " + " ".join(f"INSERT INTO ks.{table} (k, v) VALUES ({k}, '{'x' * 40}');"
                                                     for k in range(first, first + rows)) + " APPLY BATCH")
                db.flush_run()
    schema.write_text("".join(f"CREATE TABLE ks.{table} (k int PRIMARY KEY, v text);\n" for table in TABLES))
    return write_dir, schema


# close() lets go of every descriptor and map at once, though the object is
# still referenced, and so do the prepared statements and results it gave;
# a writable database's log, lock file, directories and a compaction in
# flight too. Every later call is refused; what was written is there.
@pytest.mark.parametrize("writable", [False, True], ids=["read-only", "writable"])
def test_close_lets_go_of_every_file_at_once(three_tables, writable):
    write_dir, schema = three_tables
    data = write_dir / "data"
    extra = dict(writable=True, write_dir=write_dir) if writable else {}
    db = halvex.open(data, schema=schema, **extra)
    results = [db.execute(f"SELECT * FROM ks.{table}") for table in TABLES]
    prepared = db.prepare("SELECT * FROM ks.b WHERE k = ?")
    if writable:
        # ks.a, the table it writes, gets a fourth generation, whose merge a
        # step leaves in flight, and a row the close flushes.
        db.execute("INSERT INTO ks.a (k, v) VALUES (1000, 'flushed')")
        db.flush_run()
        assert db.maintenance_step(0).pending_compaction
        assert list(data.glob(".compaction-tmp-*"))
        db.execute("INSERT INTO ks.a (k, v) VALUES (1001, 'closed')")
    fds, mapped = files_held(write_dir)
    assert fds and len(mapped) == 2 * len(TABLES), (fds, mapped)
    db.close()
    assert files_held(write_dir) == ([], [])
    assert not list(data.glob(".compaction-tmp-*"))
    assert db.is_closed and repr(db) == "Database(closed)"
    assert db.close() is None
    calls = [lambda: db.execute("SELECT * FROM ks.a"), db.refresh, db.stats, lambda: db.prepare("SELECT * FROM ks.a")]
    if writable:
        calls += [db.flush_run, lambda: db.write_stats, lambda: db.maintenance_step(0),
                  lambda: db.execute("INSERT INTO ks.a (k, v) VALUES (1, 'x')")]
    for call in calls:
        with pytest.raises(RuntimeError, match=f"^{CLOSED}$"):
            call()
    assert [len(r) for r in results] == [401] * len(TABLES)
    assert prepared.parameter_count == 1 and prepared.stats()["plan_type"]
    with halvex.open(data, schema=schema, **extra) as again:
        assert len(again.execute("SELECT * FROM ks.a")) == 401 + (2 if writable else 0)
    assert files_held(write_dir) == ([], [])


# A stream taken before close() gives its rows to the end, from the files of
# its table, which it alone keeps until its last row; every other file goes
# at the close.
def test_a_stream_keeps_only_its_tables_files_until_its_end(three_tables):
    write_dir, schema = three_tables
    db = halvex.open(write_dir / "data", schema=schema)
    stream = db.execute_streaming("SELECT * FROM ks.b", config=halvex.StreamingConfig(buffer_size=1))
    rows = [next(stream)]
    db.close()
    fds, mapped = files_held(write_dir)
    table_dir = str((write_dir / "data" / "ks" / "b").resolve()) + os.sep
    assert fds + mapped and all(path.startswith(table_dir) for path in fds + mapped), (fds, mapped)
    rows += list(stream)
    assert len(rows) == 401
    assert files_held(write_dir) == ([], [])


# ---------------------------------------------------------------- streaming


def test_streaming_refusals(db, tmp_path):
    # A write executes on a writable database, and streams nowhere.
    (tmp_path / "schema.cql").write_text("CREATE TABLE ks.t (pk text PRIMARY KEY, v int);\n")
    with halvex.open(str(tmp_path / "data"), schema=str(tmp_path / "schema.cql"), writable=True,
                     write_dir=str(tmp_path)) as writable:
        with pytest.raises(halvex.QueryError) as exc:
            writable.execute_streaming("  insert INTO ks.t (pk, v) VALUES ('a', 1)")
        assert str(exc.value) == "Query execution error: Streaming execution only supports SELECT queries"
    with pytest.raises(halvex.ParseError):
        db.execute_streaming("SELECT FROM WHERE")
    config = halvex.StreamingConfig()
    config.buffer_size = 0
    with pytest.raises(ValueError, match="buffer_size must be greater than 0"):
        db.execute_streaming(STATICS, config=config)


def test_streaming_iterator(db):
    it = db.execute_streaming(STATICS, config=None)
    assert iter(it) is it
    assert it.progress_percent is None
    rows = list(it)
    assert [r.to_dict() for r in rows] == [r.to_dict() for r in db.execute(STATICS)]
    assert it.rows_received == len(rows)
    assert repr(it) == f"StreamingIterator(rows_received={len(rows)})"
    with pytest.raises(StopIteration):
        next(it)
    assert it.rows_received == len(rows)
    assert it.progress_percent is None


def test_streaming_an_empty_answer(db):
    it = db.execute_streaming("SELECT * FROM set2_collections.statics WHERE pk = 'no such key'")
    with pytest.raises(StopIteration):
        next(it)
    assert it.rows_received == 0
    assert repr(it) == "StreamingIterator(rows_received=0)"


def test_streaming_rows_share_one_shape(db):
    rows = list(db.execute_streaming(STATICS))
    assert all(r.keys() == rows[0].keys() for r in rows)


def test_leaving_a_stream_early_stops_it():
    db = halvex.open(str(SET5 / "data"))
    for _ in range(20):
        it = db.execute_streaming("SELECT * FROM set5_sizes.many", config=halvex.StreamingConfig(buffer_size=2))
        next(it)
        del it  # the producer is stopped and joined here, with no error anywhere
    db.close()


def test_changing_the_config_after_the_call_changes_nothing(db):
    config = halvex.StreamingConfig(buffer_size=1)
    it = db.execute_streaming(STATICS, config=config)
    config.buffer_size = 0
    assert len(list(it)) == len(db.execute(STATICS))


# ---------------------------------------------------------------- prepare


def test_prepared_statement(db):
    stmt = db.prepare(STATICS)
    assert stmt.query == STATICS
    assert stmt.parameter_count == 0
    stats = stmt.stats()
    assert list(stats) == ["parameter_count", "plan_type", "estimated_cost", "estimated_rows", "cache_friendly"]
    assert stats["parameter_count"] == 0
    assert type(stats["estimated_cost"]) is float
    assert stats["cache_friendly"] == (stats["plan_type"] in ("TableScan", "IndexScan", "PointLookup"))
    assert db.prepare(STATICS).stats() == stats
    assert repr(stmt) == f'PreparedStatement("{STATICS}")'


# (statement, plan type, estimated cost, estimated rows): the planner's figures, on the table's partition key
PREPARED_FIGURES = [
    ("SELECT * FROM set2_collections.statics WHERE pk = ?", "PointLookup", 100.0, 10000),
    ("SELECT v FROM set2_collections.statics WHERE pk = 'both'", "PointLookup", 200.0, 10000),
    (STATICS, "TableScan", 1000.0, 100000),
    ("SELECT * FROM set2_collections.statics WHERE pk IN (?, ?)", "IndexScan", 11000.0, 20000),
    ("SELECT * FROM set2_collections.statics WHERE pk = ? AND ck > ?", "PointLookup", 100.0, 3000),
    ("SELECT * FROM set2_collections.statics WHERE st > ? ALLOW FILTERING", "RangeScan", 11000.0, 30000),
    # A SELECT without FROM reads no table: one row, projected from its items.
    ("SELECT 1 + 2 AS three", "PointLookup", 0.001, 1),
    ("SELECT 1 + 2 LIMIT 0", "PointLookup", 0.0, 0),
]


@pytest.mark.parametrize("text, plan_type, cost, rows", PREPARED_FIGURES)
def test_prepared_statement_figures(db, text, plan_type, cost, rows):
    stats = db.prepare(text).stats()
    assert (stats["plan_type"], stats["estimated_cost"], stats["estimated_rows"]) == (plan_type, cost, rows)
    assert stats["cache_friendly"] == (plan_type != "RangeScan")


@pytest.mark.parametrize("text, message", [
    ("SELECT ? FROM set2_collections.statics WHERE pk = ?", "Cannot infer type for term ? in selection clause"),
    ("SELECT pk, (textAsBlob(v), ?) FROM set2_collections.statics WHERE pk = ?",
     "Cannot infer type for term (system.textasblob(v), ?) in selection clause"),
    ("SELECT WRITETIME(ck) + 1 FROM set2_collections.statics WHERE pk = ?",
     "Cannot use selection function writetime on PRIMARY KEY part ck"),
])
def test_prepare_refuses_what_the_select_list_alone_decides(db, text, message):
    with pytest.raises(halvex.QueryError, match=re.escape(message)):
        db.prepare(text)


def test_prepared_statement_markers_and_repr(db):
    text = 'SELECT "v" FROM set2_collections.statics\nWHERE pk = ? AND ck = ?'
    stmt = db.prepare(text)
    assert stmt.parameter_count == 2
    assert repr(stmt) == 'PreparedStatement("SELECT \\"v\\" FROM set2_collections.statics\\nWHERE pk = ? AND ck = ?")'


FILTERING = ("Cannot execute this query as it might involve data filtering and thus may have unpredictable "
             "performance. If you want to execute this query despite the performance unpredictability, use ALLOW "
             "FILTERING")
UNBOUND = "Unbound parameter placeholder ?0 reached execution; parameters must be bound before the query runs"
ST = "set2_collections.statics"
CO = "set2_collections.collections"
FK = "set2_collections.frozen_keys"
VALUE = "a refusal of the values alone"
ADDRESS = "{street: 'a', city: 'b', zip: 1, tags: {'t'}, location: {x: 1.0, y: 2.0}}"

# A statement with bind markers, the values written in their places, and what execute() says of the statement
# with the values: its refusal, None when it answers, or VALUE when only those values are refused. prepare() of
# the statement with markers refuses exactly what execute() refuses whatever the values are, with the same
# exception and message (a message that quotes the relation quotes it as written: a pair of the two messages);
# a refusal of a value (its type, an empty key, a null) waits for a run. (markers, values, refusal)
PREPARED_WITH_MARKERS = [
    # filtering
    (f"SELECT * FROM {ST} WHERE ck = ?", ["1"], FILTERING),
    (f"SELECT * FROM {ST} WHERE pk = ? AND v = ?", ["'a'", "'x'"], FILTERING),
    (f"SELECT * FROM {CO} WHERE pk = ? AND m[?] = ?", ["1", "'a'", "1"], FILTERING),
    (f"SELECT * FROM {CO} WHERE pk = ? AND s CONTAINS ?", ["1", "'a'"], FILTERING),
    (f"SELECT * FROM {ST} WHERE ck > ? ALLOW FILTERING", ["1"], None),
    (f"SELECT * FROM {ST} WHERE pk = ? AND ck = ?", ["'a'", "1"], None),
    # ordering
    (f"SELECT * FROM {ST} WHERE pk = ? ORDER BY v", ["'a'"],
     "Order by is currently only supported on the clustered columns of the PRIMARY KEY, got v"),
    (f"SELECT * FROM {ST} WHERE pk IN (?, ?) ORDER BY pk", ["'a'", "'b'"],
     "Order by is currently only supported on the clustered columns of the PRIMARY KEY, got pk"),
    (f"SELECT * FROM {CO} WHERE pk = ? ORDER BY ck ASC, ck DESC", ["1"], None),
    (f"SELECT * FROM {ST} WHERE ck = ? ORDER BY ck ALLOW FILTERING", ["1"],
     "ORDER BY is only supported when the partition key is restricted by an EQ or an IN."),
    (f"SELECT * FROM {ST} WHERE pk IN (?, ?) ORDER BY ck DESC", ["'a'", "'b'"], None),
    # restrictions
    (f"SELECT * FROM {ST} WHERE pk = ? AND ck = ? AND ck > ?", ["'a'", "1", "0"],
     "ck cannot be restricted by more than one relation if it includes an Equal"),
    (f"SELECT * FROM {CO} WHERE pk = ? AND ck IN (?, ?) AND ck = ?", ["1", "1", "2", "1"],
     "ck cannot be restricted by more than one relation if it includes a IN"),
    (f"SELECT * FROM {ST} WHERE pk = ? AND ck > ? AND ck > ?", ["'a'", "1", "0"],
     "More than one restriction was found for the start bound on ck"),
    (f"SELECT * FROM {ST} WHERE token(pk) > ? AND token(pk) < ?", ["-5", "5"], None),
    (f"SELECT * FROM {ST} WHERE token(ck) > ?", ["0"],
     "The token() function must be applied to all partition key components or none of them"),
    (f"SELECT * FROM {ST} WHERE pk = ? AND v != ? ALLOW FILTERING", ["'a'", "'x'"],
     ('Unsupported "!=" relation: v != \'x\'', 'Unsupported "!=" relation: v != ?')),
    (f"SELECT * FROM {CO} WHERE pk = ? AND (ck) > (?)", ["1", "0"], None),
    (f"SELECT * FROM {CO} WHERE (pk) = (?)", ["1"],
     "Multi-column relations can only be applied to clustering columns but was applied to: pk"),
    (f"SELECT * FROM {CO} WHERE pk = ? AND s = ? ALLOW FILTERING", ["1", "{'a'}"],
     "Collection column 's' (set<text>) cannot be restricted by a '=' relation"),
    (f"SELECT ck1 FROM {FK} WHERE pk = ? AND ck3 = ?", ["{'a': 1}", "(0, 'z')"],
     'PRIMARY KEY column "ck3" cannot be restricted as preceding column "ck1" is not restricted'),
    (f"SELECT ck1 FROM {FK} WHERE pk = ? AND ck1 = ? AND ck2 = ? AND ck3 > (?, ?)",
     ["{'a': 1}", "[]", "{street: 'a', city: 'b', zip: 1, tags: {'t'}, location: {x: 1.0, y: 2.0}}", "0", "'z'"],
     None),
    # a clustering column after a slice, a slice before a restricted column, multi-column relations out of order
    (f"SELECT ck1 FROM {FK} WHERE pk = ? AND ck1 > ? AND ck2 = ?", ["{'a': 1}", "['a']", ADDRESS],
     'Clustering column "ck2" cannot be restricted (preceding column "ck1" is restricted by a non-EQ relation)'),
    (f"SELECT ck1 FROM {FK} WHERE pk = ? AND ck2 = ? AND ck1 > ?", ["{'a': 1}", ADDRESS, "['a']"],
     'PRIMARY KEY column "ck2" cannot be restricted (preceding column "ck1" is restricted by a non-EQ relation)'),
    (f"SELECT ck1 FROM {FK} WHERE pk = ? AND ck1 > ? AND ck2 = ? ALLOW FILTERING", ["{'a': 1}", "['a']", ADDRESS],
     None),
    (f"SELECT ck1 FROM {FK} WHERE pk = ? AND (ck3, ck1) = (?, ?)", ["{'a': 1}", "(0, 'z')", "['a']"],
     ("Clustering columns must appear in the PRIMARY KEY order in multi-column relations: (ck3, ck1) = ((0, 'z'), "
      "['a'])",
      "Clustering columns must appear in the PRIMARY KEY order in multi-column relations: (ck3, ck1) = (?, ?)")),
    (f"SELECT ck1 FROM {FK} WHERE pk = ? AND (ck1, ck1) IN ((?, ?))", ["{'a': 1}", "['a']", "['b']"],
     ("Column \"ck1\" appeared twice in a relation: (ck1, ck1) IN ((['a'], ['b']))",
      "Column \"ck1\" appeared twice in a relation: (ck1, ck1) IN ((?, ?))")),
    # null among the values of an IN list: a filtered column matches the values before it
    (f"SELECT * FROM {ST} WHERE st IN (?, ?) ALLOW FILTERING", ["42", "null"], None),
    # null bounding a clustering column the read slices by lies before every value
    (f"SELECT * FROM {ST} WHERE pk = ? AND ck > ?", ["'both'", "null"], None),
    (f"SELECT * FROM {ST} WHERE pk = ? AND ck <= ?", ["'both'", "null"], None),
    (f"SELECT * FROM {ST} WHERE token(pk) > ?", ["null"], VALUE),
    (f"SELECT * FROM {ST} WHERE v IN (?, ?) ALLOW FILTERING", ["null", "'row 1'"], None),
    (f"SELECT * FROM {ST} WHERE pk = ? LIMIT 0", ["'a'"], "LIMIT must be strictly positive"),
    # DISTINCT, static columns, grouping, the select list
    (f"SELECT DISTINCT pk, v FROM {ST} WHERE pk = ?", ["'a'"],
     "SELECT DISTINCT queries must only request partition key columns and/or static columns (not v)"),
    (f"SELECT DISTINCT pk FROM {ST} WHERE pk = ? PER PARTITION LIMIT 1", ["'a'"],
     "PER PARTITION LIMIT is not allowed with SELECT DISTINCT queries"),
    (f"SELECT DISTINCT st FROM {ST} WHERE pk IN (?, ?)", ["'a'", "'b'"], None),
    # a DISTINCT's selection is checked by every column it reads, inside functions and aggregates too
    (f"SELECT DISTINCT COUNT(*) FROM {ST} WHERE token(pk) > ?", ["0"],
     "SELECT DISTINCT queries must request all the partition key columns (missing pk)"),
    (f"SELECT DISTINCT COUNT(*), MAX(st) FROM {ST} WHERE pk IN (?, ?)", ["'a'", "'both'"], None),
    (f"SELECT DISTINCT token(pk), textAsBlob(pk) FROM {ST} WHERE token(pk) > ?", ["0"], None),
    (f"SELECT DISTINCT pk, textAsBlob(v) FROM {ST} WHERE pk = ?", ["'a'"],
     "SELECT DISTINCT queries must only request partition key columns and/or static columns (not v)"),
    (f"SELECT DISTINCT * FROM {ST} WHERE pk = ?", ["'a'"],
     "SELECT DISTINCT queries must only request partition key columns and/or static columns (not ck)"),
    # a call of several signatures in a WHERE clause is resolved by its place and its argument, a marker among them
    (f"SELECT * FROM {ST} WHERE pk = ? AND ck = CAST(? AS int)", ["'a'", "1"],
     "Ambiguous call to function system.cast_as_int (can be matched by following signatures: "
     + ", ".join(f"system.cast_as_int : ({t}) -> int" for t in
                 ["bigint", "counter", "decimal", "double", "float", "smallint", "tinyint", "varint"])
     + "): use type casts to disambiguate"),
    (f"SELECT * FROM {ST} WHERE pk = ? AND ck = toUnixTimestamp(minTimeuuid(?))", ["'a'", "1"],
     "Invalid call to function tounixtimestamp, none of its type signatures match (known type signatures: "
     "system.tounixtimestamp : (timeuuid) -> bigint, system.tounixtimestamp : (timestamp) -> bigint, "
     "system.tounixtimestamp : (date) -> bigint)"),
    # a select item's ascii literal is typed as the statement is prepared; a marker's value when it runs
    (f"SELECT pk, blobAsText(asciiAsBlob('é')) FROM {ST} WHERE pk = ?", ["'a'"],
     "Invalid ASCII character in string literal: java.nio.charset.UnmappableCharacterException: Input length = 1"),
    (f"SELECT pk, asciiAsBlob(?) FROM {ST} WHERE pk = ?", ["'é'", "'a'"], VALUE),
    (f"SELECT pk, asciiAsBlob(?) FROM {ST} WHERE pk = ?", ["'e'", "'a'"], None),
    (f"SELECT st FROM {ST} WHERE pk = ? AND ck = ?", ["'a'", "1"],
     "Cannot restrict clustering columns when selecting only static columns"),
    (f"SELECT pk, COUNT(*) FROM {ST} WHERE pk = ? GROUP BY v", ["'a'"],
     "Group by is currently only supported on the columns of the PRIMARY KEY, got v"),
    (f"SELECT WRITETIME(ck) FROM {ST} WHERE pk = ?", ["'a'"],
     "Cannot use selection function writetime on PRIMARY KEY part ck"),
    # a marker inside a call restricts a key column as a marker alone does
    (f"SELECT pk, ck FROM {CO} WHERE pk = ? AND ck = blobAsInt(?)", ["1", "0x00000001"], None),
    (f"SELECT pk, ck FROM {CO} WHERE pk = ? AND ck > blobAsInt(?)", ["1", "0x00000000"], None),
    (f"SELECT pk, ck FROM {CO} WHERE pk = ? AND ck IN (blobAsInt(?), 1)", ["1", "0x00000002"], None),
    (f"SELECT pk, ck FROM {CO} WHERE pk = blobAsInt(?) AND ck = ?", ["0x00000001", "1"], None),
    # no marker inside a list, set or map literal, at any depth, named by the place Cassandra names
    (f"SELECT pk, ck FROM {CO} WHERE pk = ? AND fs = {{?}} ALLOW FILTERING", ["1", "1"],
     (None, "Invalid set literal for fs: bind variables are not supported inside collection literals")),
    (f"SELECT pk, ck FROM {CO} WHERE pk = ? AND tn = (?, [?], (?, true)) ALLOW FILTERING", ["1", "1", "'a'", "'b'"],
     (None, "Invalid list literal for tn[1]: bind variables are not supported inside collection literals")),
    (f"SELECT pk, ck FROM {CO} WHERE pk = ? AND fu = {{street: ?, tags: {{?}}}} ALLOW FILTERING", ["1", "'a'", "'t'"],
     (None, "Invalid set literal for fu.tags: bind variables are not supported inside collection literals")),
    (f"SELECT * FROM {FK} WHERE pk = {{'a': ?}}", ["1"],
     (None, "Invalid map literal for pk: bind variables are not supported inside collection literals")),
    (f"SELECT * FROM {FK} WHERE token(pk) > token({{'a': ?}})", ["1"],
     (None, "Invalid map literal for arg0(system.token): bind variables are not supported inside collection "
            "literals")),
    (f"SELECT pk, ck FROM {CO} WHERE pk = ? AND t = (?, 'a', ?) ALLOW FILTERING", ["1", "1", "1.5"], None),
    # a cast in a WHERE clause to a type no cast function gives, whatever the table holds
    (f"SELECT pk FROM {CO} WHERE pk = ? AND ck = CAST(? AS blob)", ["1", "1"],
     "Unknown function system.cast_as_blob called"),
    # refusals of the values alone
    (f"SELECT * FROM {ST} WHERE pk = ? AND ck = ?", ["''", "1"], VALUE),
    (f"SELECT * FROM {ST} WHERE pk = ? AND ck = ?", ["'a'", "'x'"], VALUE),
    (f"SELECT * FROM {ST} WHERE pk = ? AND ck = ?", ["null", "1"], VALUE),
    (f"SELECT * FROM {CO} WHERE pk = ? AND m[?] = ? ALLOW FILTERING", ["1", "null", "1"], VALUE),
]


def with_values(markers, values):
    parts = markers.split("?")
    assert len(parts) == len(values) + 1
    return parts[0] + "".join(value + part for value, part in zip(values, parts[1:]))


def refusal_of(call, text):
    try:
        call(text)
    except halvex.HalvexError as e:
        return type(e), str(e)
    return None


@pytest.mark.parametrize("markers, values, refusal", PREPARED_WITH_MARKERS)
def test_prepare_with_markers_refuses_what_execute_refuses_whatever_the_values(db, markers, values, refusal):
    executed = refusal_of(db.execute, with_values(markers, values))
    prepared = refusal_of(db.prepare, markers)
    if refusal is VALUE:
        assert executed is not None and prepared is None
    else:
        with_values_said, with_markers_said = refusal if isinstance(refusal, tuple) else (refusal, refusal)
        def said(message):
            return None if message is None else (halvex.QueryError, "Query execution error: " + message)
        assert executed == said(with_values_said)
        assert prepared == said(with_markers_said)
    # execute() is given no values: it refuses the markers once nothing else refuses the statement.
    assert refusal_of(db.execute, markers) == (prepared or (halvex.QueryError, "Query execution error: " + UNBOUND))


SET1 = ROOT / "tests" / "data" / "cassandra-generated" / "oa" / "set1_types"
SC = "set1_types.scalars"
OUT_OF_RANGE = "'0001-01-01 00:00:00.000Z'"

# Refusals of the values alone, with their messages: the statement with markers prepares, and execute() refuses it
# with those values written in, as Cassandra refuses them when it runs the statement with them bound.
# (data set, markers, values, message)
VALUE_REFUSALS = [
    (SET2, f"SELECT * FROM {ST} WHERE pk = ? AND ck IN (?, ?)", ["'both'", "1", "null"],
     "Invalid null value in condition for column ck"),
    (SET2, f"SELECT * FROM {ST} WHERE pk IN (?, ?)", ["'both'", "null"], "Invalid null value in condition for column pk"),
    (SET2, f"SELECT * FROM {ST} WHERE pk = ?", ["null"], "Invalid null value in condition for column pk"),
    (SET2, f"SELECT * FROM {ST} WHERE ck IN (?, ?) ALLOW FILTERING", ["null", "1"],
     "Invalid null value in condition for column ck"),
    (SET2, f"SELECT * FROM {ST} WHERE st IN (?) ALLOW FILTERING", ["null"], "Unsupported null value for column st"),
    (SET2, f"SELECT * FROM {CO} WHERE pk = ? AND (ck) IN ((?), (?))", ["1", "1", "null"],
     "Invalid null value in condition for columns: [ck]"),
    (SET2, f"SELECT * FROM {CO} WHERE pk = ? AND (ck) > (?)", ["1", "null"],
     "Invalid null value in condition for column ck"),
    (SET2, f"SELECT * FROM {ST} WHERE token(pk) > ? AND token(pk) < ?", ["0", "null"], "Invalid null token value"),
    (SET2, f"SELECT * FROM {ST} WHERE token(pk) > ? AND v = ? ALLOW FILTERING", ["null", "null"],
     "Unsupported null value for column v"),
    (SET2, f"SELECT * FROM {ST} WHERE pk = ? AND ck > ? AND st > ? ALLOW FILTERING", ["'both'", "null", "null"],
     "Unsupported null value for column st"),
    (SET1, f"SELECT pk FROM {SC} WHERE c_timeuuid > minTimeuuid(?) ALLOW FILTERING", [OUT_OF_RANGE],
     "Return of function system.mintimeuuid : (timestamp) -> timeuuid (1bcbc0009ddcf9128080808080808080) is not a "
     "valid value for its declared return type timeuuid"),
    (SET1, f"SELECT pk FROM {SC} WHERE pk = ? AND c_timeuuid IN (?, maxTimeuuid(?)) ALLOW FILTERING",
     ["1", "null", "'9665-01-09 09:02:38.733Z'"],
     "Return of function system.maxtimeuuid : (timestamp) -> timeuuid (e4b44adf39ec33657f7f7f7f7f7f7f7f) is not a "
     "valid value for its declared return type timeuuid"),
    (SET1, f"SELECT MIN(minTimeuuid(?)) FROM {SC} WHERE pk IN (?, ?)", [OUT_OF_RANGE, "1", "2"],
     "Invalid UUID version 15 for timeuuid"),
    (SET1, f"SELECT pk, MAX(maxTimeuuid(?)) FROM {SC} WHERE pk IN (?, ?)", ["'9665-01-09 09:02:38.733Z'", "1", "2"],
     "Invalid UUID version 3 for timeuuid"),
]


@pytest.mark.parametrize("data, markers, values, message", VALUE_REFUSALS)
def test_values_refused_only_when_the_statement_runs_with_them(data, markers, values, message):
    with halvex.open(str(data / "data"), schema=str(data / "schema.cql")) as db:
        assert db.prepare(markers).parameter_count == len(values)
        assert refusal_of(db.execute, with_values(markers, values)) == (
            halvex.QueryError, "Query execution error: " + message)


# One value of an out-of-range timeuuid is answered: nothing is compared.
def test_one_timeuuid_out_of_its_range_is_answered():
    with halvex.open(str(SET1 / "data"), schema=str(SET1 / "schema.cql")) as db:
        rows = db.execute(f"SELECT MIN(minTimeuuid({OUT_OF_RANGE})) FROM {SC} WHERE pk = 1").rows
    assert [str(v) for v in rows[0].to_dict().values()] == ["1bcbc000-9ddc-f912-8080-808080808080"]


@pytest.mark.parametrize("text", ["", "   "])
def test_prepare_of_nothing(db, text):
    with pytest.raises(halvex.QueryError) as exc:
        db.prepare(text)
    assert str(exc.value) == "Query execution error: Empty query"


# Statements execute() refuses, whatever rows the table holds: prepare() and execute_streaming() refuse them too,
# with the same exception and message. (text, exception, message)
REFUSED_EVERYWHERE = [
    ("USE set2_collections", halvex.QueryError,
     "Unsupported query: USE is not supported: this engine keeps no current keyspace; name tables as keyspace.table"),
    ("DESCRIBE set2_collections.statics", halvex.QueryError,
     "Unsupported query: DESCRIBE is not supported: this engine prints no schema; tables are described by the "
     "schema files or the SSTables it opened"),
    ("DROP TABLE set2_collections.statics", halvex.QueryError,
     "Unsupported query: DROP TABLE is not supported: this engine never changes a schema; its tables are those of "
     "its schema files and SSTables"),
    ("CREATE TABLE ks.t (a int PRIMARY KEY)", halvex.QueryError,
     "Unsupported query: CREATE TABLE is not supported: this engine never changes a schema; its tables are those "
     "of its schema files and SSTables"),
    ("SELECT *", halvex.QueryError, "Query execution error: SELECT * requires a FROM clause"),
    ("SELECT now()", halvex.QueryError, "Query execution error: Expression type not supported in constant queries"),
    ("SELECT ?", halvex.QueryError, "Query execution error: Expression type not supported in constant queries"),
    ("SELECT nosuch FROM set2_collections.statics WHERE pk = ?", halvex.QueryError,
     "Query execution error: Undefined column name nosuch in table set2_collections.statics"),
    ("SELECT pk FROM set2_collections.statics WHERE nosuch = ?", halvex.QueryError,
     "Query execution error: Undefined column name nosuch in table set2_collections.statics"),
    ("SELECT pk FROM set2_collections.statics WHERE pk = ? ORDER BY nosuch", halvex.QueryError,
     "Query execution error: Undefined column name nosuch in table set2_collections.statics"),
    ("INSERT INTO set2_collections.statics (pk, ck) VALUES ('a', 1)", RuntimeError, READ_ONLY),
    (" -- nothing", halvex.QueryError, "Query execution error: Empty query"),
    ("GRANT ALL TO nobody", halvex.QueryError, "Query execution error: Unsupported query type: GRANT"),
]


@pytest.mark.parametrize("text, error, message", REFUSED_EVERYWHERE)
def test_prepare_and_streams_refuse_what_execute_refuses(db, text, error, message):
    for entry in (db.execute, db.prepare, db.execute_streaming):
        with pytest.raises(error) as exc:
            entry(text)
        assert (type(exc.value), str(exc.value)) == (error, message), entry.__name__


# Select items this system does not compute (Cassandra's functions it lacks, text joined to text, a date moved by a
# duration), and those terms in a WHERE clause, are refused when the statement is read, whatever the table holds:
# with no row to reach them as with rows, by execute(), prepare(), execute_streaming() and export_parquet() alike,
# with one message. So are an element or slice Cassandra refuses to select. (data set, text, message)
NOT_COMPUTED = [
    (SET1, f"SELECT pk, blobAsDouble(c_blob) FROM {SC} WHERE pk = 99999", "Function blobasdouble is not supported"),
    (SET1, f"SELECT pk, Similarity_Cosine(c_int, c_int) FROM {SC} WHERE pk = 1",
     "Function similarity_cosine is not supported"),
    (SET1, f"SELECT pk, MAX(abs(c_int)) FROM {SC} WHERE pk = 99999", "Function abs is not supported"),
    (SET1, f"SELECT toJson(CAST(now() AS text)) FROM {SC}", "Function now is not supported"),
    (SET1, f"SELECT pk, c_text + 'a' FROM {SC} WHERE pk = 99999", "Text concatenation is not supported: c_text + 'a'"),
    (SET1, f"SELECT pk, intAsBlob(c_int), textAsBlob(c_ascii + c_text) FROM {SC} WHERE pk = 1",
     "Text concatenation is not supported: c_ascii + c_text"),
    (SET1, f"SELECT pk, c_timestamp + c_duration FROM {SC} WHERE pk = 1",
     "Date and timestamp arithmetic with durations is not supported: c_timestamp + c_duration"),
    (SET1, f"SELECT pk, c_date - c_duration FROM {SC} WHERE pk = 99999",
     "Date and timestamp arithmetic with durations is not supported: c_date - c_duration"),
    (SET1, f"SELECT pk FROM {SC} WHERE pk = 99999 AND c_double = blobAsDouble(0x3ff0000000000000) ALLOW FILTERING",
     "Function blobasdouble is not supported"),
    (SET1, f"SELECT pk FROM {SC} WHERE c_text IN ('a', textAsBlob(blobAsText(now()))) ALLOW FILTERING",
     "Function now is not supported"),
    (SET1, f"SELECT pk FROM {SC} WHERE pk = 99999 AND c_text = 'a' + 'b' ALLOW FILTERING",
     "Text concatenation is not supported: 'a' + 'b'"),
    (SET2, f"SELECT pk, l[0..1] FROM {CO} WHERE pk = 99999",
     "Slice selection is only allowed on sets and maps, but l is a list"),
    (SET2, f"SELECT MAX(t[0]) FROM {CO}",
     "Cannot infer type of argument t[0] in call to function system.max(any): use type casts to disambiguate"),
]


@pytest.mark.parametrize("data, text, message", NOT_COMPUTED)
def test_items_not_computed_are_refused_whatever_the_table_holds(tmp_path, data, text, message):
    with halvex.open(str(data / "data"), schema=str(data / "schema.cql")) as db:
        for name, entry in (("execute", db.execute), ("prepare", db.prepare),
                            ("execute_streaming", db.execute_streaming),
                            ("export_parquet", lambda t: db.export_parquet(t, str(tmp_path / "out.parquet")))):
            assert refusal_of(entry, text) == (halvex.QueryError, "Query execution error: " + message), name
    assert not (tmp_path / "out.parquet").exists()


# ---------------------------------------------------------------- statistics

STORAGE_KEYS = ["sstable_count", "total_size", "total_entries", "total_tables", "average_size", "failed_sstables"]
MEMORY_KEYS = ["block_cache_hits", "block_cache_misses", "row_cache_hits", "row_cache_misses", "total_memory_used",
               "buffer_allocations", "buffer_deallocations"]
QUERY_KEYS = ["total_queries", "error_queries", "avg_execution_time_us", "cache_hit_ratio", "rows_affected"]


def test_statistics(db):
    stats = db.stats()
    assert repr(stats) == "DatabaseStats(...)"
    assert list(stats.storage_stats) == STORAGE_KEYS
    assert list(stats.memory_stats) == MEMORY_KEYS
    assert list(stats.query_stats) == QUERY_KEYS
    storage = stats.storage_stats
    assert storage["sstable_count"] == storage["total_tables"] > 0
    assert storage["average_size"] == storage["total_size"] // storage["sstable_count"]
    assert type(stats.query_stats["cache_hit_ratio"]) is float
    d = stats.to_dict()
    assert list(d) == ["storage_stats", "memory_stats", "query_stats"]
    assert d["storage_stats"] is stats.storage_stats
    assert stats.storage_stats is stats.storage_stats
    again = db.stats()
    assert again.query_stats["total_queries"] == stats.query_stats["total_queries"]
    db.execute(STATICS)
    after = db.stats()
    assert after.query_stats["total_queries"] == stats.query_stats["total_queries"] + 1
    assert after.storage_stats == stats.storage_stats


@pytest.mark.parametrize("schema", [SCHEMA, None])
def test_the_copies_cassandra_keeps_in_a_table_directory_are_not_read(tmp_path, schema):
    # Incremental backups (hard links to each generation) and a snapshot of
    # every table, inside its own directory.
    data = tmp_path / "data"
    shutil.copytree(DATA, data)
    for table_dir in (data / "set2_collections").iterdir():
        for copies in (table_dir / "backups", table_dir / "snapshots" / "before-upgrade"):
            copies.mkdir(parents=True)
            for f in table_dir.glob("*-*.*"):
                (copies / f.name).hardlink_to(f)
    with halvex.open(DATA, schema=SCHEMA) as pristine, halvex.open(data, schema=schema) as db:
        assert db.stats().storage_stats == pristine.stats().storage_stats
        assert len(db.execute(STATICS).rows) == len(pristine.execute(STATICS).rows) > 0
        assert db.refresh().readers_added == 0
        table = next((data / "set2_collections").glob("statics-*")).name
        with pytest.raises(halvex.QueryError, match=f"table {table}.backups does not exist"):
            db.execute(f'SELECT * FROM "{table}".backups')


def test_copies_read_as_tables_of_their_own_are_told_at_open_and_refresh(tmp_path):
    # A snapshot and the backups of one Cassandra-written table, inside its
    # directory: from the node's data directory they are not read; from a
    # path at or below the table directory they are read, as tables named
    # after their own directories, never as the table they copy. The open
    # says so, with the name to query them by (quoted where CQL needs it),
    # and names the directory to open; a refresh that finds nothing new says
    # nothing; what is read stays.
    data = tmp_path.resolve() / "data"
    source = next(Path(DATA, "set2_collections").glob("statics-*"))
    table_dir = data / "set2_collections" / source.name
    snapshot = table_dir / "snapshots" / "dropped-1760000000000-statics"
    backups = table_dir / "backups"
    for d in (table_dir, snapshot, backups):
        d.mkdir(parents=True)
        for f in source.iterdir():
            (d / f.name).hardlink_to(f)
    with halvex.open(DATA, schema=SCHEMA) as pristine:
        rows = len(pristine.execute(STATICS).rows)
    tail = (f", not as set2_collections.statics: open {data} to read set2_collections.statics as the node has it, or a "
            "directory that holds these files in set2_collections/statics/ to read them as set2_collections.statics")
    told_snapshot = f"{snapshot}: a snapshot of table set2_collections.statics, read here as table "
    told_backups = f"{backups}: the incremental backups of table set2_collections.statics, read here as table "
    cases = [
        (data, set(), rows),
        (data / "set2_collections", {told_backups + f'"{table_dir.name}".backups' + tail,
                                     told_snapshot + 'snapshots."dropped-1760000000000-statics"' + tail}, rows),
        (table_dir, {told_backups + f'"{table_dir.name}".backups' + tail,
                     told_snapshot + 'snapshots."dropped-1760000000000-statics"' + tail}, rows),
        (snapshot, {told_snapshot + '"dropped-1760000000000-statics"' + tail}, 0),
        (backups, {told_backups + "backups" + tail}, 0),
    ]
    for path, told, statics_rows in cases:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            db = halvex.open(path, schema=SCHEMA)
        assert {str(w.message) for w in caught} == told, path
        assert all(w.category is RuntimeWarning for w in caught)
        assert len(db.execute(STATICS).rows) == statics_rows
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            assert db.refresh().readers_added == 0
        db.close()
    # Each reads whole, under the name its warning gives.
    for path, name in [(snapshot, '"dropped-1760000000000-statics"'), (table_dir, f'"{table_dir.name}".backups'),
                       (table_dir, 'snapshots."dropped-1760000000000-statics"'), (backups, "backups")]:
        with pytest.warns(RuntimeWarning):
            with halvex.open(path) as db:
                assert len(db.execute(f"SELECT * FROM {name}").rows) == rows, name


def test_two_tables_copies_are_never_read_as_one_table(tmp_path):
    # `nodetool snapshot -t tag1 ex` gives every table of the keyspace a
    # snapshots/tag1/; opened from the keyspace directory, both would be
    # table snapshots.tag1 (partition keys of one type, other columns).
    sets = ROOT / "tests" / "data" / "cassandra-generated" / "oa"
    sources = [next((sets / "set1_types" / "data" / "set1_types").glob("scalars-*")),
               next((sets / "set6_compaction" / "data" / "set6_compaction").glob("c_lz4-*"))]
    keyspace = tmp_path.resolve() / "ex"
    tags = []
    for source in sources:
        tag = keyspace / source.name / "snapshots" / "tag1"
        tag.mkdir(parents=True)
        for f in source.iterdir():
            shutil.copy(f, tag / f.name)
        tags.append(tag)
    scalars, c_lz4 = tags
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        db = halvex.open(keyspace)
    assert [str(w.message) for w in caught] == [
        f"The snapshots tagged tag1 of tables ex.c_lz4 and ex.scalars are not read here: the files of {c_lz4} and "
        f"{scalars} would be one table snapshots.tag1, and the files of two directories are never read as one table; "
        f"open one of these copies alone to read its files as table tag1, or {tmp_path.resolve()} to read those "
        "tables as the node has them"]
    refusal = (f"Schema error: Table snapshots.tag1 is not read: its generations lie in 2 directories, {c_lz4} and "
               f"{scalars}, and the files of two directories are never read as one table; open each directory alone "
               "to read its files as a table")
    for door in (db.execute, lambda q: list(db.execute_streaming(q))):
        with pytest.raises(halvex.SchemaError) as refused:
            door("SELECT * FROM snapshots.tag1 WHERE pk = 1")
        assert str(refused.value) == refusal
    db.close()
    # Each alone reads as its table, under the name its warning gives.
    for tag, source in zip(tags, sources):
        with pytest.warns(RuntimeWarning):
            with halvex.open(tag) as alone, halvex.open(source.parent.parent) as pristine:
                table = f"{source.parent.name}.{source.name.rsplit('-', 1)[0]}"
                assert len(alone.execute("SELECT * FROM tag1").rows) == len(pristine.execute(f"SELECT * FROM {table}").rows)


def keyspace_with_copies(where, tables):
    """A keyspace directory `ex` of the first `tables` tables of a Cassandra-written set, each with the copies a node
    keeps: snapshots tagged tag1 and tag2, and incremental backups."""
    sources = sorted((ROOT / "tests" / "data" / "cassandra-generated" / "oa" / "set6_compaction" / "data" /
                      "set6_compaction").iterdir())[:tables]
    keyspace = where.resolve() / "ex"
    for source in sources:
        table_dir = keyspace / source.name
        shutil.copytree(source, table_dir)
        for copies in (table_dir / "snapshots" / "tag1", table_dir / "snapshots" / "tag2", table_dir / "backups"):
            copies.mkdir(parents=True)
            for f in source.iterdir():
                (copies / f.name).hardlink_to(table_dir / f.name)
    return keyspace


def said(call):
    """The result of `call` and the texts of the RuntimeWarnings it gave."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    assert all(w.category is RuntimeWarning for w in caught)
    return result, [str(w.message) for w in caught]


def test_copies_of_a_keyspace_are_told_once_for_each_tag_and_refresh_tells_only_what_is_new(tmp_path):
    # Opened from the keyspace directory, each tag's snapshots are one table
    # of files of several directories (not read), the backups each a table
    # of its own: one warning for each tag and one for the backups, each
    # naming every table and directory once.
    texts = {}
    for tables in (3, 6):
        keyspace = keyspace_with_copies(tmp_path / str(tables), tables)
        db, told = said(lambda: halvex.open(keyspace))
        table_dirs = sorted(keyspace.iterdir())
        assert len(told) == 3, told
        for tag in ("tag1", "tag2"):
            (warning,) = [w for w in told if w.startswith(f"The snapshots tagged {tag} ")]
            for table_dir in table_dirs:
                assert warning.count(str(table_dir / "snapshots" / tag)) == 1, warning
            assert f"open one of these copies alone to read its files as table {tag}, or {keyspace.parent} " in warning
        (backups,) = [w for w in told if w.startswith("The incremental backups ")]
        for table_dir in table_dirs:
            assert backups.count(f'{table_dir / "backups"} as "{table_dir.name}".backups') == 1, backups
        texts[tables] = "".join(told)
        # Nothing changed: nothing to tell.
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            db.refresh()
        db.close()
    assert len(texts[6]) <= 2 * len(texts[3]), (len(texts[3]), len(texts[6]))

    # A refresh tells what is new since the open or the last refresh, once;
    # what went and came back is told again. The copy gone is a table gone.
    keyspace = tmp_path.resolve() / "6" / "ex"
    first = sorted(keyspace.iterdir())[0]
    tag3 = first / "snapshots" / "tag3"
    new = (f"{tag3}: a snapshot of table ex.{first.name.rsplit('-', 1)[0]}, read here as table snapshots.tag3")
    gone = (f"1 table is no longer read: its directory is gone from data directory {keyspace} (removed, renamed "
            "away, or no longer a directory): snapshots.tag3")
    db, told = said(lambda: halvex.open(keyspace))
    with db:
        for step in ("new", "unchanged", "gone", "back"):
            if step == "new":
                shutil.copytree(first / "snapshots" / "tag1", tag3)
            if step == "gone":
                shutil.move(tag3, tmp_path / "tag3")
            if step == "back":
                shutil.move(tmp_path / "tag3", tag3)
            report, told = said(db.refresh)
            expected = {"new": [new], "back": [new], "gone": [gone]}.get(step, [])
            assert [w[:len(new)] for w in told] == [w[:len(new)] for w in expected], step
            if step == "gone":
                assert told == [gone]
        # A warning a warnings filter made an exception of reached the
        # caller; those after it are told by the next refresh.
        for tag in ("tag4", "tag5"):
            shutil.copytree(first / "snapshots" / "tag1", first / "snapshots" / tag)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(RuntimeWarning, match=f"^{first / 'snapshots'}/tag(4|5): ") as raised:
                db.refresh()
        report, told = said(db.refresh)
        assert len(told) == 1 and told[0].split(":")[0] != str(raised.value).split(":")[0], told
        assert said(db.refresh)[1] == []


def test_a_schema_file_of_another_extension_is_told_not_passed_over(tmp_path):
    # Read by its extension, schema.txt defines nothing: the tables are read
    # with the names their files give, and the open says why.
    text = tmp_path / "schema.txt"
    shutil.copy(SCHEMA, text)
    with pytest.warns(RuntimeWarning) as caught:
        db = halvex.open(DATA, schema=str(text))
    assert [str(w.message) for w in caught] == [f"Skipping file with unsupported extension: txt ({text})"]
    with pytest.raises(halvex.QueryError, match="Undefined column name pk"):
        db.execute("SELECT pk FROM set2_collections.statics")
    db.close()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match="^Skipping file with unsupported extension: txt "):
            halvex.open(DATA, schema=str(text))
        # Beside the schema files of a directory, other files are passed over.
        schemas = tmp_path / "schemas"
        schemas.mkdir()
        shutil.copy(SCHEMA, schemas / "schema.cql")
        shutil.copy(SCHEMA, schemas / "notes.txt")
        with halvex.open(DATA, schema=str(schemas)) as db:
            assert db.execute("SELECT pk FROM set2_collections.statics LIMIT 1").rows


VIEW = """CREATE MATERIALIZED VIEW IF NOT EXISTS set2_collections.by_v AS
    SELECT v, pk, ck
    FROM set2_collections.statics
    WHERE v IS NOT NULL AND pk IS NOT NULL AND ck IS NOT NULL
    PRIMARY KEY (v, pk, ck)
 WITH ID = 5b1e7a60-0d4e-11f1-8000-000000000000
    AND CLUSTERING ORDER BY (pk ASC, ck ASC)
    AND gc_grace_seconds = 864000;
"""


def test_a_views_schema_file_and_a_truncated_tables_directory_read_as_the_readme_says(tmp_path):
    # A view's snapshot schema.cql, as Cassandra writes it: alone it defines
    # nothing; after CREATE TYPE statements the view, its base table not
    # given, is read as one whose definition is not given, and the open says
    # so.
    view = tmp_path / "view.cql"
    view.write_text(VIEW)
    with pytest.raises(halvex.SchemaError, match="No valid CREATE TABLE or CREATE TYPE statements found"):
        halvex.open(DATA, schema=str(view))
    view.write_text("CREATE TYPE IF NOT EXISTS set2_collections.point (x double, y double);\n" + VIEW)
    with pytest.warns(RuntimeWarning, match=r"^Reading the materialized view set2_collections\.by_v \(statement 2\) "
                                            r"as a view whose definition is not given: its base table "
                                            r"set2_collections\.statics is not defined by the schema given"):
        db = halvex.open(DATA, schema=str(view))
    with db:
        with pytest.raises(halvex.QueryError, match="table set2_collections.by_v does not exist"):
            db.execute("SELECT * FROM set2_collections.by_v")
        with pytest.raises(halvex.QueryError, match="Undefined column name pk"):
            db.execute("SELECT pk FROM set2_collections.statics")
    # A truncated (or dropped) table: its generations only in the snapshot
    # Cassandra took first, which is not read.
    source = next(Path(DATA, "set2_collections").glob("statics-*"))
    snapshot = tmp_path / "data" / "set2_collections" / source.name / "snapshots" / "truncated-1760000000000-statics"
    snapshot.mkdir(parents=True)
    for f in source.iterdir():
        (snapshot / f.name).hardlink_to(f)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with halvex.open(tmp_path / "data") as db:
            with pytest.raises(halvex.QueryError, match="table set2_collections.statics does not exist$"):
                db.execute(STATICS)
        with halvex.open(tmp_path / "data", schema=SCHEMA) as db:
            assert db.execute(STATICS).rows == []


def test_a_system_keyspace_is_not_read_and_its_tables_say_so(tmp_path):
    # A node's data directory holds Cassandra's own keyspaces beside the
    # users'; a copy of a real generation stands for system.local's.
    data = tmp_path / "data"
    shutil.copytree(DATA, data)
    statics = next((data / "set2_collections").glob("statics-*"))
    for keyspace in ("system", "system_schema"):
        local = data / keyspace / "local-7ad54392bcdd35a684174e047860b377"
        local.mkdir(parents=True)
        for f in statics.iterdir():
            shutil.copy(f, local / f.name)
    with halvex.open(DATA, schema=SCHEMA) as pristine, halvex.open(data, schema=SCHEMA) as db:
        assert db.stats().storage_stats == pristine.stats().storage_stats
        for keyspace in ("system", "system_schema"):
            with pytest.raises(halvex.QueryError) as exc:
                db.execute(f"SELECT * FROM {keyspace}.local")
            assert str(exc.value).endswith(
                f'table {keyspace}.local does not exist: keyspaces whose names begin with "system" are not read')
        with pytest.raises(halvex.QueryError) as exc:
            db.execute("SELECT * FROM set2_collections.local")
        assert str(exc.value).endswith("table set2_collections.local does not exist")


@pytest.mark.parametrize("enabled", [True, False])
def test_statistics_count_block_cache_lookups_unless_the_cache_is_off(enabled):
    config = halvex.memory_optimized()
    config["memory"]["block_cache"]["enabled"] = enabled
    point_read = "SELECT * FROM set2_collections.statics WHERE pk = 'both'"
    with halvex.open(DATA, schema=SCHEMA, config=config) as db:
        answers = [[row.to_dict() for row in db.execute(point_read)] for _ in range(5)]
        memory = db.stats().memory_stats
    assert all(rows == answers[0] for rows in answers) and answers[0]
    if enabled:
        # The first read fills the cache, the ones after it are answered from it.
        assert memory["block_cache_misses"] >= 1
        assert memory["block_cache_hits"] >= 4
    else:
        assert memory["block_cache_hits"] == memory["block_cache_misses"] == 0


def test_statistics_of_an_empty_directory(tmp_path):
    with halvex.open(str(tmp_path)) as db:
        storage = db.stats().storage_stats
    assert storage == {k: 0 for k in STORAGE_KEYS}


# ---------------------------------------------------------------- refresh


def test_refresh_picks_up_new_and_removed_generations(tmp_path):
    source = SET2 / "data" / "set2_collections"
    table = next(source.glob("statics-*"))
    data = tmp_path / "data"
    target = data / "set2_collections" / table.name
    target.mkdir(parents=True)
    with halvex.open(str(data), schema=SCHEMA) as db:
        report = db.refresh()
        assert repr(report) == "RefreshReport(tables_scanned=0, readers_added=0, readers_removed=0)"
        # A table its schema declares is an empty table until a generation comes.
        assert len(db.execute(STATICS)) == 0
        assert list(db.execute("SELECT COUNT(*) FROM set2_collections.statics").rows[0].values()) == [0]
        for f in table.iterdir():
            shutil.copy(f, target / f.name)
        report = db.refresh()
        assert (report.tables_scanned, report.readers_added, report.readers_removed) == (1, 1, 0)
        assert report.to_dict() == {"tables_scanned": 1, "readers_added": 1, "readers_removed": 0}
        assert list(report.to_dict()) == ["tables_scanned", "readers_added", "readers_removed"]
        assert len(db.execute(STATICS)) > 0
        assert db.refresh().to_dict() == {"tables_scanned": 1, "readers_added": 0, "readers_removed": 0}
        for f in target.iterdir():
            f.unlink()
        report = db.refresh()
        assert (report.tables_scanned, report.readers_added, report.readers_removed) == (0, 0, 1)
        assert len(db.execute(STATICS)) == 0
        with pytest.raises(halvex.QueryError, match="does not exist"):
            db.execute("SELECT * FROM set2_collections.undeclared")


# What stands at the path while the directory is away, and the OSError open() raises for the same cause.
UNLISTABLE_PATHS = {
    "nothing": (lambda path: None, FileNotFoundError),
    "a link to nothing": (lambda path: path.symlink_to(path.parent / "unmounted"), FileNotFoundError),
    "a file": (lambda path: path.write_text("x"), NotADirectoryError),
}


@pytest.mark.parametrize("schema", [None, str(SET1 / "schema.cql")], ids=["discovered", "schema"])
@pytest.mark.parametrize("case", UNLISTABLE_PATHS)
def test_a_refresh_that_cannot_list_the_path_raises_and_keeps_every_table(tmp_path, case, schema):
    put, error = UNLISTABLE_PATHS[case]
    path = tmp_path / "data"
    away = tmp_path / "away"
    shutil.copytree(SET1 / "data", path)
    count = "SELECT COUNT(*) FROM set1_types.scalars"
    with halvex.open(str(path), schema=schema) as db:
        assert list(db.execute(count).rows[0].values()) == [38]
        before = db.stats().storage_stats
        path.rename(away)
        put(path)
        with pytest.raises(error) as refused:
            db.refresh()
        named = f"{path} (a symbolic link to {tmp_path / 'unmounted'})" if path.is_symlink() else str(path)
        assert f"Failed to read data directory {named}: " in str(refused.value), str(refused.value)
        # open() raises the same exception for the same cause, read-only or writable.
        for kwargs in ({}, {"schema": str(SET1 / "schema.cql")},
                       {"schema": str(SET1 / "schema.cql"), "writable": True, "write_dir": str(tmp_path / "w")}):
            with pytest.raises(error) as opened:
                halvex.open(str(path), **kwargs)
            assert str(path) in str(opened.value), str(opened.value)
        # Every table and generation is kept as it was, and still answers.
        assert db.stats().storage_stats == before
        assert list(db.execute(count).rows[0].values()) == [38]
        if path.is_symlink() or path.is_file():
            path.unlink()
        away.rename(path)
        # Back: the same files, so nothing to change, and nothing to warn of.
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            assert repr(db.refresh()) == "RefreshReport(tables_scanned=7, readers_added=0, readers_removed=0)"
        assert db.stats().storage_stats == before
        assert list(db.execute(count).rows[0].values()) == [38]


SET1_TABLES = ("set1_types.clustering_asc, set1_types.clustering_desc, set1_types.clustering_mixed, "
               "set1_types.composite_key, set1_types.counters and 2 more")


def test_a_refresh_that_removes_tables_with_their_directories_names_them(tmp_path):
    path = tmp_path / "data"
    shutil.copytree(SET1 / "data", path)
    schema = str(SET1 / "schema.cql")
    count = "SELECT COUNT(*) FROM set1_types.scalars"
    with halvex.open(str(path), schema=schema) as db:
        # A table whose directory stays but holds no generation (truncated):
        # its generations go without a word.
        scalars = next((path / "set1_types").glob("scalars-*"))
        parked = tmp_path / "parked"
        scalars.rename(parked)
        scalars.mkdir()
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            assert db.refresh().to_dict() == {"tables_scanned": 6, "readers_added": 0, "readers_removed": 1}
        scalars.rmdir()
        parked.rename(scalars)
        assert db.refresh().to_dict() == {"tables_scanned": 7, "readers_added": 1, "readers_removed": 0}
        # An empty directory in the data directory's place: the mount point of
        # a disk no longer mounted. Every table is removed, and said to be.
        path.rename(tmp_path / "disk")
        path.mkdir()
        with pytest.warns(RuntimeWarning) as told:
            report = db.refresh()
        assert report.to_dict() == {"tables_scanned": 0, "readers_added": 0, "readers_removed": 8}
        assert [str(w.message) for w in told] == [
            f"7 tables are no longer read: their directories are gone from data directory {path} (removed, renamed "
            f"away, or no longer directories): {SET1_TABLES}",
            f"Data directory {path} holds no keyspace directory, yet the schema declares 7 tables ({SET1_TABLES}): "
            "each reads as empty (is the disk that holds them mounted there?)",
        ]
        assert list(db.execute(count).rows[0].values()) == [0]
        # A fresh open over it says so too.
        with pytest.warns(RuntimeWarning, match=re.escape(f"Data directory {path} holds no keyspace directory")):
            halvex.open(str(path), schema=schema).close()
        path.rmdir()
        (tmp_path / "disk").rename(path)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            assert db.refresh().to_dict() == {"tables_scanned": 7, "readers_added": 8, "readers_removed": 0}
        assert list(db.execute(count).rows[0].values()) == [38]


def test_a_refresh_that_may_not_list_the_path_raises_permission_error_and_keeps_every_table(tmp_path):
    path = tmp_path / "data"
    shutil.copytree(SET1 / "data", path)
    with halvex.open(str(path)) as db:
        before = db.stats().storage_stats
        path.chmod(0)
        try:
            try:
                os.listdir(path)
            except PermissionError:
                pass
            else:
                pytest.skip("this process lists a directory whatever its mode (root)")
            with pytest.raises(PermissionError, match=re.escape(f"Failed to read data directory {path}: ")):
                db.refresh()
            with pytest.raises(PermissionError, match=re.escape(str(path))):
                halvex.open(str(path))
            assert db.stats().storage_stats == before
        finally:
            path.chmod(0o755)
        assert db.refresh().to_dict() == {"tables_scanned": 7, "readers_added": 0, "readers_removed": 0}


# ---------------------------------------------------------------- the runtime

RUNTIME_SCRIPT = r'''
import os, sys, glob, time
import halvex
data, schema = sys.argv[1], sys.argv[2]
os.environ["HALVEX_WORKER_THREADS"] = "0"
try:
    halvex.open(data, schema=schema)
except Exception as exc:
    print("caught as Exception:", exc)
except BaseException as exc:
    print("fault:", type(exc).__name__, "|", exc)
os.environ["HALVEX_WORKER_THREADS"] = "2"
db = halvex.open(data, schema=schema)
it = db.execute_streaming("SELECT * FROM set2_collections.statics", config=halvex.StreamingConfig(buffer_size=1))
next(it)
def workers():
    return [open(p).read().strip() for p in glob.glob(f"/proc/{os.getpid()}/task/*/comm")].count("halvex-py-worke")
# Each worker names itself once it runs, which on a loaded machine can come
# after the first row is served.
deadline = time.monotonic() + 10
while workers() < 2 and time.monotonic() < deadline:
    time.sleep(0.01)
print("workers:", workers() >= 2)
print("rows:", 1 + sum(1 for _ in it) == len(db.execute("SELECT * FROM set2_collections.statics")))
'''


def test_runtime_worker_count_is_read_when_the_runtime_is_built(tmp_path):
    import subprocess
    import sys

    script = tmp_path / "runtime_check.py"
    script.write_text(RUNTIME_SCRIPT)
    env = dict(__import__("os").environ)
    env.pop("HALVEX_WORKER_THREADS", None)
    out = subprocess.run([sys.executable, str(script), DATA, SCHEMA], capture_output=True, text=True, env=env,
                         timeout=120)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    # An unusable worker count is a fault, not an Exception; the next call,
    # with the setting corrected, builds the runtime.
    assert lines[0].startswith("fault: InternalFault | "), lines
    assert lines[1:] == ["workers: True", "rows: True"], lines


PINNED_SCRIPT = r'''
import glob, os, sys, time
import halvex
def workers():
    return [open(p).read().strip() for p in glob.glob(f"/proc/{os.getpid()}/task/*/comm")].count("halvex-py-worke")
db = halvex.open(sys.argv[1], schema=sys.argv[2])
deadline = time.monotonic() + 10
while workers() == 0 and time.monotonic() < deadline:
    time.sleep(0.01)
time.sleep(0.2)  # every worker has named itself by now
print("workers:", workers())
query = halvex.memory_optimized()["query"]
print("defaults:", halvex.performance_optimized()["storage"]["io_threads"], query["parallel"]["max_threads"],
      query["query_parallelism"])
'''


def test_a_process_pinned_to_one_core_sizes_its_threads_for_one(tmp_path):
    import os
    import subprocess
    import sys

    script = tmp_path / "pinned_check.py"
    script.write_text(PINNED_SCRIPT)
    env = dict(os.environ)
    env.pop("HALVEX_WORKER_THREADS", None)
    one_core = {min(os.sched_getaffinity(0))}
    out = subprocess.run([sys.executable, str(script), DATA, SCHEMA], capture_output=True, text=True, env=env,
                         timeout=120, preexec_fn=lambda: os.sched_setaffinity(0, one_core))
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["workers: 1", "defaults: 1 1 1"], out.stdout


def test_select_items_of_one_name_are_each_kept(db):
    # pk AS v and v share a name: both come back, in order, each its own value.
    result = db.execute("SELECT pk AS v, v, v FROM set2_collections.statics WHERE pk = 'both' AND ck = 1")
    assert [c.name for c in result.columns] == ["v", "v", "v"]
    row = result.rows[0]
    assert [name for name, _ in row.items()] == ["v", "v", "v"]
    values = [value for _, value in row.items()]
    assert values[0] == "both" and values[1] == values[2] != "both"


def test_items_of_one_name_beside_aggregates_keep_their_own_values():
    # Named alike by the statement, over aggregates and beside them: every
    # column holds its own item's value, in values(), items() and a stream.
    root = ROOT / "tests" / "data" / "cassandra-generated" / "oa" / "set1_types"
    with halvex.open(str(root / "data"), schema=str(root / "schema.cql")) as types:
        query = ("SELECT MIN(c_int) AS x, MAX(c_bigint) AS x, pk, c_int AS pk, c_text AS pk, COUNT(*) "
                 "FROM set1_types.scalars WHERE pk = 114")
        expected = [2030123079, -1077006930822866821, 114, 2030123079, "", 1]
        result = types.execute(query)
        assert [c.name for c in result.columns] == ["x", "x", "pk", "pk", "pk", "Count(*)"]
        row = result.rows[0]
        assert row.values() == expected
        assert row.items() == list(zip(row.keys(), expected))
        assert [row.values() for row in types.execute_streaming(query)] == [expected]
        # A null among them stays in its own column.
        nulls = types.execute("SELECT c_int AS v, pk AS v, COUNT(*) FROM set1_types.scalars WHERE pk = 2")
        assert nulls.rows[0].values() == [None, 2, 1]

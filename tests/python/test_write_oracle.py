"""Cassandra as the oracle of the writable database: the statement corpus
Cassandra applied (tests/data/cassandra-generated/statements, written by the
fixture tool's apply command) goes through `execute` of writable handles,
with `flush_run()` where the corpus flushes, and gives the generations
Cassandra made (same tables, same numbers) holding, merged, the live rows
Cassandra's SELECT returned. A statement Cassandra refused is refused here;
one it applied is applied, but for the intended differences below.

Cassandra applied the corpus at one clock and selected at a later one; the
writes here run on the wall clock, so the generations are read with the
same distance between the writes and the read: a TTL runs out here exactly
where it had run out for Cassandra. The writable handle's own `SELECT *`
after `refresh()` reads the same generations at the wall clock. The
field-by-field comparison of each generation with Cassandra's dump of its
own runs in the C++ apply test, over the same conversion and writer."""

import datetime
import ipaddress
import json
import math
import re
import time
import uuid
from pathlib import Path

import pytest

import halvex
from halvex import _halvex_testing

ROOT = Path(__file__).resolve().parents[2]
CORPUS = ROOT / "tests" / "data" / "cassandra-generated" / "statements"
KEYSPACE = "stmts"
# The table whose data is not compared: it holds the intended differences.
UNCOMPARED = "diffs"

# Statements Cassandra applies that are refused here on purpose (the same
# list as the C++ apply test), by a text they contain.
INTENDED_REFUSALS = {
    "SET l = l + [1], l = l + [2]": "two appends to one column go together in Cassandra; appending is not built here",
    "SET m['a'] = 1, m['b'] = 2": "two element settings of one column go together in Cassandra; element writes are not "
                                  "built here",
    "SET l = l + [1]": "appending to a list reads what it holds; the local engine writes whole values only",
    "SET l += [1]": "the same append in its short form",
    "SET m['a'] = 1": "element assignments are not in the local engine's grammar",
    "DELETE m['a']": "element deletions are not in the local engine's grammar",
    "'2024-01-01'": "strings convert only to text, ascii and inet: no date parsing of literals",
    "WHERE k IN (1, 2)": "IN relations are not in the local engine's grammar",
    "DEFAULT UNSET": "INSERT JSON takes no DEFAULT clause, refused by name: a column the object leaves out is always set to null",
    '"d": 1.5': "INSERT JSON converts no decimal, a JSON number or a string",
    '"d": "1.5"': "INSERT JSON converts no decimal, a JSON number or a string",
    '"vi": "': "INSERT JSON converts a varint from a JSON number within bigint's range only",
    '"vi": 123456789012345678901234567890': "INSERT JSON converts a varint from a JSON number within bigint's range only",
    '"ti": "3"': "INSERT JSON converts a tinyint or smallint from a JSON number only",
    '"si": "4"': "INSERT JSON converts a tinyint or smallint from a JSON number only",
    '"l": "[1, 2]"': "INSERT JSON converts a collection, tuple or user type from its JSON value, not from a JSON string",
    '"m": "{': "INSERT JSON converts a collection, tuple or user type from its JSON value, not from a JSON string",
    '"tp": "[': "INSERT JSON converts a collection, tuple or user type from its JSON value, not from a JSON string",
    '"fa": "{': "INSERT JSON converts a collection, tuple or user type from its JSON value, not from a JSON string",
    '"dt": "2024-06-01"': "INSERT JSON converts no date or time value",
    '"tm": "12:34:56.789"': "INSERT JSON converts no date or time value",
    '"ts": "2024-06-01 12:00:00+0000"': "INSERT JSON converts a timestamp from milliseconds only, not from a date string",
    '"du": "1h30m"': "INSERT JSON converts no duration",
    "DEFAULT NULL": "INSERT JSON takes no DEFAULT clause, refused by name: a column the object leaves out is always set to null",
}

# Cassandra's clock when it applied the corpus (2024-06-01T00:00:00Z) and
# when it selected the live rows (2025-01-01T00:00:00Z).
CASSANDRA_APPLIED = 1_717_200_000
CASSANDRA_SELECTED = 1_735_689_600


def statement_table(text):
    match = re.search(r"(?:INTO|UPDATE|FROM)\s+stmts\.(\w+)", text, re.IGNORECASE)
    return match.group(1).lower() if match else "nocl"


def intended_refusal(text):
    return next((reason for needle, reason in INTENDED_REFUSALS.items() if needle in text), None)


def schema_parts():
    """The keyspace and type statements, and each table's statement."""
    common, tables = [], {}
    for statement in (CORPUS / "schema.cql").read_text().split(";"):
        statement = " ".join(line for line in statement.splitlines() if not line.startswith("--")).strip()
        if not statement:
            continue
        match = re.match(r"CREATE TABLE stmts\.(\w+)", statement)
        if match:
            tables[match.group(1)] = statement + ";"
        else:
            common.append(statement + ";")
    return "\n".join(common), tables


def dump_dir(table):
    return next((CORPUS / "dump" / KEYSPACE).glob(f"{table}-*"))


# ------------------------------------------------ values as Cassandra prints them


def sort_key(value):
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return (0, value, "")
    if isinstance(value, str):
        return (1, 0, value)
    return (2, 0, json.dumps(value, sort_keys=True))


def printed(value):
    """A value read through Python in the form of Cassandra's live rows."""
    if value is None or isinstance(value, (bool, int, float, str)):
        return value
    if isinstance(value, (bytes, bytearray)):
        return "0x" + bytes(value).hex()
    if isinstance(value, datetime.datetime):
        return value.strftime("%Y-%m-%d %H:%M:%S.") + f"{value.microsecond // 1000:03d}Z"
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, ipaddress.IPv6Address):
        # Java prints every group, without leading zeros.
        return ":".join(f"{int(group, 16):x}" for group in value.exploded.split(":"))
    if isinstance(value, (uuid.UUID, ipaddress.IPv4Address)):
        return str(value)
    if isinstance(value, dict):
        # A user type's value names its type beside its fields.
        return {str(printed(k)): printed(v) for k, v in value.items() if k not in ("_type", "_keyspace")}
    if isinstance(value, (set, frozenset)):
        return sorted((printed(v) for v in value), key=sort_key)
    if isinstance(value, (list, tuple)):
        return [printed(v) for v in value]
    raise TypeError(f"no printed form for {type(value).__name__}: {value!r}")


def same(expected, actual):
    if isinstance(expected, float) or isinstance(actual, float):
        # A float column reaches Python as a double; Cassandra prints the
        # shortest text of the float.
        return isinstance(actual, (int, float)) and math.isclose(expected, actual, rel_tol=1e-7)
    if isinstance(expected, str) and type(actual) is int and re.fullmatch(r"\d\d:\d\d:\d\d\.\d{9}", expected):
        # A time of day reaches Python as its nanoseconds since midnight.
        seconds, nanos = divmod(actual, 1_000_000_000)
        return expected == f"{seconds // 3600:02d}:{seconds // 60 % 60:02d}:{seconds % 60:02d}.{nanos:09d}"
    if isinstance(expected, list) and isinstance(actual, list):
        return len(expected) == len(actual) and all(same(e, a) for e, a in zip(expected, actual))
    if isinstance(expected, dict) and isinstance(actual, dict):
        return expected.keys() == actual.keys() and all(same(expected[k], actual[k]) for k in expected)
    return expected == actual


# ------------------------------------------------------------------ the test


@pytest.fixture(scope="module")
def applied(tmp_path_factory):
    """Every table's statements applied through its own writable handle."""
    common, table_statements = schema_parts()
    root = tmp_path_factory.mktemp("oracle")
    handles = {}
    for table, create in table_statements.items():
        schema = root / f"{table}.cql"
        schema.write_text(common + "\n" + create + "\n")
        write_dir = root / table
        handles[table] = halvex.open(str(write_dir / "data"), schema=str(schema), writable=True,
                                     write_dir=str(write_dir))
    refused = {}
    for line in (CORPUS / "results.jsonl").read_text().splitlines():
        entry = json.loads(line)
        if "error" in entry:
            refused[entry["line"]] = entry["error"]

    disagreements, differences, flushed = [], [], {t: [] for t in handles}
    pending = set()
    # Expiry is kept in whole seconds: the writes below take far less than
    # the shortest TTL the corpus gives.
    started = int(time.time())
    lines = (CORPUS / "statements.cql").read_text().splitlines()
    for number, text in enumerate(lines, start=1):
        text = text.rstrip(" \r")
        if text == "-- flush":
            for table in sorted(pending):
                flushed[table].append(handles[table].flush_run())
            pending.clear()
            continue
        if not text or text.startswith("--"):
            continue
        table = statement_table(text)
        db = handles[table]
        if text.upper().startswith("SELECT"):
            # A read through execute; Cassandra's apply refused it as no write.
            assert number in refused
            before = db.write_stats.to_dict()
            db.execute(text)
            assert db.write_stats.to_dict() == before
            continue
        try:
            db.execute(text)
            error = None
        except (halvex.HalvexError, ValueError) as exc:
            error = str(exc)
        reason = intended_refusal(text)
        if reason is not None:
            differences.append(number)
            if error is None:
                disagreements.append(f"line {number} is listed as refused here ({reason}) but applied: {text}")
            continue
        if (error is None) == (number in refused):
            disagreements.append(f"line {number}: {text}\n  Cassandra: {refused.get(number, 'applied')}"
                                 f"\n  here: {error or 'applied'}")
        if error is None:
            pending.add(table)
    for table in sorted(pending):
        flushed[table].append(handles[table].flush_run())

    yield handles, flushed, disagreements, differences, started, root
    for db in handles.values():
        db.close()


def test_statements_are_refused_where_cassandra_refuses_them(applied):
    _, _, disagreements, differences, _, _ = applied
    assert disagreements == []
    assert len(differences) == len(INTENDED_REFUSALS)


@pytest.mark.parametrize("table", ["scalars", "colls", "udts", "statics", "multi", "nocl", "mixed", "ties",
                                   "ttl_default"])
def test_generations_and_live_rows_are_cassandras(applied, table):
    handles, flushed, _, _, started, root = applied
    # One generation per flush that had writes for the table, numbered as
    # Cassandra numbered its own.
    cassandra = sorted(int(p.name.split("-")[1]) for p in dump_dir(table).glob("oa-*-big.jsonl"))
    assert [Path(p).name for p in flushed[table]] == [f"nb-{g}-big-Data.db" for g in cassandra]
    data = root / table / "data"
    assert sorted(p.name for p in (data / KEYSPACE / table).glob("*-TOC.txt")) == [
        f"nb-{g}-big-TOC.txt" for g in cassandra]

    select = f"SELECT * FROM {KEYSPACE}.{table}"
    schema = str(root / f"{table}.cql")
    with _halvex_testing.open_at(str(data), started + CASSANDRA_SELECTED - CASSANDRA_APPLIED, schema) as db:
        actual = [{name: printed(value) for name, value in dict(row).items()} for row in db.execute(select).rows]
    expected = [json.loads(line) for line in (dump_dir(table) / "live-rows.jsonl").read_text().splitlines()]
    mismatches = [(e, a) for e, a in zip(expected, actual) if not same(e, a)]
    assert not mismatches, f"first difference: Cassandra {mismatches[0][0]}\n  here {mismatches[0][1]}"
    assert len(actual) == len(expected)

    # The writable handle takes the generations in and reads them as a
    # read-only handle does at the same moment.
    db = handles[table]
    report = db.refresh()
    assert report.readers_added == len(cassandra)
    rows = db.execute(select).rows
    with _halvex_testing.open_at(str(data), int(time.time()), schema) as reader:
        assert [dict(r) for r in rows] == [dict(r) for r in reader.execute(select).rows]

"""Every value a statement writes is either refused at the statement or
reads back equal: the edge literals of every column kind (nested frozen and
non-frozen types, nulls inside them) go through execute, the write-ahead log
(a handle dropped unflushed, the log replayed by the next open), the flush
and a SELECT of the generation written. A statement that would make the
flush fail, or write a value no reader reads back, is refused before it is
logged, so no statement blocks the flushes after it."""

import datetime
import decimal
import gc
import ipaddress
import math
import uuid
import warnings

import pytest

import halvex

SCHEMA = """
CREATE KEYSPACE ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};
CREATE TYPE ks.geo (lat double, lon double);
CREATE TYPE ks.contact (kind text, pos frozen<geo>, labels frozen<list<text>>, at time);
CREATE TABLE ks.e (k int PRIMARY KEY,
    ti tinyint, si smallint, i int, bi bigint, vi varint, f float, db double, de decimal,
    b boolean, tx text, a ascii, bl blob, ts timestamp, dt date, tm time, u uuid, tu timeuuid, ip inet,
    l list<int>, s set<text>, m map<text, int>, tp tuple<int, time, frozen<list<text>>>,
    who contact, fwho frozen<contact>, ft list<frozen<tuple<int, text>>>, ms map<int, frozen<set<time>>>);
"""

UTC = datetime.timezone.utc
DAY_NS = 86_400_000_000_000
# Cassandra's date literal is the day number with 1970-01-01 at 2^31.
EPOCH_DAY = 2**31
DEC = decimal.Decimal


class Refused:
    def __init__(self, text):
        self.text = text


def contact(kind=None, pos=None, labels=None, at=None):
    return {"kind": kind, "pos": pos, "labels": labels, "at": at}


# (column, literal, what reads back, or Refused(part of the message))
CASES = [
    ("ti", "-128", -128),
    ("ti", "127", 127),
    ("ti", "128", Refused("Unable to make byte from '128'")),
    ("si", "-32768", -32768),
    ("i", "2147483647", 2147483647),
    ("i", "2147483648", Refused("Unable to make int from '2147483648'")),
    ("bi", "-9223372036854775808", -(2**63)),
    ("bi", "9223372036854775808", Refused("Unable to make long from '9223372036854775808'")),
    ("vi", "-" + "9" * 400, -int("9" * 400)),
    ("f", "3.4028235E38", 3.4028234663852886e38),
    ("f", "-Infinity", -math.inf),
    ("db", "1.7976931348623157E308", 1.7976931348623157e308),
    ("db", "4.9E-324", 5e-324),
    ("db", "1E-400", 0.0),
    ("db", "NaN", math.nan),
    ("db", "1E+309", Refused("must fit a double")),
    ("de", "0.0001", DEC("0.0001")),
    ("de", "-1.50", DEC("-1.50")),
    ("de", "0E+400", DEC("0E+400")),
    ("de", "1E-4400", DEC("1E-4400")),
    ("de", "1e-2147483647", DEC("1E-2147483647")),
    ("de", "0." + "1" * 5000, DEC("0." + "1" * 5000)),
    ("de", "1" * 5000 + ".5", Refused("must fit a double")),
    ("de", "9" * 5000, DEC("9" * 5000)),
    ("de", "1E+308", DEC("1E+308")),
    ("de", "1E+4400", Refused("must fit a double")),
    ("de", "1" * 400 + ".5", Refused("must fit a double")),
    ("b", "true", True),
    ("tx", "'🙂 \u0000 x'", "🙂 \u0000 x"),
    ("tx", "''", ""),
    ("a", "'plain'", "plain"),
    ("a", "'é'", Refused("Invalid ASCII character")),
    ("bl", "0x", b""),
    ("bl", "0x00ff", b"\x00\xff"),
    ("ts", "-9223372036854775807", -9223372036854775807),
    ("ts", "253402300799999", datetime.datetime(9999, 12, 31, 23, 59, 59, 999000, tzinfo=UTC)),
    ("ts", "0", datetime.datetime(1970, 1, 1, tzinfo=UTC)),
    ("dt", str(EPOCH_DAY), datetime.date(1970, 1, 1)),
    ("dt", "0", -EPOCH_DAY),
    ("dt", "4294967295", 2**31 - 1),
    ("dt", "4294967296", Refused("Unable to make unsigned int (for date) from: '4294967296'")),
    ("tm", "0", 0),
    ("tm", str(DAY_NS - 1), DAY_NS - 1),
    ("tm", str(DAY_NS), Refused("Unable to make long (for time) from: '86400000000000'")),
    ("tm", "-1", Refused("Unable to make long (for time) from: '-1'")),
    ("u", "00000000-0000-0000-0000-000000000000", uuid.UUID(int=0)),
    ("tu", "d2177dd0-eaa2-11de-a572-001b779c76e3", uuid.UUID("d2177dd0-eaa2-11de-a572-001b779c76e3")),
    ("tu", "00000000-0000-4000-8000-000000000000", Refused("Unsupported UUID version for timeuuid")),
    # An IPv4-mapped address is its IPv4 address, as Java reads it for Cassandra.
    ("ip", "'::ffff:1.2.3.4'", ipaddress.IPv4Address("1.2.3.4")),
    ("ip", "'::1.2.3.4'", ipaddress.IPv6Address("::1.2.3.4")),
    ("ip", "'255.255.255.255'", ipaddress.IPv4Address("255.255.255.255")),
    ("l", "[]", None),
    ("l", "[-2147483648, 2147483647, 0]", [-(2**31), 2**31 - 1, 0]),
    ("l", "[1, null]", Refused("null is not supported inside collections")),
    ("s", "{'b', 'a', 'b'}", {"a", "b"}),
    ("m", "{'z': 1, 'a': 2, 'z': 3}", {"a": 2, "z": 3}),
    ("m", "{'a': null}", Refused("null is not supported inside collections")),
    ("tp", "(1, null, null)", (1, None, None)),
    ("tp", "(null, 5, [])", (None, 5, [])),
    ("tp", f"(1, {DAY_NS - 1}, ['x', ''])", (1, DAY_NS - 1, ["x", ""])),
    ("tp", f"(1, {DAY_NS}, null)", Refused("Unable to make long (for time)")),
    ("who", "{kind: 'a', pos: null}", contact(kind="a")),
    ("who", "{kind: 'a', labels: null}", contact(kind="a")),
    ("who", "{pos: {lat: 1.5, lon: null}, labels: []}", contact(pos={"lat": 1.5, "lon": None}, labels=[])),
    ("who", f"{{at: {DAY_NS - 1}, labels: ['x']}}", contact(at=DAY_NS - 1, labels=["x"])),
    ("who", f"{{at: {DAY_NS}}}", Refused("Unable to make long (for time)")),
    ("who", "{kind: null, pos: null, labels: null, at: null}", None),
    ("fwho", "{kind: 'a', pos: null, labels: null}", contact(kind="a")),
    ("fwho", "{pos: {lat: -0.0, lon: 1E+308}}", contact(pos={"lat": -0.0, "lon": 1e308})),
    ("fwho", "{}", Refused("")),
    ("ft", "[(1, null), (null, 'x'), (1, null)]", [(1, None), (None, "x"), (1, None)]),
    ("ms", f"{{1: {{}}, 2: {{{DAY_NS - 1}, 0}}}}", {1: set(), 2: {0, DAY_NS - 1}}),
    ("ms", f"{{1: {{{DAY_NS}}}}}", Refused("Unable to make long (for time)")),
]


def time_us(value):
    """A time of day as microseconds, whichever form a reader gives it in
    (datetime.time, or the nanoseconds as an int); written values are
    nanoseconds."""
    if value is None:
        return None
    if isinstance(value, datetime.time):
        return ((value.hour * 60 + value.minute) * 60 + value.second) * 1_000_000 + value.microsecond
    return value // 1000


def fields(value):
    """A user-type value's fields (nested ones too), without its type's names."""
    if isinstance(value, dict):
        return {k: fields(v) for k, v in value.items() if not k.startswith("_")}
    return value


def shown(column, value):
    """What a reader shows for a value of the column, in one form for the
    forms a reader may choose: times as microseconds, sets as frozensets,
    user types as their fields, decimals with their exponent."""
    if value is None:
        return None
    if column == "tm":
        return time_us(value)
    if column == "tp":
        return (value[0], time_us(value[1]), value[2])
    if column in ("who", "fwho"):
        return dict(fields(value), at=time_us(value.get("at")))
    if column == "ms":
        return {k: frozenset(time_us(t) for t in v) for k, v in value.items()}
    if column == "s":
        return frozenset(value)
    if isinstance(value, float) and math.isnan(value):
        return "NaN"
    if isinstance(value, decimal.Decimal):
        return value.as_tuple()
    return value


@pytest.fixture
def schema(tmp_path):
    path = tmp_path / "schema.cql"
    path.write_text(SCHEMA)
    return str(path)


def open_writable(write_dir, schema):
    return halvex.open(str(write_dir / "data"), schema=schema, writable=True, write_dir=str(write_dir))


def test_every_edge_literal_is_refused_at_the_statement_or_reads_back_equal(tmp_path, schema):
    write_dir = tmp_path / "w"
    db = open_writable(write_dir, schema)
    written = {}
    for k, (column, literal, expected) in enumerate(CASES):
        statement = f"INSERT INTO ks.e (k, {column}) VALUES ({k}, {literal})"
        before = db.write_stats.wal_size
        if isinstance(expected, Refused):
            with pytest.raises((ValueError, halvex.HalvexError)) as info:
                db.execute(statement)
            assert expected.text in str(info.value), statement
            assert db.write_stats.wal_size == before, statement
        else:
            db.execute(statement)
            written[k] = (column, expected)
    # Dropped unflushed: the next open replays the log, then closes through a flush.
    del db
    gc.collect()
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the replay drops nothing
        db = open_writable(write_dir, schema)
    assert db.write_stats.memtable_rows == len(written)
    db.close()
    with halvex.open(str(write_dir / "data"), schema=schema) as reader:
        rows = {row["k"]: row for row in reader.execute("SELECT * FROM ks.e")}
    assert sorted(rows) == sorted(written)
    for k, (column, expected) in written.items():
        assert shown(column, rows[k][column]) == shown(column, expected), (k, column, rows[k][column])


TTL_REFUSAL = (
    "Request on table ks.e with {}ttl of {} seconds exceeds maximum supported expiration date of "
    "2038-01-19T03:14:06+00:00. In order to avoid this use a lower TTL, change the expiration date overflow "
    "policy or upgrade to a version where this limitation is fixed. See CASSANDRA-14092 for more details."
)


def test_a_ttl_expiring_past_2038_is_refused_and_later_writes_flush(tmp_path, schema):
    with open_writable(tmp_path / "w", schema) as db:
        db.execute("INSERT INTO ks.e (k, i) VALUES (0, 0)")
        with pytest.raises(ValueError) as info:
            db.execute("INSERT INTO ks.e (k, i) VALUES (1, 1) USING TTL 630720000")
        assert str(info.value) == "Invalid input: " + TTL_REFUSAL.format("", 630720000)
        db.execute("INSERT INTO ks.e (k, i) VALUES (2, 2) USING TTL 86400")
        assert db.flush_run() is not None
    default = tmp_path / "default.cql"
    # The table's option (a CREATE TYPE takes none).
    default.write_text(SCHEMA.replace(">>>);\n", ">>>) WITH default_time_to_live = 630720000;\n"))
    with open_writable(tmp_path / "d", str(default)) as db:
        with pytest.raises(ValueError) as info:
            db.execute("INSERT INTO ks.e (k, i) VALUES (1, 1)")
        assert str(info.value) == "Invalid input: " + TTL_REFUSAL.format("default ", 630720000)
        db.execute("INSERT INTO ks.e (k, i) VALUES (1, 1) USING TTL 60")
        assert db.flush_run() is not None


def test_casts_of_written_decimals_and_varints_are_javas_conversions(tmp_path, schema):
    """CAST of a decimal or varint to an integer type takes the low bits of its
    integer part, whatever its exponent (Cassandra's answers, Java's intValue and
    longValue); a set is no map for CONTAINS KEY."""
    write_dir = tmp_path / "w"
    rows = {
        # k: (de, vi), then CAST(de AS int), CAST(de AS bigint), CAST(vi AS bigint), CAST(vi AS smallint)
        0: (("1.5E+3", "1"), (1500, 1500, 1, 1)),
        1: (("1E+10", str(2**63)), (1410065408, 10000000000, -(2**63), 0)),
        2: (("-12345678901234567890.99", str(-(2**63) - 1)), (350287150, 6101065172474983726, 2**63 - 1, -1)),
        3: (("1e-2147483647", str(2**200 + 128)), (0, 0, 128, 128)),
    }
    with open_writable(write_dir, schema) as db:
        for k, ((de, vi), _) in rows.items():
            db.execute(f"INSERT INTO ks.e (k, de, vi, s) VALUES ({k}, {de}, {vi}, {{'a'}})")
    with halvex.open(str(write_dir / "data"), schema=schema) as reader:
        result = reader.execute(
            "SELECT k, CAST(de AS int), CAST(de AS bigint), CAST(vi AS bigint), CAST(vi AS smallint) FROM ks.e")
        got = {row["k"]: tuple(row.to_dict().values())[1:] for row in result}
        assert got == {k: expected for k, (_, expected) in rows.items()}
        with pytest.raises(halvex.QueryError, match="Cannot use CONTAINS KEY on non-map column s"):
            reader.execute("SELECT k FROM ks.e WHERE s CONTAINS KEY 'a' ALLOW FILTERING")


def test_times_of_written_timeuuids_before_1970_are_cassandras(tmp_path, schema):
    """The time of a timeuuid before 1970 is Cassandra's: its 100-ns count since
    1582-10-15 in whole microseconds, moved to 1970, then milliseconds toward zero
    (Cassandra 5.0's answers); the day is that of the whole seconds."""
    write_dir = tmp_path / "w"
    rows = {
        # k: timeuuid, then toUnixTimestamp, toDate (days from 1970)
        0: ("00000001-0000-1000-8000-000000000000", -12219292800000, -141427),
        1: ("00003a98-0000-1000-8000-000000000000", -12219292799998, -141427),
        2: ("138118f5-1dd2-11b2-8000-000000000000", -1, 0),
        3: ("13816715-1dd2-11b2-8000-000000000000", 1, 0),
    }
    with open_writable(write_dir, schema) as db:
        for k, (tu, _, _) in rows.items():
            db.execute(f"INSERT INTO ks.e (k, tu) VALUES ({k}, {tu})")
    epoch = datetime.datetime(1970, 1, 1, tzinfo=UTC)
    with halvex.open(str(write_dir / "data"), schema=schema) as reader:
        result = reader.execute("SELECT k, toUnixTimestamp(tu), CAST(tu AS timestamp), toDate(tu) FROM ks.e")
        got = {row["k"]: tuple(row.to_dict().values())[1:] for row in result}
    assert got == {
        k: (ms, epoch + datetime.timedelta(milliseconds=ms), datetime.date(1970, 1, 1) + datetime.timedelta(days=day))
        for k, (_, ms, day) in rows.items()
    }

"""Conversion of every value kind to the Python object a user expects."""

import datetime
import decimal
import ipaddress
import math
import shutil
import struct
import uuid
import zlib
from pathlib import Path

import pytest

import halvex

UTC = datetime.timezone.utc
UUID_BYTES = bytes(range(16))
UDT = ("Udt", "address", "ks", [("street", ("Text", "Main")), ("zip", None)])
GENERATED = Path(__file__).resolve().parents[1] / "data" / "cassandra-generated"

# (description, expected value, expected type)
PLAIN_CASES = [
    (("Null",), None, type(None)),
    (("Tombstone",), None, type(None)),
    (("Boolean", True), True, bool),
    (("Boolean", False), False, bool),
    (("TinyInt", -128), -128, int),
    (("SmallInt", -32768), -32768, int),
    (("Integer", -(2**31)), -(2**31), int),
    (("BigInt", 2**63 - 1), 2**63 - 1, int),
    (("Counter", -(2**63)), -(2**63), int),
    (("Float", -0.5), -0.5, float),
    (("Float32", 0.1), 0.10000000149011612, float),
    (("Text", "h\u00e9llo \U0001F600"), "h\u00e9llo \U0001F600", str),
    (("Text", ""), "", str),
    (("Blob", b"\x00\xff"), b"\x00\xff", bytes),
    (("Blob", b""), b"", bytes),
    (("Timestamp", 0), datetime.datetime(1970, 1, 1, tzinfo=UTC), datetime.datetime),
    (("Timestamp", -1), datetime.datetime(1969, 12, 31, 23, 59, 59, 999000, tzinfo=UTC), datetime.datetime),
    (("Timestamp", 1), datetime.datetime(1970, 1, 1, 0, 0, 0, 1000, tzinfo=UTC), datetime.datetime),
    # Far from the epoch a float of seconds would lose the milliseconds.
    (("Timestamp", 253402300799999), datetime.datetime(9999, 12, 31, 23, 59, 59, 999000, tzinfo=UTC),
     datetime.datetime),
    (("Timestamp", -62135596800000), datetime.datetime(1, 1, 1, tzinfo=UTC), datetime.datetime),
    (("Date", 0), datetime.date(1970, 1, 1), datetime.date),
    (("Date", -1), datetime.date(1969, 12, 31), datetime.date),
    (("Date", 2932896), datetime.date(9999, 12, 31), datetime.date),
    # A time of day is its nanoseconds since midnight, every digit kept.
    (("Time", 0), 0, int),
    (("Time", 1), 1, int),
    (("Time", 3600000000000), 3600000000000, int),
    (("Time", 49530123456789), 49530123456789, int),
    (("Time", 86399999999999), 86399999999999, int),
    # Outside one day (only a damaged or foreign file holds one) it is still the stored number.
    (("Time", 86400000000000), 86400000000000, int),
    (("Time", -1), -1, int),
    (("Time", 2**63 - 1), 2**63 - 1, int),
    (("Time", -(2**63)), -(2**63), int),
    (("Uuid", UUID_BYTES), uuid.UUID(bytes=UUID_BYTES), uuid.UUID),
    (("Varint", b""), 0, int),
    (("Varint", b"\xff"), -1, int),
    (("Varint", b"\x00\x80"), 128, int),
    (("Varint", b"\x80" + bytes(8)), -(2**71), int),
    (("Varint", b"\x7f" + b"\xff" * 8), 2**71 - 1, int),
    (("Varint", b"\xff\x7f\xff\xff\xff\xff\xff\xff\xff"), -(2**63) - 1, int),
    (("Decimal", 2, b"\x30\x39"), decimal.Decimal("123.45"), decimal.Decimal),
    (("Decimal", 0, b"\xfb"), decimal.Decimal(-5), decimal.Decimal),
    (("Duration", 1, 2, 3000000000), halvex.Duration(1, 2, 3000000000), halvex.Duration),
    (("Inet", b"\x7f\x00\x00\x01"), ipaddress.IPv4Address("127.0.0.1"), ipaddress.IPv4Address),
    (("Inet", bytes(15) + b"\x01"), ipaddress.IPv6Address("::1"), ipaddress.IPv6Address),
    (("Inet", b"\x01\x02\x03\x04\x05"), b"\x01\x02\x03\x04\x05", bytes),
    (("List", [("Integer", 1), ("Integer", 1)]), [1, 1], list),
    (("List", []), [], list),
    (("Set", [("Integer", 2), ("Integer", 1), ("Integer", 2)]), frozenset({1, 2}), frozenset),
    (("Set", []), frozenset(), frozenset),
    (("Set", [("Time", 86399999999999), ("Time", 1)]), frozenset({1, 86399999999999}), frozenset),
    (("Map", [(("Text", "a"), ("Integer", 1)), (("Text", "b"), ("Null",))]), {"a": 1, "b": None}, dict),
    (("Tuple", [("Integer", 1), ("Text", "x"), ("Null",)]), (1, "x", None), tuple),
    (UDT, {"_type": "address", "_keyspace": "ks", "street": "Main", "zip": None}, dict),
    (("Frozen", ("Frozen", ("Integer", 5))), 5, int),
    (("Json", '{"b": 1, "a": [true, null, "s", 1.5]}'), {"b": 1, "a": [True, None, "s", 1.5]}, dict),
    (("Json", "18446744073709551615"), 1.8446744073709552e19, float),
    (("Json", "-1"), -1, int),
    (("Json", "9223372036854775807"), 2**63 - 1, int),
]


@pytest.mark.parametrize("spec,expected,kind", PLAIN_CASES, ids=[repr(c[0])[:60] for c in PLAIN_CASES])
def test_plain_conversion(testing, spec, expected, kind):
    got = testing.to_py(spec)
    assert type(got) is kind
    assert got == expected


def test_timestamps_are_aware_utc(testing):
    got = testing.to_py(("Timestamp", 1718000000123))
    assert got.tzinfo is UTC
    assert got == datetime.datetime(2024, 6, 10, 6, 13, 20, 123000, tzinfo=UTC)


def test_json_object_keeps_member_order(testing):
    got = testing.to_py(("Json", '{"z": 1, "a": 2, "m": {"y": 1, "b": 2}}'))
    assert list(got) == ["z", "a", "m"]
    assert list(got["m"]) == ["y", "b"]


def test_float_specials(testing):
    assert math.isnan(testing.to_py(("Float", float("nan"))))
    assert testing.to_py(("Float32", float("-inf"))) == float("-inf")
    neg_zero = testing.to_py(("Float", -0.0))
    assert neg_zero == 0.0 and math.copysign(1.0, neg_zero) == -1.0


# A zero-length value of a fixed-width type reads as no value: Cassandra's
# Python driver returns None for an empty buffer of every type except blob,
# ascii and text (which hold their own empty value).
def test_empty_value_is_none(testing):
    assert testing.to_py(("Empty",)) is None
    assert testing.to_py(("List", [("Empty",), ("Integer", 1)])) == [None, 1]
    assert testing.to_hashable_py(("Empty",)) is None


def test_set_of_user_types_is_a_list_in_stored_order(testing):
    got = testing.to_py(("Set", [("Integer", 3), UDT, ("Integer", 1)]))
    assert type(got) is list
    assert got == [3, {"_type": "address", "_keyspace": "ks", "street": "Main", "zip": None}, 1]
    frozen_udt = testing.to_py(("Set", [("Frozen", UDT)]))
    assert type(frozen_udt) is list
    # Equal user-type values are both kept, in stored order.
    assert testing.to_py(("Set", [UDT, UDT])) == [testing.to_py(UDT)] * 2
    # Inside a list, a map value or a user-type field alike.
    assert type(testing.to_py(("List", [("Set", [UDT])]))[0]) is list
    assert type(testing.to_py(("Map", [(("Integer", 1), ("Set", [UDT]))]))[1]) is list


# Where hashing needs it, a collection takes its hashable form, all the way down.
HASHABLE_CASES = [
    (("List", [("Integer", 1), ("List", [("Integer", 2)])]), (1, (2,))),
    (("Set", [("Integer", 1)]), frozenset({1})),
    (("Map", [(("Text", "k"), ("List", [("Integer", 1)]))]), (("k", (1,)),)),
    (("Tuple", [("Integer", 1), ("List", [("Integer", 2)])]), (1, (2,))),
    (UDT, frozenset({("_type", "address"), ("_keyspace", "ks"), ("street", "Main"), ("zip", None)})),
    (("Frozen", ("Set", [("Text", "a")])), frozenset({"a"})),
    (("Set", [UDT]), frozenset({frozenset({("_type", "address"), ("_keyspace", "ks"), ("street", "Main"),
                                           ("zip", None)})})),
    (("Integer", 7), 7),
]


@pytest.mark.parametrize("spec,expected", HASHABLE_CASES)
def test_hashable_conversion(testing, spec, expected):
    got = testing.to_hashable_py(spec)
    assert type(got) is type(expected)
    assert got == expected
    hash(got)


def test_nested_collections_take_hashable_forms(testing):
    # A set of sets holds frozensets; a set of lists holds tuples.
    got = testing.to_py(("Set", [("Set", [("Integer", 1)]), ("Set", [("Integer", 2)])]))
    assert type(got) is frozenset and got == {frozenset({1}), frozenset({2})}
    assert all(type(member) is frozenset for member in got)
    assert testing.to_py(("Set", [("List", [("Integer", 1), ("Integer", 2)])])) == {(1, 2)}
    # Map keys: a list key is a tuple, a user-type key a frozenset of pairs.
    got = testing.to_py(("Map", [(("List", [("Integer", 1)]), ("Integer", 1)), (UDT, ("Integer", 2))]))
    keys = list(got)
    assert keys[0] == (1,)
    assert type(keys[1]) is frozenset and ("street", "Main") in keys[1]
    # A tuple key holding a list still hashes.
    got = testing.to_py(("Map", [(("Tuple", [("List", [("Integer", 1)])]), ("Text", "v"))]))
    assert got == {((1,),): "v"}
    # Values of a map stay plain: a set value is a frozenset all the same.
    got = testing.to_py(("Map", [(("Integer", 1), ("List", [("Integer", 1)])), (("Integer", 2), ("Set", [("Integer", 1)]))]))
    assert type(got[1]) is list and type(got[2]) is frozenset


def test_map_with_keys_python_takes_as_equal_keeps_the_first_entry(testing):
    # Never a key with another key's value: of keys Python takes as equal the first stays, with its own value.
    got = testing.to_py(("Map", [(("Integer", 1), ("Text", "a")), (("Integer", 2), ("Text", "b")),
                                 (("BigInt", 1), ("Text", "c"))]))
    assert list(got.items()) == [(1, "a"), (2, "b")]
    got = testing.to_py(("Map", [(("Float", -0.0), ("Float", -0.0)), (("Float", 0.0), ("Float", 1.5))]))
    assert [(repr(k), repr(v)) for k, v in got.items()] == [("-0.0", "-0.0")]
    got = testing.to_py(("Map", [(("Tuple", [("Float", -0.0)]), ("Integer", 2)), (("Tuple", [("Float", 0.0)]), ("Integer", 1))]))
    assert [(repr(k), v) for k, v in got.items()] == [("(-0.0,)", 2)]


def test_udt_field_named_type_overwrites(testing):
    got = testing.to_py(("Udt", "t", "ks", [("_type", ("Integer", 1))]))
    assert got == {"_type": 1, "_keyspace": "ks"}


def test_same_type_whatever_wrapping(testing):
    # Frozen wrappers never change the Python type of what they hold.
    for inner in [("Set", [("Integer", 1)]), ("List", [("Integer", 1)]), UDT, ("Map", []),
                  ("Tuple", [("Integer", 1)]), ("Duration", 0, 0, 1)]:
        plain = testing.to_py(inner)
        frozen = testing.to_py(("Frozen", inner))
        assert type(frozen) is type(plain) and frozen == plain
        nested = testing.to_py(("List", [("Frozen", inner)]))[0]
        assert type(nested) is type(plain) and nested == plain


# Dates and timestamps outside Python's years 1 to 9999 come back as the int
# they are stored as (days, milliseconds since the epoch), wherever they sit.
BEYOND_PYTHON = [
    (("Date", 2932897), 2932897),
    (("Date", -719163), -719163),
    (("Date", -(2**31)), -(2**31)),
    (("Timestamp", 2**63 - 1), 2**63 - 1),
    (("Timestamp", -(2**63)), -(2**63)),
    (("Timestamp", -62135596800001), -62135596800001),
    (("Timestamp", 253402300800000), 253402300800000),
]


@pytest.mark.parametrize("spec,value", BEYOND_PYTHON)
def test_dates_and_timestamps_beyond_python_are_ints(testing, spec, value):
    got = testing.to_py(spec)
    assert type(got) is int and got == value
    assert testing.to_py(("List", [spec])) == [value]


def test_decimal_of_any_scale_reads(testing):
    assert testing.to_py(("List", [("Decimal", 2**31 - 1, b"\x01")])) == [decimal.Decimal("1E-2147483647")]


def test_deep_json_raises_recursion_error(testing):
    deep = "[" * 5000 + "]" * 5000
    with pytest.raises(RecursionError):
        testing.to_py(("Json", deep))


def test_uuid_is_whole_and_immutable(testing):
    import pickle

    made = uuid.UUID("12345678-1234-5678-9abc-def012345678")
    got = testing.to_py(("Uuid", made.bytes))
    assert (got.int, got.version, got.is_safe, hash(got), str(got)) == (
        made.int, made.version, made.is_safe, hash(made), str(made))
    assert pickle.loads(pickle.dumps(got)) == made
    with pytest.raises(TypeError):
        got.int = 1


@pytest.mark.parametrize("number", [0, 1, 2**30 - 1, 2**30, 2**60 - 1, 2**60, 2**64 + 5, 2**90 + 2**31, 2**127,
                                    2**128 - 1, 0x12345678123456789ABCDEF012345678])
def test_uuid_int_is_the_int_of_its_bytes(testing, number):
    # Small ints, ints of a few digits and the widest alike.
    got = testing.to_py(("Uuid", number.to_bytes(16, "big")))
    assert type(got.int) is int and got.int == number and got == uuid.UUID(int=number)
    assert hash(got.int) == hash(number) and str(got.int) == str(number) and got.int.bit_length() == number.bit_length()


def test_times_and_sets_read_from_a_database(tmp_path):
    # Through the result and stream paths alike: a time of day keeps all its
    # nanoseconds, a set is a frozenset, and a set of user-type values a
    # list in stored (sorted) order.
    schema = tmp_path / "schema.cql"
    schema.write_text(
        "CREATE KEYSPACE ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};\n"
        "CREATE TYPE ks.pt (x int, y text);\n"
        "CREATE TABLE ks.v (k int, t time, s set<int>, su set<frozen<pt>>, st frozen<set<time>>, "
        "m map<int, frozen<set<int>>>, PRIMARY KEY (k, t));\n")
    with halvex.open(str(tmp_path / "w" / "data"), schema=str(schema), writable=True,
                     write_dir=str(tmp_path / "w")) as db:
        db.execute("INSERT INTO ks.v (k, t, s, su, st, m) VALUES (1, 86399999999999, {3, 1, 2}, "
                   "{{x: 2, y: 'b'}, {x: 1, y: 'a'}}, {1, 0}, {1: {5}})")
        db.execute("INSERT INTO ks.v (k, t) VALUES (1, 1)")
        db.flush_run()
        db.refresh()
        expected = [
            {"k": 1, "t": 1, "m": None, "s": None, "st": None, "su": None},
            {"k": 1, "t": 86399999999999, "m": {1: frozenset({5})}, "s": frozenset({1, 2, 3}),
             "st": frozenset({0, 1}),
             "su": [{"_type": "pt", "_keyspace": "ks", "x": 1, "y": "a"},
                    {"_type": "pt", "_keyspace": "ks", "x": 2, "y": "b"}]},
        ]
        for rows in (db.execute("SELECT * FROM ks.v").rows, list(db.execute_streaming("SELECT * FROM ks.v"))):
            got = [row.to_dict() for row in rows]
            assert got == expected
            assert [type(v) for v in got[1].values()] == [int, int, dict, frozenset, frozenset, list]
        assert db.execute("SELECT t FROM ks.v WHERE k = 1 AND t = 86399999999999").rows[0]["t"] == 86399999999999


def doors(db, query, tmp_path):
    """Every way a SELECT's values reach Python: execute, SELECT JSON, a stream and a Parquet export."""
    yield lambda: db.execute(query).rows[0].to_dict()
    yield lambda: db.execute(query.replace("SELECT ", "SELECT JSON ", 1)).rows[0].to_dict()
    yield lambda: [row.to_dict() for row in db.execute_streaming(query)]
    yield lambda: db.export_parquet(query, str(tmp_path / "out.parquet"))


@pytest.mark.parametrize(
    "query,message",
    [
        ("SELECT pk, blobAsText(0xc97f) FROM set1_types.scalars",
         "In call to function system.blobastext, value 0xc97f is not a valid binary representation for type text"),
        # Refused whatever rows the table holds, as Cassandra works the call out before it reads.
        ("SELECT pk, blob_as_text(0xeda080) FROM set1_types.scalars WHERE pk = 12345",
         "In call to function system.blob_as_text, value 0xeda080 is not a valid binary representation for type "
         "text"),
        ("SELECT pk, blobAsVarchar(c_blob) FROM set1_types.scalars WHERE pk = 117",
         "In call to function system.blobasvarchar, value 0xcad5a2 is not a valid binary representation for type "
         "varchar"),
        ("SELECT pk, blobAsAscii(c_blob) FROM set1_types.scalars WHERE pk = 8",
         "In call to function system.blobasascii, value 0x80 is not a valid binary representation for type ascii"),
        ("SELECT pk, c_text FROM set1_types.scalars WHERE c_text = blobAsText(0xc97f) ALLOW FILTERING",
         "In call to function system.blobastext, value 0xc97f is not a valid binary representation for type text"),
    ],
)
def test_a_blob_read_as_text_it_does_not_hold_is_a_query_error_at_every_door(tmp_path, query, message):
    root = GENERATED / "oa" / "set1_types"
    with halvex.open(str(root / "data"), schema=str(root / "schema.cql")) as db:
        for door in doors(db, query, tmp_path):
            with pytest.raises(halvex.QueryError) as caught:
                door()
            assert str(caught.value) == "Query execution error: " + message
        # Bytes that are text of the type read as it.
        assert db.execute("SELECT blobAsText(0xc3a9), blobAsAscii(c_blob) FROM set1_types.scalars "
                          "WHERE pk = 13").rows[0].values() == ["\u00e9", "\x7f"]


def test_a_text_cell_that_is_not_utf8_is_the_files_error_at_every_door(tmp_path):
    # A copy of an uncompressed generation whose text cell "one" is made 0xc9 0x7f "e", its checksums
    # written again to match, so that only the value is wrong.
    table = next((GENERATED / "oa" / "set6_compaction" / "data" / "set6_compaction").glob("c_none-*"))
    copy = tmp_path / "data" / "set6_compaction" / table.name
    shutil.copytree(table, copy)
    data_db = copy / "oa-3-big-Data.db"
    data = bytearray(data_db.read_bytes())
    at = data.index(b"one")
    data[at:at + 2] = b"\xc9\x7f"
    data_db.write_bytes(bytes(data))
    crc = (copy / "oa-3-big-CRC.db").read_bytes()
    chunk = struct.unpack(">i", crc[:4])[0]
    sums = b"".join(struct.pack(">I", zlib.crc32(data[i:i + chunk])) for i in range(0, len(data), chunk))
    (copy / "oa-3-big-CRC.db").write_bytes(crc[:4] + sums)
    (copy / "oa-3-big-Digest.crc32").write_text(str(zlib.crc32(data)))
    schema = GENERATED / "oa" / "set6_compaction" / "schema.cql"
    with halvex.open(str(tmp_path / "data"), schema=str(schema)) as db:
        for door in doors(db, "SELECT pk, v FROM set6_compaction.c_none", tmp_path):
            with pytest.raises(halvex.HalvexError) as caught:
                door()
            assert type(caught.value) is halvex.HalvexError
            assert str(data_db) in str(caught.value)
            assert f"cell of column 'v' at offset {at - 2}: v: Text value is not valid UTF-8" in str(caught.value)


def test_a_text_that_is_not_utf8_never_reaches_python_as_a_str(testing):
    # The core makes no such value; were one to reach the module, it is the core's error.
    for spec in (("Text", b"a\xc9\x7f"), ("List", [("Text", b"\xff")])):
        with pytest.raises(halvex.HalvexError, match="a text value is not UTF-8 from byte"):
            testing.to_py(spec)

"""Cassandra's JSON rendering of rows (live-rows.jsonl, the dumps) read back
as the Python values halvex gives, guided by the table's CQL types.

The types come from the set's schema.cql (CREATE TYPE / CREATE TABLE); the
conversion follows the value table of the README, so a row read by halvex and
the same row printed by Cassandra compare equal with ==.
"""

import datetime
import decimal
import gzip
import ipaddress
import json
import math
import re
import struct
import uuid
from pathlib import Path

import halvex

UTC = datetime.timezone.utc


# ---------------------------------------------------------------- CQL types


def split_top(text, sep=","):
    """Splits at `sep` outside angle brackets and parentheses."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in "<(":
            depth += 1
        elif c in ">)":
            depth -= 1
        elif c == sep and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    tail = text[start:].strip()
    if tail:
        parts.append(tail)
    return parts


def parse_type(text):
    """A CQL type as (name, params): ("int", []), ("list", [elem]), ..."""
    text = text.strip()
    m = re.match(r"^(\w+)\s*<(.*)>$", text, re.S)
    if not m:
        return (text.lower(), [])
    name, inner = m.group(1).lower(), m.group(2)
    if name == "frozen":
        return parse_type(inner)
    if name == "vector":
        elem, size = split_top(inner)
        return ("vector", [parse_type(elem), int(size)])
    return (name, [parse_type(p) for p in split_top(inner)])


class Schema:
    """Tables (keyspace.table -> ordered {column: type}) and user types."""

    def __init__(self):
        self.tables = {}
        self.keys = {}  # keyspace.table -> (partition key columns, clustering columns)
        self.types = {}

    @classmethod
    def load(cls, path):
        schema = cls()
        text = re.sub(r"--[^\n]*", "", Path(path).read_text())
        for stmt in text.split(";"):
            stmt = stmt.strip()
            m = re.match(r"CREATE TYPE (\w+)\.(\w+)\s*\((.*)\)$", stmt, re.S)
            if m:
                ks, name, body = m.groups()
                fields = []
                for f in split_top(body):
                    fname, ftype = f.split(None, 1)
                    fields.append((fname, parse_type(ftype)))
                schema.types[name] = (ks, fields)
                continue
            m = re.match(r"CREATE TABLE (\w+)\.(\w+)\s*\((.*)\)\s*WITH", stmt, re.S)
            if m:
                ks, name, body = m.groups()
                columns = {}
                for col in split_top(body):
                    if col.upper().startswith("PRIMARY KEY"):
                        inner = col[col.index("(") + 1:col.rindex(")")]
                        parts = split_top(inner)
                        first = parts[0]
                        partition = split_top(first[1:-1]) if first.startswith("(") else [first]
                        schema.keys[f"{ks}.{name}"] = (partition, parts[1:])
                        continue
                    if "PRIMARY KEY" in col.upper():
                        schema.keys[f"{ks}.{name}"] = ([col.split(None, 1)[0]], [])
                    cname, ctype = col.split(None, 1)
                    ctype = re.sub(r"\s+(STATIC|PRIMARY KEY)\s*$", "", ctype.strip(), flags=re.I)
                    columns[cname] = parse_type(ctype)
                schema.tables[f"{ks}.{name}"] = columns
        return schema

    def discovered_names(self, table):
        """Cassandra's names for the key columns of a table whose schema is
        read from its SSTables alone, which keep no key column names:
        key, key2, ... and column1, column2, ..."""
        partition, clustering = self.keys[table]
        names = {c: ("key" if i == 0 else f"key{i + 1}") for i, c in enumerate(partition)}
        names.update({c: f"column{i + 1}" for i, c in enumerate(clustering)})
        return names

    def udt(self, name):
        return self.types.get(name)


# ---------------------------------------------------------------- values

NON_TEXT_EMPTY = ""  # Cassandra prints an empty value of a non-text type as ""


class NonFinite:
    """A float Cassandra printed as null: NaN or an infinity (or, where a
    null can stand, no value)."""

    def __init__(self, or_none):
        self.or_none = or_none

    def __repr__(self):
        return "<NaN, infinity or None>" if self.or_none else "<NaN or infinity>"


NON_FINITE = NonFinite(or_none=False)
NON_FINITE_OR_NONE = NonFinite(or_none=True)


def parse_duration(text):
    neg = text.startswith("-")
    if neg:
        text = text[1:]
    months = days = nanos = 0
    unit_nanos = {"h": 3600 * 10**9, "m": 60 * 10**9, "s": 10**9, "ms": 10**6, "us": 10**3, "µs": 10**3, "ns": 1}
    for amount, unit in re.findall(r"(\d+)(y|mo|w|d|h|ms|m|s|us|µs|ns)", text):
        n = int(amount)
        if unit == "y":
            months += 12 * n
        elif unit == "mo":
            months += n
        elif unit == "w":
            days += 7 * n
        elif unit == "d":
            days += n
        else:
            nanos += n * unit_nanos[unit]
    sign = -1 if neg else 1
    return halvex.Duration(sign * months, sign * days, sign * nanos)


def parse_timestamp(text):
    # "2024-06-01 00:00:00.000Z"; years outside 1..9999 cannot be datetimes.
    m = re.match(r"^([-+]?\d+)-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})Z$", text)
    year = int(m.group(1))
    if not 1 <= year <= 9999:
        raise OverflowError(f"timestamp {text} outside Python's datetime")
    return datetime.datetime(year, int(m.group(2)), int(m.group(3)), int(m.group(4)), int(m.group(5)),
                             int(m.group(6)), int(m.group(7)) * 1000, tzinfo=UTC)


def parse_date(text):
    m = re.match(r"^([-+]?\d+)-(\d\d)-(\d\d)$", text)
    year = int(m.group(1))
    if not 1 <= year <= 9999:
        raise OverflowError(f"date {text} outside Python's date")
    return datetime.date(year, int(m.group(2)), int(m.group(3)))


def parse_time(text):
    """Nanoseconds since midnight, as halvex gives a time of day."""
    m = re.match(r"^(\d\d):(\d\d):(\d\d)(?:\.(\d{1,9}))?$", text)
    frac = (m.group(4) or "").ljust(9, "0")
    return ((int(m.group(1)) * 60 + int(m.group(2))) * 60 + int(m.group(3))) * 1_000_000_000 + int(frac)


def float32(x):
    return struct.unpack("<f", struct.pack("<f", float(x)))[0]


class Converter:
    def __init__(self, schema):
        self.schema = schema

    def value(self, t, v, nested=False):
        """The Python value halvex gives for Cassandra's JSON `v` of type `t`.
        Cassandra's JSON prints NaN and infinities as null, so a null float
        matches either."""
        name, params = t
        if v is None:
            return NON_FINITE_OR_NONE if name in ("float", "double") else None
        # Cassandra prints a zero duration (0s) as "", the text it prints for
        # a zero-length value too; these sets hold zero durations only.
        if name == "duration" and v == NON_TEXT_EMPTY:
            return parse_duration(v)
        if v == NON_TEXT_EMPTY and name not in ("text", "ascii", "varchar", "blob"):
            return None
        if name in ("text", "ascii", "varchar"):
            return v
        if name in ("int", "bigint", "smallint", "tinyint", "counter", "varint"):
            return int(v)
        if name == "boolean":
            return bool(v)
        if name == "double":
            return float(v)
        if name == "float":
            return float32(v)
        if name == "decimal":
            return decimal.Decimal(v) if not isinstance(v, decimal.Decimal) else v
        if name == "blob":
            return bytes.fromhex(v[2:])
        if name == "timestamp":
            return parse_timestamp(v)
        if name == "date":
            return parse_date(v)
        if name == "time":
            return parse_time(v)
        if name in ("uuid", "timeuuid"):
            return uuid.UUID(v)
        if name == "inet":
            return ipaddress.ip_address(v)
        if name == "duration":
            return parse_duration(v)
        if name == "vector" and params[0][0] in ("float", "double"):
            # Cassandra's JSON has no NaN or infinities: it prints them as null.
            return [NON_FINITE if e is None else self.value(params[0], e) for e in v]
        if name in ("list", "vector"):
            return [self.value(params[0], e, True) for e in v]
        if name == "set":
            if self.is_udt(params[0]):
                return [self.value(params[0], e, True) for e in v]
            return frozenset(self.hashable(params[0], e) for e in v)
        if name == "map":
            return {self.hashable(params[0], self.map_key(params[0], k)): self.value(params[1], e, True)
                    for k, e in v.items()}
        if name == "tuple":
            return tuple(self.value(p, e, True) for p, e in zip(params, v))
        udt = self.schema.udt(name)
        if udt is not None:
            ks, fields = udt
            out = {"_type": name, "_keyspace": ks}
            for fname, ftype in fields:
                out[fname] = self.value(ftype, v.get(fname), True)
            return out
        raise ValueError(f"no conversion for CQL type {t}")

    def is_udt(self, t):
        return self.schema.udt(t[0]) is not None

    @staticmethod
    def map_key(t, k):
        # Keys of non-text types are printed as strings of their JSON.
        if t[0] in ("text", "ascii", "varchar"):
            return k
        return json.loads(k, parse_float=decimal.Decimal)

    def hashable(self, t, v):
        return hashable(self.value(t, v))


def hashable(v):
    """The hashable form halvex gives set members and map keys."""
    if isinstance(v, (list, tuple)):
        return tuple(hashable(e) for e in v)
    if isinstance(v, (set, frozenset)):
        return frozenset(v)
    if isinstance(v, dict):
        if "_type" in v and "_keyspace" in v:
            return frozenset((k, hashable(e)) for k, e in v.items())
        return tuple((hashable(k), hashable(e)) for k, e in v.items())
    return v


# ---------------------------------------------------------------- rows


def read_jsonl(path):
    path = Path(path)
    opener = gzip.open if path.suffix == ".gz" else open
    with opener(path, "rt", encoding="utf-8") as f:
        return [json.loads(line, parse_float=decimal.Decimal) for line in f if line.strip()]


def live_rows_path(table_dump_dir):
    for name in ("live-rows.jsonl", "live-rows.jsonl.gz"):
        p = Path(table_dump_dir) / name
        if p.exists():
            return p
    return None


def same(a, b):
    """== that also takes NaN for NaN, wherever it sits; `b` is the expected
    side."""
    if isinstance(b, NonFinite):
        return (isinstance(a, float) and not math.isfinite(a)) or (b.or_none and a is None)
    if isinstance(a, float) and isinstance(b, float):
        return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))
    if type(a) is not type(b):
        return False
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b

#!/usr/bin/env python3
"""Writes the schema and statements of tests/data/cassandra-generated/wide-types: schema.cql and statements.cql.

  ./wide_types_corpus.py OUT_DIR

A table whose serialization header holds long texts: a user type of 150 text fields (a column of it frozen, one
not), a tuple of 150 elements, and regular and static columns whose names are 300 characters long. One statement
per line; "-- flush" ends a generation. Every write carries USING TIMESTAMP. Deterministic: regenerating it
changes nothing.
"""
import sys
from pathlib import Path

KS = "wide"
TABLE_ID = "5e1d7a00-0000-4000-8000-000000000150"
FIELDS = 150
BASE = 1717200000000000  # µs


def long_name(stem):
    """A 300-character identifier: the stem, then filler up to the length."""
    filler = "_abcdefghijklmnopqrstuvwxyz0123456789"
    name = stem
    while len(name) < 300:
        name += filler
    return name[:300]


LONG = long_name("long_regular_column")
LONG_STATIC = long_name("long_static_column")
# The tuple's elements alternate int and text.
TUPLE_TYPES = ["int" if i % 2 == 0 else "text" for i in range(FIELDS)]


def field(i):
    return f"f{i:03d}"


def schema():
    fields = ", ".join(f"{field(i)} text" for i in range(1, FIELDS + 1))
    return "\n\n".join([
        f"CREATE KEYSPACE {KS} WITH replication = {{'class': 'SimpleStrategy', 'replication_factor': 1}};",
        f"CREATE TYPE {KS}.w150 ({fields});",
        f"CREATE TABLE {KS}.t (k int, c int, u w150, fu frozen<w150>, tp tuple<{', '.join(TUPLE_TYPES)}>, "
        f"{LONG} text, {LONG_STATIC} text static, PRIMARY KEY (k, c)) WITH ID = {TABLE_ID};",
    ]) + "\n"


def udt(values):
    """A user type literal of the fields given ({index: text}); the others are left out (null)."""
    return "{" + ", ".join(f"{field(i)}: '{v}'" for i, v in sorted(values.items())) + "}"


def tuple_literal(step, nulls=()):
    parts = []
    for i, kind in enumerate(TUPLE_TYPES):
        if i in nulls:
            parts.append("null")
        elif kind == "int":
            parts.append(str(i * step))
        else:
            parts.append(f"'e{i}-{step}'")
    return "(" + ", ".join(parts) + ")"


def statements():
    every = {i: f"v{i}" for i in range(1, FIELDS + 1)}
    some = {i: f"s{i}" for i in range(1, FIELDS + 1) if i % 7 == 0 or i == FIELDS}
    ts = BASE
    lines = []

    def at():
        nonlocal ts
        ts += 1
        return ts

    cols = f"k, c, u, fu, tp, {LONG}, {LONG_STATIC}"
    lines.append(f"INSERT INTO {KS}.t ({cols}) VALUES (1, 1, {udt(every)}, {udt(every)}, {tuple_literal(1)}, "
                 f"'the long-named column', 'the long-named static') USING TIMESTAMP {at()}")
    lines.append(f"INSERT INTO {KS}.t (k, c, u, fu, tp) VALUES (1, 2, {udt(some)}, {udt(some)}, "
                 f"{tuple_literal(2, nulls=range(10, 140))}) USING TIMESTAMP {at()}")
    lines.append(f"UPDATE {KS}.t USING TIMESTAMP {at()} SET u.{field(FIELDS)} = 'last', {LONG} = 'only this' "
                 f"WHERE k = 2 AND c = 1")
    lines.append("-- flush")
    lines.append(f"UPDATE {KS}.t USING TIMESTAMP {at()} SET u.{field(1)} = 'first again', "
                 f"{LONG_STATIC} = 'static again' WHERE k = 1 AND c = 1")
    lines.append(f"DELETE u.{field(75)} FROM {KS}.t USING TIMESTAMP {at()} WHERE k = 1 AND c = 1")
    lines.append(f"INSERT INTO {KS}.t (k, c, fu, tp) VALUES (3, 1, {udt({FIELDS: 'only the last'})}, "
                 f"{tuple_literal(3)}) USING TIMESTAMP {at()}")
    return "\n".join(lines) + "\n"


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    (out / "schema.cql").write_text(schema())
    (out / "statements.cql").write_text(statements())


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the schema and statements of set6_compaction: schema.cql and statements.cql.

  ./compaction_set.py OUT_DIR PREFIX...

One group of tables per PREFIX ("c" gives c_none, c_lz4, ...; "c41" gives c41_none, ...): one
table per compressor (none, LZ4, Zstd, Snappy, Deflate) holding a few rows, the smallest case
of a compaction output, and c_lz4_1k, whose rows fill several 1 KiB chunks. Every table gets the
same statements, in two generations ("-- flush" between them): rows, then more rows, an
overwrite and deletions for the compaction to merge. Every write carries USING TIMESTAMP. The
output is deterministic (a fixed seed).
"""
import hashlib
import random
import sys
import uuid

KS = "set6_compaction"
BASE = 1717200000000000  # µs: the pinned write time

# (suffix, compression options)
SMALL = [
    ("none", "{'enabled': 'false'}"),
    ("lz4", "{'class': 'LZ4Compressor'}"),
    ("zstd", "{'class': 'ZstdCompressor'}"),
    ("snappy", "{'class': 'SnappyCompressor'}"),
    ("deflate", "{'class': 'DeflateCompressor'}"),
]
CHUNKS = ("lz4_1k", "{'class': 'LZ4Compressor', 'chunk_length_in_kb': '1'}")
WORDS = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore".split()


def table_id(table):
    d = bytearray(hashlib.md5(f"{KS}.{table}".encode()).digest())
    d[6] = (d[6] & 0x0F) | 0x30
    d[8] = (d[8] & 0x3F) | 0x80
    return str(uuid.UUID(bytes=bytes(d)))


def schema(prefixes):
    out = [f"-- {KS}: tables of a few generations compacted into one by Cassandra (see ../../README.md)",
           f"CREATE KEYSPACE {KS} WITH replication = {{'class': 'SimpleStrategy', 'replication_factor': 1}};"]
    for prefix in prefixes:
        for suffix, compression in SMALL:
            t = f"{prefix}_{suffix}"
            out.append(f"CREATE TABLE {KS}.{t} (pk int PRIMARY KEY, v text) WITH ID = {table_id(t)}"
                       f" AND compression = {compression};")
        t = f"{prefix}_{CHUNKS[0]}"
        out.append(f"CREATE TABLE {KS}.{t} (pk int, ck int, v text, PRIMARY KEY (pk, ck)) WITH ID = {table_id(t)}"
                   f" AND compression = {CHUNKS[1]};")
    return "\n".join(out) + "\n"


class Clock:
    def __init__(self):
        self.n = 0

    def __call__(self):
        self.n += 1
        return BASE + self.n


def small_statements(table):
    ts = Clock()
    first = [f"INSERT INTO {KS}.{table} (pk, v) VALUES ({pk}, '{v}') USING TIMESTAMP {ts()}"
             for pk, v in ((1, "one"), (2, "two"), (3, "three"))]
    second = [f"INSERT INTO {KS}.{table} (pk, v) VALUES (4, 'four') USING TIMESTAMP {ts()}",
              f"UPDATE {KS}.{table} USING TIMESTAMP {ts()} SET v = 'two again' WHERE pk = 2",
              f"DELETE FROM {KS}.{table} USING TIMESTAMP {ts()} WHERE pk = 3"]
    return first, second


def chunk_statements(table):
    rnd = random.Random(20240606)
    ts = Clock()

    def text():
        return " ".join(rnd.choice(WORDS) for _ in range(rnd.randint(6, 12)))

    def insert(pk, ck):
        return f"INSERT INTO {KS}.{table} (pk, ck, v) VALUES ({pk}, {ck}, '{text()}') USING TIMESTAMP {ts()}"

    first = [insert(pk, ck) for pk in range(3) for ck in range(12)]
    second = [insert(1, ck) for ck in range(12, 20)] + [insert(3, ck) for ck in range(6)] + [
        insert(0, 4),
        f"DELETE FROM {KS}.{table} USING TIMESTAMP {ts()} WHERE pk = 2 AND ck = 7",
        f"DELETE FROM {KS}.{table} USING TIMESTAMP {ts()} WHERE pk = 0 AND ck >= 10",
    ]
    return first, second


def statements(prefixes):
    generations = ([], [])
    for prefix in prefixes:
        for suffix, _ in SMALL:
            for g, lines in zip(generations, small_statements(f"{prefix}_{suffix}")):
                g.extend(lines)
        for g, lines in zip(generations, chunk_statements(f"{prefix}_{CHUNKS[0]}")):
            g.extend(lines)
    return "\n".join(["-- One statement per line; \"-- flush\" ends a generation of every table.",
                      "-- Written by tools/cassandra-fixtures/compaction_set.py. Every group of tables (c_*, and c41_* in",
                      "-- nb) gets the same statements under its own names.",
                      *generations[0], "-- flush", *generations[1]]) + "\n"


def main():
    out, prefixes = sys.argv[1], sys.argv[2:]
    with open(f"{out}/schema.cql", "w") as f:
        f.write(schema(prefixes))
    with open(f"{out}/statements.cql", "w") as f:
        f.write(statements(prefixes))


if __name__ == "__main__":
    main()

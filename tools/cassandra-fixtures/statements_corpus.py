#!/usr/bin/env python3
"""Writes the statement corpus of the `apply` command: schema.cql and statements.cql.

  ./statements_corpus.py OUT_DIR

One statement per line; "-- flush" ends a generation. Every write carries USING TIMESTAMP.
The corpus is deterministic (a fixed seed), so regenerating it changes nothing.

For exploration only (the committed corpus uses neither): CORPUS_SEED=N draws the random mix
from another seed, and CORPUS_TIES=1 lets the writes of its first table share timestamps too.
"""
import hashlib
import os
import random
import sys
import uuid

KS = "stmts"
BASE = 1717200000000000  # µs: the pinned write time


def table_id(table):
    d = bytearray(hashlib.md5(f"{KS}.{table}".encode()).digest())
    d[6] = (d[6] & 0x0F) | 0x30
    d[8] = (d[8] & 0x3F) | 0x80
    return str(uuid.UUID(bytes=bytes(d)))


TABLES = {
    "scalars": "k int, c int, v text, a ascii, n int, big bigint, b blob, bo boolean, d double, f float, "
               "ts timestamp, u uuid, tu timeuuid, ip inet, vi varint, ti tinyint, si smallint, dt date, tm time, "
               "PRIMARY KEY (k, c)",
    "colls": "k int PRIMARY KEY, l list<int>, s set<text>, m map<text, int>, fl frozen<list<int>>, "
             "fs frozen<set<int>>, fm frozen<map<int, text>>, ls list<frozen<set<int>>>",
    "udts": "k int, c int, a addr, fa frozen<addr>, t tuple<int, text>, la list<frozen<addr>>, "
            "PRIMARY KEY (k, c)",
    "statics": "k int, c int, s int static, sl list<int> static, sa addr static, v int, "
               "PRIMARY KEY (k, c)",
    "multi": "k1 int, k2 text, c1 int, c2 int, v int, w text, PRIMARY KEY ((k1, k2), c1, c2)",
    "nocl": "k text PRIMARY KEY, v int, w text",
    "mixed": "k int, c int, v int, t text, l list<int>, s set<int>, m map<int, int>, fl frozen<list<int>>, "
             "st int static, u addr, PRIMARY KEY (k, c)",
    "ties": "k int, c int, v int, t text, s set<int>, m map<int, int>, fl frozen<list<int>>, "
            "st int static, u addr, PRIMARY KEY (k, c)",
    # Statements Cassandra applies and Halvex refuses on purpose; never compared as data.
    "diffs": "k int, c int, v int, d decimal, ts timestamp, l list<int>, m map<text, int>, vi varint, ti tinyint, "
             "si smallint, dt date, tm time, du duration, db double, tp tuple<int, text>, fa frozen<addr>, "
             "PRIMARY KEY (k, c)",
}
OPTIONS = {
    "multi": " AND CLUSTERING ORDER BY (c1 ASC, c2 DESC)",
}
DEFAULT_TTL = {"nocl": None}


def schema():
    out = [f"CREATE KEYSPACE {KS} WITH replication = {{'class': 'SimpleStrategy', 'replication_factor': 1}};",
           f"CREATE TYPE {KS}.addr (street text, zip int, tags frozen<set<text>>);"]
    for t, cols in TABLES.items():
        out.append(f"CREATE TABLE {KS}.{t} ({cols}) WITH ID = {table_id(t)}{OPTIONS.get(t, '')};")
    out.append(f"CREATE TABLE {KS}.ttl_default (k int PRIMARY KEY, v int, w text) WITH ID = {table_id('ttl_default')}"
               " AND default_time_to_live = 100000000;")
    return "\n\n".join(out) + "\n"


class Corpus:
    def __init__(self):
        self.lines = []
        self.ts = BASE

    def at(self, step=1):
        self.ts += step
        return self.ts

    def add(self, text):
        self.lines.append(text)

    def flush(self):
        self.lines.append("-- flush")


def random_mix(c, r, table, ties):
    """Three generations of 60 random statements on `table`; with `ties`, writes share timestamps
    (lists left out: each writer makes up its own list cell ids)."""
    stamps = list(range(BASE + 10_000, BASE + 10_000 + 3 * 60))
    r.shuffle(stamps)
    def value(kind):
        if r.random() < 0.15:
            return "null"
        if kind == "v":
            return str(r.randint(-100, 100))
        if kind == "t":
            return r.choice(["'a'", "'b\\c'", "'d''e'", "''", "'ü'"])
        if kind in ("l", "fl"):
            return "[" + ", ".join(str(r.randint(0, 9)) for _ in range(r.randint(0, 3))) + "]"
        if kind == "s":
            return "{" + ", ".join(str(r.randint(0, 9)) for _ in range(r.randint(0, 3))) + "}"
        if kind == "m":
            keys = dict.fromkeys(r.randint(0, 5) for _ in range(r.randint(0, 3)))
            return "{" + ", ".join(f"{key}: {r.randint(0, 9)}" for key in keys) + "}"
        if kind == "st":
            return str(r.randint(0, 50))
        return "{" + ", ".join(f for f in (f"street: 'r{r.randint(0, 9)}'" if r.random() < 0.7 else "",
                                            f"zip: {r.randint(0, 99)}" if r.random() < 0.7 else "") if f) + "}"
    regular = ["v", "t", "s", "m", "fl", "u"] if ties else ["v", "t", "l", "s", "m", "fl", "u"]
    for generation in range(3):
        for _ in range(60):
            ts = BASE + 10_000 + r.randint(0, 25) if ties else stamps.pop()
            k = r.randint(0, 3)
            ck = r.randint(0, 4)
            using = f"USING TIMESTAMP {ts}"
            roll = r.random()
            if roll < 0.15 or roll > 0.35:
                using = f"USING TTL {r.choice([10, 100000000])} AND TIMESTAMP {ts}" if r.random() < 0.2 else using
            op = r.random()
            if op < 0.35:
                cols = r.sample(regular, r.randint(1, 3)) + (["st"] if r.random() < 0.2 else [])
                c.add(f"INSERT INTO {KS}.{table} (k, c, {', '.join(cols)}) VALUES ({k}, {ck}, "
                      f"{', '.join(value(x) for x in cols)}) {using}")
            elif op < 0.6:
                cols = r.sample(regular, r.randint(1, 3))
                c.add(f"UPDATE {KS}.{table} {using} SET {', '.join(f'{x} = {value(x)}' for x in cols)} "
                      f"WHERE k = {k} AND c = {ck}")
            elif op < 0.65:
                c.add(f"UPDATE {KS}.{table} {using} SET st = {value('st')} WHERE k = {k}")
            elif op < 0.75:
                cols = r.sample(regular, r.randint(1, 2))
                c.add(f"DELETE {', '.join(cols)} FROM {KS}.{table} USING TIMESTAMP {ts} WHERE k = {k} AND c = {ck}")
            elif op < 0.82:
                c.add(f"DELETE FROM {KS}.{table} USING TIMESTAMP {ts} WHERE k = {k} AND c = {ck}")
            elif op < 0.92:
                lo, hi = sorted(r.sample(range(0, 6), 2))
                c.add(f"DELETE FROM {KS}.{table} USING TIMESTAMP {ts} WHERE k = {k} AND c {r.choice(['>', '>='])} {lo} "
                      f"AND c {r.choice(['<', '<='])} {hi}")
            elif op < 0.96:
                c.add(f"DELETE st FROM {KS}.{table} USING TIMESTAMP {ts} WHERE k = {k}")
            else:
                c.add(f"DELETE FROM {KS}.{table} USING TIMESTAMP {ts} WHERE k = {k}")
        c.flush()


def main(out):
    r = random.Random(int(os.environ.get("CORPUS_SEED", "20240601")))
    c = Corpus()
    T = lambda: f"USING TIMESTAMP {c.at()}"
    TT = lambda ttl: f"USING TTL {ttl} AND TIMESTAMP {c.at()}"

    texts = ["'plain'", "'it''s'", "'back\\slash'", "'a\\nb'", "'C:\\\\dir\\\\file'", "'tab\\t'", "'ünïcödé ✓'",
             "''", "'\\'''"]
    # scalars: every type, nulls, overwrites, TTLs.
    for k in range(6):
        for ck in range(3):
            v = texts[(k * 3 + ck) % len(texts)]
            c.add(f"INSERT INTO {KS}.scalars (k, c, v, a, n, big, b, bo, d, f, ts, u, tu, ip, vi, ti, si, dt, tm) VALUES "
                  f"({k}, {ck}, {v}, 'asc{ck}', {r.randint(-2**31, 2**31 - 1)}, {r.randint(-2**63, 2**63 - 1)}, "
                  f"0x{r.getrandbits(48):012x}, {str(r.random() < 0.5).lower()}, {r.uniform(-1e6, 1e6):.6f}, 1.5, "
                  f"{r.randint(0, 2**41)}, {uuid.UUID(int=r.getrandbits(128), version=4)}, "
                  f"{uuid.UUID(fields=(r.getrandbits(32), r.getrandbits(16), 0x1000 | r.getrandbits(12), 0x80 | r.getrandbits(6), r.getrandbits(8), 0x010203040506))}, '10.0.{k}.{ck}', {r.randint(-2**62, 2**62)}, "
                  f"{r.randint(-128, 127)}, {r.randint(-32768, 32767)}, {2**31 + r.randint(-10000, 30000)}, "
                  f"{r.randint(0, 86399999999999)}) {T()}")
    c.add(f"INSERT INTO {KS}.scalars (k, c, v, n) VALUES (10, 0, null, null) {T()}")
    c.add(f"INSERT INTO {KS}.scalars (k, c) VALUES (10, 1) {T()}")
    c.add(f"INSERT INTO {KS}.scalars (k, c, v, ip) VALUES (10, 2, 'v6', '::1') {T()}")
    c.add(f"INSERT INTO {KS}.scalars (k, c, ip, b) VALUES (10, 3, '2001:db8::ff00:42:8329', 0x) {T()}")
    c.add(f"INSERT INTO {KS}.scalars (k, c, n, big, ti, si) VALUES (11, 0, -2147483648, -9223372036854775807, -128, 32767) {T()}")
    c.add(f"INSERT INTO {KS}.scalars (k, c, d, f) VALUES (11, 1, -0.0, 3.4028235E38) {T()}")
    c.add(f"INSERT INTO {KS}.scalars (k, c, v) VALUES (12, 0, 'short ttl') {TT(3600)}")
    c.add(f"INSERT INTO {KS}.scalars (k, c, v) VALUES (12, 1, 'long ttl') {TT(100000000)}")
    c.add(f"INSERT INTO {KS}.scalars (k, c, v) VALUES (12, 2, 'zero ttl') {TT(0)}")
    c.add(f"UPDATE {KS}.scalars {TT(5000)} SET v = 'upd ttl' WHERE k = 12 AND c = 3")
    c.add(f"UPDATE {KS}.scalars {T()} SET v = 'only update', n = 5 WHERE k = 13 AND c = 0")
    c.add(f"UPDATE {KS}.scalars {T()} SET v = null WHERE k = 13 AND c = 1")
    c.add(f"UPDATE {KS}.scalars {T()} SET V = 'caps', \"n\" = 7 WHERE K = 13 AND C = 2")
    c.add(f"INSERT INTO {KS}.Scalars (K, C, V) VALUES (13, 3, 'caps insert') {T()}")
    c.add(f"INSERT INTO {KS}.scalars (k, c, v) VALUES (14, 0, 'text with ; semicolon') {T()};")
    c.add(f"  insert   into {KS}.scalars (k, c, v) values (14, 1, 'lower case') {T()}  ")
    for k in range(3):
        for ck in range(4):
            c.add(f"INSERT INTO {KS}.scalars (k, c, v, n) VALUES ({20 + k}, {ck}, 'row {ck}', {ck}) {T()}")
    c.flush()
    # Overwrites and deletions of the first generation.
    c.add(f"INSERT INTO {KS}.scalars (k, c, v) VALUES (0, 0, 'overwritten') {T()}")
    c.add(f"INSERT INTO {KS}.scalars (k, c, v) VALUES (0, 1, 'older write loses') USING TIMESTAMP {BASE - 5}")
    c.add(f"UPDATE {KS}.scalars {T()} SET v = null, n = null WHERE k = 1 AND c = 0")
    c.add(f"DELETE v, n FROM {KS}.scalars {T()} WHERE k = 1 AND c = 1")
    c.add(f"DELETE FROM {KS}.scalars {T()} WHERE k = 2 AND c = 0")
    c.add(f"DELETE FROM {KS}.scalars {T()} WHERE k = 3")
    c.add(f"DELETE FROM {KS}.scalars {T()} WHERE k = 20 AND c > 1")
    c.add(f"DELETE FROM {KS}.scalars {T()} WHERE k = 21 AND c >= 1 AND c < 3")
    c.add(f"DELETE FROM {KS}.scalars {T()} WHERE k = 22 AND c <= 1")
    c.add(f"DELETE FROM {KS}.scalars USING TIMESTAMP {BASE - 1} WHERE k = 4")
    c.add(f"INSERT INTO {KS}.scalars (k, c, v) VALUES (2, 0, 'after row delete') USING TIMESTAMP {BASE + 1}")
    c.add(f"DELETE v FROM {KS}.scalars {T()} WHERE k = 13 AND c = 0")
    c.add(f"DELETE n FROM {KS}.scalars {T()} WHERE k = 13 AND c = 0")
    c.flush()

    # Collections, frozen and not.
    for k in range(8):
        l = ", ".join(str(r.randint(-50, 50)) for _ in range(r.randint(0, 4)))
        s = ", ".join(f"'e{r.randint(0, 5)}'" for _ in range(r.randint(0, 4)))
        # Keys unique: of a repeated map key Cassandra keeps a value it picks differently from run to run.
        m = ", ".join(f"'k{key}': {r.randint(0, 99)}" for key in dict.fromkeys(r.randint(0, 5) for _ in range(r.randint(0, 4))))
        fl = ", ".join(str(r.randint(-5, 5)) for _ in range(r.randint(0, 3)))
        fs = ", ".join(str(r.randint(-5, 5)) for _ in range(r.randint(0, 4)))
        fm = ", ".join(f"{key}: 'v{r.randint(0, 9)}'" for key in dict.fromkeys(r.randint(-3, 3) for _ in range(r.randint(0, 3))))
        c.add(f"INSERT INTO {KS}.colls (k, l, s, m, fl, fs, fm) VALUES ({k}, [{l}], {{{s}}}, {{{m}}}, [{fl}], "
              f"{{{fs}}}, {{{fm}}}) {T()}")
    c.add(f"INSERT INTO {KS}.colls (k, l, s, m, fl) VALUES (20, null, null, null, null) {T()}")
    c.add(f"INSERT INTO {KS}.colls (k, ls) VALUES (21, [{{3, 1, 2}}, {{}}, {{1}}]) {T()}")
    c.add(f"INSERT INTO {KS}.colls (k, s, m) VALUES (22, {{'b', 'a', 'b'}}, {{'y': 2, 'x': 3}}) {T()}")
    c.add(f"INSERT INTO {KS}.colls (k, fs, fm) VALUES (23, {{3, 1, 3, 2}}, {{2: 'b', 1: 'a'}}) {T()}")
    c.add(f"INSERT INTO {KS}.colls (k, l) VALUES (24, [1, 2, 3]) {TT(7200)}")
    c.add(f"INSERT INTO {KS}.colls (k, m) VALUES (25, {{}}) {T()}")
    c.add(f"INSERT INTO {KS}.colls (k, m) VALUES (26, {{'a\\b': 1, 'it''s': 2}}) {T()}")
    c.flush()
    for k in range(8):
        if k % 2 == 0:
            c.add(f"UPDATE {KS}.colls {T()} SET l = [{k}, {k + 1}], s = {{'new'}} WHERE k = {k}")
        else:
            c.add(f"UPDATE {KS}.colls {T()} SET m = {{'only': {k}}}, fl = [{k}] WHERE k = {k}")
    c.add(f"UPDATE {KS}.colls {T()} SET l = null, fm = null WHERE k = 1")
    c.add(f"UPDATE {KS}.colls {T()} SET s = {{}} WHERE k = 3")
    c.add(f"DELETE l, m FROM {KS}.colls {T()} WHERE k = 5")
    c.add(f"DELETE fs FROM {KS}.colls {T()} WHERE k = 6")
    c.add(f"DELETE FROM {KS}.colls {T()} WHERE k = 7")
    c.add(f"UPDATE {KS}.colls {T()} SET l = [9, 9] WHERE k = 30")
    c.add(f"UPDATE {KS}.colls USING TIMESTAMP {BASE + 2} SET l = [0] WHERE k = 0")
    c.add(f"UPDATE {KS}.colls {TT(100000000)} SET m = {{'ttl': 1}} WHERE k = 31")
    c.flush()

    # User types and tuples.
    for k in range(4):
        for ck in range(2):
            c.add(f"INSERT INTO {KS}.udts (k, c, a, fa, t) VALUES ({k}, {ck}, {{street: 'S{k}', zip: {k * 10 + ck}}}, "
                  f"{{zip: {ck}, street: 'F{k}', tags: {{'b', 'a'}}}}, ({k}, 't{ck}')) {T()}")
    c.add(f"INSERT INTO {KS}.udts (k, c, a, fa) VALUES (5, 0, {{zip: 5}}, {{street: null}}) {T()}")
    c.add(f"INSERT INTO {KS}.udts (k, c, a, t) VALUES (5, 1, null, (null, 'x')) {T()}")
    c.add(f"INSERT INTO {KS}.udts (k, c, la) VALUES (5, 2, [{{street: 'L1'}}, {{zip: 2}}]) {T()}")
    c.add(f"INSERT INTO {KS}.udts (k, c, a) VALUES (5, 3, {{ZIP: 9, \"street\": 'quoted'}}) {T()}")
    c.flush()
    c.add(f"UPDATE {KS}.udts {T()} SET a = {{street: 'replaced'}} WHERE k = 0 AND c = 0")
    c.add(f"UPDATE {KS}.udts {T()} SET a = null, fa = null WHERE k = 1 AND c = 0")
    c.add(f"DELETE a FROM {KS}.udts {T()} WHERE k = 2 AND c = 1")
    c.add(f"DELETE FROM {KS}.udts {T()} WHERE k = 3 AND c = 0")
    c.flush()

    # Static columns.
    for k in range(4):
        c.add(f"INSERT INTO {KS}.statics (k, c, s, sl, v) VALUES ({k}, 0, {k}, [{k}, {k}], {k * 10}) {T()}")
        c.add(f"INSERT INTO {KS}.statics (k, c, v) VALUES ({k}, 1, {k * 10 + 1}) {T()}")
    c.add(f"INSERT INTO {KS}.statics (k, s) VALUES (10, 100) {T()}")
    c.add(f"INSERT INTO {KS}.statics (k, s, sa) VALUES (11, 110, {{street: 'st'}}) {T()}")
    c.add(f"UPDATE {KS}.statics {T()} SET s = 120, sl = [1] WHERE k = 12")
    c.flush()
    c.add(f"UPDATE {KS}.statics {T()} SET s = null WHERE k = 0")
    c.add(f"UPDATE {KS}.statics {T()} SET sl = [7, 8] WHERE k = 1")
    c.add(f"DELETE s FROM {KS}.statics {T()} WHERE k = 2")
    c.add(f"DELETE sl FROM {KS}.statics {T()} WHERE k = 3")
    c.add(f"DELETE FROM {KS}.statics {T()} WHERE k = 10")
    c.add(f"UPDATE {KS}.statics {T()} SET s = 1, v = 2 WHERE k = 13 AND c = 0")
    c.flush()

    # Composite keys, two clustering columns (the second DESC), every deletion kind.
    for k1 in range(3):
        for c1 in range(3):
            for c2 in range(4):
                c.add(f"INSERT INTO {KS}.multi (k1, k2, c1, c2, v, w) VALUES ({k1}, 'p{k1}', {c1}, {c2}, "
                      f"{c1 * 10 + c2}, 'w') {T()}")
    c.flush()
    c.add(f"DELETE FROM {KS}.multi {T()} WHERE k1 = 0 AND k2 = 'p0' AND c1 = 1")
    c.add(f"DELETE FROM {KS}.multi {T()} WHERE k1 = 0 AND k2 = 'p0' AND c1 = 2 AND c2 > 1")
    c.add(f"DELETE FROM {KS}.multi {T()} WHERE k1 = 1 AND k2 = 'p1' AND c1 = 0 AND c2 >= 1 AND c2 < 3")
    c.add(f"DELETE FROM {KS}.multi {T()} WHERE k1 = 1 AND k2 = 'p1' AND c1 > 1")
    c.add(f"DELETE FROM {KS}.multi {T()} WHERE k1 = 2 AND k2 = 'p2' AND c1 <= 0")
    c.add(f"DELETE FROM {KS}.multi {T()} WHERE k1 = 2 AND k2 = 'p2' AND c1 = 1 AND c2 = 2")
    c.add(f"DELETE w FROM {KS}.multi {T()} WHERE k1 = 2 AND k2 = 'p2' AND c1 = 2 AND c2 = 0")
    c.add(f"INSERT INTO {KS}.multi (k1, k2, c1, c2, v) VALUES (0, 'p0', 1, 5, 99) {T()}")
    c.add(f"DELETE FROM {KS}.multi {T()} WHERE k1 = 5 AND k2 = 'p5'")
    c.add(f"DELETE FROM {KS}.multi {T()} WHERE k1 = 6 AND k2 = 'p6' AND c1 = 1 AND c2 < 2")
    c.flush()

    # A table without clustering columns.
    for i in range(10):
        c.add(f"INSERT INTO {KS}.nocl (k, v, w) VALUES ('key{i}', {i}, 'w{i}') {T()}")
    c.add(f"DELETE FROM {KS}.nocl {T()} WHERE k = 'key1'")
    c.add(f"DELETE v FROM {KS}.nocl {T()} WHERE k = 'key2'")
    c.add(f"UPDATE {KS}.nocl {T()} SET v = null WHERE k = 'key3'")
    c.add(f"UPDATE {KS}.nocl {T()} SET w = 'fresh' WHERE k = 'key20'")
    c.add(f"INSERT INTO {KS}.nocl (k) VALUES ('key21') {T()}")
    c.flush()
    c.add(f"UPDATE {KS}.nocl {T()} SET w = null WHERE k = 'key20'")
    c.add(f"INSERT INTO {KS}.nocl (k, v) VALUES ('key1', 100) USING TIMESTAMP {BASE}")
    c.flush()

    # INSERT JSON: omitted columns become null; nulls delete.
    c.add(f"INSERT INTO {KS}.nocl JSON '{{\"k\": \"json1\", \"v\": 1, \"w\": \"x\"}}' {T()}")
    c.add(f"INSERT INTO {KS}.nocl JSON '{{\"k\": \"key4\", \"v\": 44}}' {T()}")
    c.add(f"INSERT INTO {KS}.nocl JSON '{{\"k\": \"key5\", \"v\": null, \"w\": \"it''s\"}}' {T()}")
    c.add(f"INSERT INTO {KS}.nocl JSON '{{\"K\": \"json2\", \"V\": \"12\"}}' {T()}")
    c.add(f"INSERT INTO {KS}.colls JSON '{{\"k\": 40, \"l\": [3, 1], \"s\": [\"b\", \"a\", \"b\"], \"m\": {{\"z\": 1, \"a\": 2}}, "
          f"\"fs\": [2, 1], \"fm\": {{\"2\": \"two\", \"1\": \"one\"}}}}' {T()}")
    c.add(f"INSERT INTO {KS}.colls JSON '{{\"k\": 0}}' {T()}")
    c.add(f"INSERT INTO {KS}.udts JSON '{{\"k\": 7, \"c\": 0, \"a\": {{\"street\": \"js\", \"zip\": 1}}, "
          f"\"fa\": {{\"zip\": 2}}, \"t\": [1, \"t\"]}}' {T()}")
    c.add(f"INSERT INTO {KS}.statics JSON '{{\"k\": 1, \"c\": 5, \"v\": 3}}' {T()}")
    c.add(f"INSERT INTO {KS}.scalars JSON '{{\"k\": 30, \"c\": 0, \"v\": \"back\\\\\\\\slash\", \"n\": 1, \"big\": \"77\", "
          f"\"bo\": true, \"d\": 2.5, \"f\": 1, \"ts\": 1700000000000, \"u\": \"{uuid.UUID(int=7, version=4)}\", "
          f"\"ip\": \"1.2.3.4\", \"b\": \"0xcafe\", \"ti\": 3, \"si\": 4, \"vi\": 123456789012}}' {T()}")
    c.add(f"INSERT INTO {KS}.nocl JSON '{{\"k\": \"jsonttl\", \"v\": 5}}' {TT(1000)}")
    c.flush()

    # Batches: one mutation per statement, the batch's timestamp, one time for all.
    c.add(f"BEGIN BATCH USING TIMESTAMP {c.at()} INSERT INTO {KS}.nocl (k, v) VALUES ('b1', 1); "
          f"UPDATE {KS}.nocl SET w = 'bw' WHERE k = 'b1'; DELETE FROM {KS}.nocl WHERE k = 'key6'; APPLY BATCH")
    c.add(f"BEGIN UNLOGGED BATCH INSERT INTO {KS}.nocl (k, v) VALUES ('b2', 2) {T()}; "
          f"INSERT INTO {KS}.nocl (k, v) VALUES ('b3', 3) {TT(500)}; APPLY BATCH;")
    c.add(f"BEGIN BATCH USING TIMESTAMP {c.at()} INSERT INTO {KS}.multi (k1, k2, c1, c2, v) VALUES (7, 'b', 1, 1, 1); "
          f"DELETE FROM {KS}.multi WHERE k1 = 7 AND k2 = 'b' AND c1 = 1; "
          f"INSERT INTO {KS}.multi (k1, k2, c1, c2, v) VALUES (7, 'b', 1, 2, 2) USING TTL 100000000; APPLY BATCH")
    c.add(f"BEGIN BATCH USING TIMESTAMP {c.at()} UPDATE {KS}.colls SET l = [1] WHERE k = 50; "
          f"UPDATE {KS}.colls SET l = [2, 3] WHERE k = 51; APPLY BATCH")
    c.add(f"BEGIN BATCH USING TIMESTAMP {c.at()} INSERT INTO {KS}.statics (k, c, v) VALUES (20, 0, 1); "
          f"UPDATE {KS}.statics SET s = 5 WHERE k = 20; APPLY BATCH")
    c.flush()

    # The table's default TTL.
    c.add(f"INSERT INTO {KS}.ttl_default (k, v) VALUES (1, 1) {T()}")
    c.add(f"INSERT INTO {KS}.ttl_default (k, v) VALUES (2, 2) {TT(0)}")
    c.add(f"INSERT INTO {KS}.ttl_default (k, v) VALUES (3, 3) {TT(50)}")
    c.add(f"UPDATE {KS}.ttl_default {T()} SET w = 'x' WHERE k = 4")
    c.add(f"DELETE v FROM {KS}.ttl_default {T()} WHERE k = 1")
    c.flush()

    # Statements Cassandra refuses: each must be refused here too, and leave nothing behind.
    refused = [
        f"INSERT INTO {KS}.scalars (k, v) VALUES (90, 'no clustering') {T()}",
        f"INSERT INTO {KS}.scalars (c, v) VALUES (0, 'no partition key') {T()}",
        f"INSERT INTO {KS}.scalars (k, c, v) VALUES (null, 0, 'null key') {T()}",
        f"INSERT INTO {KS}.scalars (k, c, v) VALUES (90, null, 'null clustering') {T()}",
        f"INSERT INTO {KS}.scalars (k, c, v) VALUES (90, 0) {T()}",
        f"INSERT INTO {KS}.scalars (k, c, nope) VALUES (90, 0, 1) {T()}",
        f"INSERT INTO {KS}.scalars (k, c, v, v) VALUES (90, 0, 'a', 'b') {T()}",
        f"INSERT INTO {KS}.scalars (k, c, n) VALUES (90, 0, 'text for int') {T()}",
        f"INSERT INTO {KS}.scalars (k, c, n) VALUES (90, 0, 2147483648) {T()}",
        f"INSERT INTO {KS}.scalars (k, c, ti) VALUES (90, 0, 128) {T()}",
        f"INSERT INTO {KS}.scalars (k, c, a) VALUES (90, 0, 'ünï') {T()}",
        f"INSERT INTO {KS}.scalars (k, c, v) VALUES (90, 0, 'ttl too big') {TT(630720001)}",
        f"INSERT INTO {KS}.scalars (k, c, v) VALUES (90, 0, 'negative ttl') {TT(-1)}",
        f"INSERT INTO {KS}.scalars (k, c, tu) VALUES (90, 0, {uuid.UUID(int=5, version=4)}) {T()}",
        f"INSERT INTO {KS}.scalars (k, c, v) VALUES (90, 0, 'x') USING TIMESTAMP 1.5",
        f"UPDATE {KS}.scalars {T()} SET v = 'x' WHERE k = 90",
        f"UPDATE {KS}.scalars {T()} SET c = 1 WHERE k = 90 AND c = 0",
        f"UPDATE {KS}.scalars {T()} SET v = 'x' WHERE k = 90 AND c = 0 AND v = 'y'",
        f"UPDATE {KS}.scalars {T()} SET v = 'x' WHERE k = 90 AND c > 0",
        f"UPDATE {KS}.colls {T()} SET l = [null] WHERE k = 90",
        f"UPDATE {KS}.colls {T()} SET m = {{'a': null}} WHERE k = 90",
        f"UPDATE {KS}.statics {T()} SET s = 1 WHERE k = 90 AND c = 0",
        f"UPDATE {KS}.udts {T()} SET a = {{nope: 1}} WHERE k = 90 AND c = 0",
        f"DELETE FROM {KS}.scalars {T()} WHERE c = 0",
        f"DELETE FROM {KS}.scalars {T()} WHERE k > 0",
        f"DELETE FROM {KS}.scalars {T()} WHERE k = 90 AND v = 'x'",
        f"DELETE v FROM {KS}.scalars {T()} WHERE k = 90",
        f"DELETE v FROM {KS}.scalars {T()} WHERE k = 90 AND c > 0",
        f"DELETE k FROM {KS}.scalars {T()} WHERE k = 90 AND c = 0",
        f"DELETE nope FROM {KS}.scalars {T()} WHERE k = 90 AND c = 0",
        f"DELETE FROM {KS}.scalars {T()} WHERE k = 90 AND c > 0 AND c > 1",
        f"DELETE FROM {KS}.scalars {T()} WHERE k = 90 AND c = 0 AND c = 1",
        f"DELETE FROM {KS}.multi {T()} WHERE k1 = 90 AND k2 = 'x' AND c2 = 1",
        f"DELETE FROM {KS}.multi {T()} WHERE k1 = 90 AND k2 = 'x' AND c1 > 1 AND c2 = 1",
        f"DELETE s FROM {KS}.statics {T()} WHERE k = 90 AND c = 0",
        f"DELETE FROM {KS}.scalars USING TTL 10 AND TIMESTAMP {c.at()} WHERE k = 90 AND c = 0",
        f"INSERT INTO {KS}.nocl (k, v) VALUES ('', 1) {T()}",
        f"INSERT INTO {KS}.nocl JSON '{{\"k\": \"j\", \"nope\": 1}}' {T()}",
        f"INSERT INTO {KS}.nocl JSON '{{\"v\": 1}}' {T()}",
        f"INSERT INTO {KS}.nocl JSON '[1]' {T()}",
        f"INSERT INTO {KS}.nocl JSON 'not json' {T()}",
        f"BEGIN BATCH USING TTL 10 AND TIMESTAMP {c.at()} INSERT INTO {KS}.nocl (k, v) VALUES ('rb', 1); APPLY BATCH",
        f"BEGIN BATCH USING TIMESTAMP {c.at()} INSERT INTO {KS}.nocl (k, v) VALUES ('rb', 1) {T()}; APPLY BATCH",
        f"BEGIN BATCH USING TIMESTAMP {c.at()} INSERT INTO {KS}.nocl (k, v) VALUES ('rb', 1); "
        f"INSERT INTO {KS}.nocl (k, v) VALUES ('rb2', 'bad'); APPLY BATCH",
        f"BEGIN COUNTER BATCH USING TIMESTAMP {c.at()} UPDATE {KS}.nocl SET v = 1 WHERE k = 'rb'; APPLY BATCH",
        f"SELECT * FROM {KS}.nocl",
    ]
    for s in refused:
        c.add(s)
    c.flush()

    # A random mix over one table in three generations: out-of-order timestamps (all distinct, so
    # no two list writes share one), TTLs that run out before the reference time and ones that
    # do not, nulls, and every deletion kind over rows the other generations hold. Then the same
    # on a table without lists whose writes share timestamps, which is how equal times reconcile.
    random_mix(c, r, "mixed", ties=bool(os.environ.get("CORPUS_TIES")))
    random_mix(c, r, "ties", ties=True)

    # Accepted by Cassandra, refused here: each is listed with its reason in the test.
    c.add(f"UPDATE {KS}.diffs {T()} SET l = l + [1] WHERE k = 1 AND c = 1")
    c.add(f"UPDATE {KS}.diffs {T()} SET l += [1] WHERE k = 1 AND c = 1")
    c.add(f"UPDATE {KS}.diffs {T()} SET m['a'] = 1 WHERE k = 1 AND c = 1")
    c.add(f"DELETE m['a'] FROM {KS}.diffs {T()} WHERE k = 1 AND c = 1")
    c.add(f"INSERT INTO {KS}.diffs (k, c, v) VALUES (1, 2, 3) IF NOT EXISTS {T()}")
    c.add(f"UPDATE {KS}.diffs {T()} SET v = 1 WHERE k = 1 AND c = 2 IF v = 3")
    c.add(f"INSERT INTO {KS}.diffs (k, c, d) VALUES (1, 3, 1.5) {T()}")
    c.add(f"INSERT INTO {KS}.diffs (k, c, ts) VALUES (1, 4, '2024-01-01') {T()}")
    c.add(f"DELETE FROM {KS}.diffs {T()} WHERE k IN (1, 2)")
    c.add(f"INSERT INTO {KS}.diffs JSON '{{\"k\": 1, \"c\": 5}}' DEFAULT UNSET {T()}")
    # INSERT JSON forms Cassandra reads and the writer does not convert.
    json_forms = [
        '"d": 1.5', '"d": "1.5"', '"vi": "123456789012345678901234567890"', '"vi": 123456789012345678901234567890',
        '"ti": "3"', '"si": "4"', '"l": "[1, 2]"', '"m": "{\\"a\\": 1}"', '"tp": "[1, \\"a\\"]"',
        '"fa": "{\\"zip\\": 1}"', '"dt": "2024-06-01"', '"tm": "12:34:56.789"', '"ts": "2024-06-01 12:00:00+0000"',
        '"du": "1h30m"', '"db": " 1.5"',
    ]
    for i, form in enumerate(json_forms):
        c.add(f"INSERT INTO {KS}.diffs JSON '{{\"k\": 2, \"c\": {i}, {form}}}' {T()}")
    c.add(f"INSERT INTO {KS}.diffs JSON '{{\"k\": 1, \"c\": 6}}' DEFAULT NULL {T()}")
    # A column set twice in one statement: Cassandra's parser refuses it when one of the settings replaces the
    # value, alone and in a batch, and takes settings that add to it or set its elements. Two statements of a
    # batch setting one column are taken.
    for s in [
        f"UPDATE {KS}.nocl {T()} SET v = 1, v = 2 WHERE k = 'twice'",
        f"UPDATE {KS}.nocl {T()} SET V = 1, w = 'a', \"v\" = 1 WHERE k = 'twice'",
        f"UPDATE {KS}.mixed {T()} SET l = [1], l = l + [2] WHERE k = 99 AND c = 0",
        f"UPDATE {KS}.mixed {T()} SET m = {{1: 1}}, m[2] = 2 WHERE k = 99 AND c = 0",
        f"UPDATE {KS}.mixed {T()} SET u = {{zip: 1}}, u.street = 'x' WHERE k = 99 AND c = 0",
        f"BEGIN BATCH USING TIMESTAMP {c.at()} INSERT INTO {KS}.nocl (k, v) VALUES ('twice', 1); "
        f"UPDATE {KS}.nocl SET w = 'a', w = 'b' WHERE k = 'twice'; APPLY BATCH",
        f"UPDATE {KS}.diffs {T()} SET l = l + [1], l = l + [2] WHERE k = 3 AND c = 0",
        f"UPDATE {KS}.diffs {T()} SET m['a'] = 1, m['b'] = 2 WHERE k = 3 AND c = 0",
        f"BEGIN BATCH USING TIMESTAMP {c.at()} UPDATE {KS}.nocl SET v = 2 WHERE k = 'twice'; "
        f"UPDATE {KS}.nocl SET v = 1, w = 'b' WHERE k = 'twice'; APPLY BATCH",
    ]:
        c.add(s)
    c.flush()

    # A USING clause of any number of items, a later one of a keyword replacing the earlier (the smaller timestamp
    # too), alone, in a batch's own clause and on a batch's statement; a DELETE's clause takes one TIMESTAMP.
    first, second = c.at(2), c.at(-1)
    for s in [
        f"INSERT INTO {KS}.scalars (k, c, v) VALUES (91, 0, 'ttl twice') USING TTL 5000 AND TTL 100000000 "
        f"AND TIMESTAMP {c.at(2)}",
        f"INSERT INTO {KS}.scalars (k, c, v) VALUES (91, 1, 'timestamp twice') USING TIMESTAMP {first} "
        f"AND TIMESTAMP {second}",
        f"UPDATE {KS}.scalars USING TIMESTAMP {c.at()} AND TTL 100000000 AND TIMESTAMP {c.at()} AND TTL 5000 "
        f"SET v = 'four items' WHERE k = 91 AND c = 2",
        f"BEGIN BATCH USING TIMESTAMP {c.at()} AND TIMESTAMP {c.at()} "
        f"INSERT INTO {KS}.scalars (k, c, v) VALUES (91, 3, 'batch timestamp twice'); "
        f"UPDATE {KS}.scalars USING TTL 5000 AND TTL 100000000 SET v = 'batch ttl twice' WHERE k = 91 AND c = 4; "
        f"APPLY BATCH",
        f"DELETE FROM {KS}.scalars USING TIMESTAMP {c.at()} AND TIMESTAMP {c.at()} WHERE k = 91 AND c = 0",
    ]:
        c.add(s)
    c.flush()

    with open(f"{out}/schema.cql", "w") as f:
        f.write(f"-- The tables of the statement corpus (statements.cql), applied by the fixture tool's apply command.\n\n")
        f.write(schema())
    with open(f"{out}/statements.cql", "w") as f:
        f.write("-- One statement per line; \"-- flush\" ends a generation of every table written since the last one.\n")
        f.write("-- Written by tools/cassandra-fixtures/statements_corpus.py.\n")
        for line in c.lines:
            f.write(line + "\n")


if __name__ == "__main__":
    main(sys.argv[1])

#!/usr/bin/env python3
"""Cassandra's own CQL unit tests (../shared/cassandra-tests) on files halvex writes itself.

For every case keyspace, applies the case's writes through a writable database, one table per write directory
(on a tmpfs when there is one: the syncs cost nothing there), flushing at each "#flush" and at the end, at the
cases' write time, so TTLs count from the moment Cassandra's answers were taken. The written generations are then
gathered (hard links) into one data directory and that folder's compare.py answers every SELECT on them against
Cassandra's answers in gen/oa/answers.jsonl (Cassandra's answers do not depend on the format that wrote the files).

Every disagreement is held to tests/data/cassandra-tests/known-differences-written.tsv: one the list does not hold
fails, and so does a listed one that now agrees. A case whose writes our write path refuses (statements it does not
build) has its disagreements listed with the refusal as the reason.

Without the shared folder (a clone on its own) it says so and passes, or fails under CI=true.

    scripts/cassandra_tests_written.py             check
    scripts/cassandra_tests_written.py --write     rewrite the list from this run
    scripts/cassandra_tests_written.py --verbose   also print compare.py's report
"""
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from shared_fixtures import exit_status_without, shared_path

ROOT = Path(__file__).resolve().parents[1]
SHARED = shared_path("cassandra-tests")
KNOWN = ROOT / "tests" / "data" / "cassandra-tests" / "known-differences-written.tsv"
# The reader's own differences on Cassandra's files: the same statement on our files differs for the same reason.
READER_KNOWN = ROOT / "tests" / "data" / "cassandra-tests" / "known-differences.tsv"
FMT = "oa"  # the answers compared with; the schema file carries the tables' ids
NOW = 1717200000  # the cases' write time (README.md of the cases)
HEADER = ("# Statements of Cassandra's CQL unit tests (../shared/cassandra-tests) where halvex, reading the files its\n"
          "# own writer wrote from the cases' writes, disagrees with Cassandra's answers: answers, test case,\n"
          "# keyspace, and the reason. scripts/cassandra_tests_written.py fails on any other difference and on a\n"
          "# listed statement that now agrees.\n")
DISAGREEMENT = re.compile(r"^H~C (\S+) \[(ct_\d+)\] ")
TARGET = re.compile(r"^\s*(?:INSERT\s+INTO|UPDATE|DELETE\b.*?\bFROM)\s+(?:\"?\w+\"?\.)?\"?(\w+)\"?", re.I | re.S)
KEYSPACE = re.compile(r"\b(ct_\d{4})\b")
CREATE_TABLE = re.compile(r"^\s*CREATE\s+TABLE\s+(?:IF\s+NOT\s+EXISTS\s+)?\w+\.\"?(\w+)\"?", re.I)


def schema_by_keyspace():
    """ks -> (the keyspace's other statements, {table -> its CREATE TABLE}) from gen/oa/schema.cql."""
    out = collections.defaultdict(lambda: ([], {}))
    for line in (SHARED / "gen" / FMT / "schema.cql").read_text(encoding="utf-8").splitlines():
        if not line.strip() or line.startswith("--"):
            continue
        ks = KEYSPACE.search(line)
        if not ks:
            continue
        common, tables = out[ks.group(1)]
        t = CREATE_TABLE.match(line)
        if t:
            tables[t.group(1).lower()] = line
        else:
            common.append(line)
    return out


def write_case(halvex_testing, work, ks, case, schema):
    """Writes the case into one write directory per table; the refusals, as (statement, error)."""
    common, tables = schema
    dbs = {}
    refused = []

    def db_of(table):
        if table not in dbs:
            wd = work / "w" / ks / table
            (wd / "schema").mkdir(parents=True)
            sch = wd / "schema" / "schema.cql"
            sch.write_text("\n".join(common + [tables[table]]) + "\n", encoding="utf-8")
            dbs[table] = halvex_testing.open_writable_at(str(wd), NOW, str(sch))
        return dbs[table]

    for w in case["writes"]:
        if w.strip() == "#flush":
            for db in dbs.values():
                db.flush_run()
            continue
        stmt = re.sub(r"\bcql_test_keyspace\b", ks, w)
        m = TARGET.match(stmt)
        table = m.group(1).lower() if m else None
        if table not in tables:
            refused.append((stmt, "no table named in the statement"))
            continue
        try:
            db_of(table).execute(stmt)
        except Exception as e:  # the write path's refusal: the case's differences carry it
            refused.append((stmt, f"{type(e).__name__}: {e}"))
    for db in dbs.values():
        db.close()  # flushes what is left
    # Gather the generations under one data directory, as compare.py reads them.
    for table in dbs:
        src = work / "w" / ks / table / "data" / ks
        if src.is_dir():
            for tdir in src.iterdir():
                dst = work / FMT / "data" / ks / tdir.name
                dst.mkdir(parents=True, exist_ok=True)
                for f in tdir.iterdir():
                    if f.is_file():
                        os.link(f, dst / f.name)
    return refused


# Why the write path refused a case's statement, first match wins: constructs it does not build, then values
# and schemas Cassandra accepts that it still refuses.
REFUSALS = [
    (r"^\s*UPDATE\b.*\bSET\b.*\b(\w+)\s*=\s*\1\s*[-+]|\bSET\b.*=\s*[\[{].*\+\s*\w+\s+WHERE",
     "not built: SET col = col +/- value (counters, collection add/remove, list append/prepend)"),
    (r"\bWHERE\b.*\bIN\s*\(", "not built: IN in a write's WHERE"),
    (r"\bWHERE\b.*\(\s*\w+(\s*,\s*\w+)*\s*\)\s*(=|<|>|IN\b)", "not built: multi-column relation in a write's WHERE"),
    (r"\bSET\b.*\w\s*\[.*\]\s*=|^\s*DELETE\s+\w+\s*\[", "not built: collection element write or deletion"),
    (r"\bSET\b.*\b\w+\.\w+\s*=|^\s*DELETE\s+\w+\.\w+", "not built: user-type field write or deletion"),
    (r"[(,\[{:]\s*-?(\d+(y|mo|w|d|h|m|s|ms|us|ns))+\s*[,)\]}]|[(,]\s*-?P\w+\s*[,)]",
     "not built: duration literals in writes"),
    (r"\b\w+\s*\(\s*('[^']*')?\s*\)", "not built: function calls in a write's values or WHERE"),
]


# Refusals of values the write path does not convert by design, by the error it gives.
REFUSED_VALUES = [
    (r"cannot coerce string literal to (timestamp|date|time)\b",
     "refused by design: a quoted string for a timestamp, date or time column"),
    (r"a collection, tuple or user type value in a partition key is refused",
     "refused by design: a collection value as a partition key"),
    (r"SchemaError", "schema text the write path's schema loader refuses (Cassandra accepts it)"),
]


def refusal_reason(refused):
    stmt, err = refused[0]
    bare = re.sub(r"'(?:[^']|'')*'", "''", stmt)  # what strings hold is no construct
    kind = next((why for pat, why in REFUSED_VALUES if re.search(pat, err)), None)
    if kind is None:
        kind = next((why for pat, why in REFUSALS if re.search(pat, bare, re.I | re.S)),
                    "write path refuses a statement Cassandra accepts")
    more = f" (+{len(refused) - 1} more)" if len(refused) > 1 else ""
    return f"{kind}: {stmt[:110]} -> {err[:140]}{more}"


def main():
    args = sys.argv[1:]
    started = time.monotonic()
    without = exit_status_without(SHARED, "cassandra-tests (written by halvex)")
    if without is not None:
        return without
    try:
        from halvex import _halvex_testing
    except Exception as e:
        print(f"cassandra-tests (written by halvex): cannot import halvex._halvex_testing ({e})")
        return 1
    sys.path.insert(0, str(SHARED))
    sys.dont_write_bytecode = True  # nothing of ours lands beside the cases
    import compare  # the cases' own loader and comparison (../shared/cassandra-tests/compare.py)

    _, cases, _ = compare.load_cases(FMT)
    ks_rows = [l.rstrip("\n").split("\t") for l in (SHARED / "gen" / FMT / "keyspaces.tsv").read_text(
        encoding="utf-8").splitlines() if l.strip()]
    schemas = schema_by_keyspace()
    shm = Path("/dev/shm")
    base = shm if shm.is_dir() and os.access(shm, os.W_OK) else None
    work = Path(tempfile.mkdtemp(prefix="hx-ct-written-", dir=base))
    refusals = {}
    try:
        (work / FMT / "data").mkdir(parents=True)
        for case, row in zip(cases, ks_rows):
            ks = row[0]
            if len(row) > 4 and row[4]:
                continue  # Cassandra's tool could not write it: no answers to compare with
            refused = write_case(_halvex_testing, work, ks, case, schemas[ks])
            if refused:
                refusals[ks] = refused
        shutil.copy(SHARED / "gen" / FMT / "schema.cql", work / "schema.cql")
        written = time.monotonic() - started
        run = subprocess.run([sys.executable, str(SHARED / "compare.py"), FMT, "--verbose"], capture_output=True,
                             text=True, check=False, env=dict(os.environ, HX_CT_GEN=str(work)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if run.returncode not in (0, 1):
        print(f"compare.py failed ({run.returncode}):\n{run.stdout[-2000:]}{run.stderr[-2000:]}")
        return 1
    lines = run.stdout.splitlines()
    if not lines or "statements agree" not in lines[-1]:
        print(f"compare.py gave no report ({run.returncode}):\n{run.stdout[-2000:]}{run.stderr[-2000:]}")
        return 1
    if "--verbose" in args:
        print(run.stdout)
    reader = {}
    if READER_KNOWN.exists():
        for line in READER_KNOWN.read_text(encoding="utf-8").splitlines():
            if line and not line.startswith("#"):
                fmt, case, ks, why = line.split("\t", 3)
                reader.setdefault((fmt, case, ks), why)
    found = collections.Counter()
    reasons = {}
    for i, line in enumerate(lines):
        m = DISAGREEMENT.match(line)
        if not m:
            continue
        key = (FMT, m.group(1), m.group(2))
        found[key] += 1
        why = lines[i + 1].strip().removeprefix("-> ") if i + 1 < len(lines) else ""
        if m.group(2) in refusals:
            reason = refusal_reason(refusals[m.group(2)])
        elif key in reader:
            reason = "as on Cassandra's files: " + reader[key]
        else:
            reason = why
        reasons.setdefault(key, reason.replace("\t", " ").replace("\n", " ")[:300])
    summary = lines[-1] if lines else ""
    elapsed = time.monotonic() - started
    print(f"cassandra-tests (written by halvex): {summary}; {len(refusals)} cases with refused writes; "
          f"{written:.1f}s writing, {elapsed:.1f}s in all")
    if "--write" in args:
        with KNOWN.open("w", encoding="utf-8") as out:
            out.write(HEADER)
            for key in sorted(found):
                for _ in range(found[key]):
                    out.write("\t".join(key) + "\t" + reasons[key] + "\n")
        print(f"wrote {sum(found.values())} known differences to {KNOWN.relative_to(ROOT)}")
        return 0
    known = collections.Counter()
    if KNOWN.exists():
        for line in KNOWN.read_text(encoding="utf-8").splitlines():
            if line and not line.startswith("#"):
                fmt, case, ks, _ = line.split("\t", 3)
                known[(fmt, case, ks)] += 1
    new, fixed = found - known, known - found
    for key in sorted(new):
        print(f"new difference: {' '.join(key)}: {reasons[key]}")
    for key in sorted(fixed):
        print(f"listed but now agrees (take it off the list): {' '.join(key)}")
    if new or fixed:
        return 1
    print(f"cassandra-tests (written by halvex): every disagreement is listed ({sum(found.values())})")
    return 0


if __name__ == "__main__":
    sys.exit(main())

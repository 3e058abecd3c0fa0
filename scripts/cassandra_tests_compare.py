#!/usr/bin/env python3
"""The comparison with Apache Cassandra's own CQL unit tests (../shared/cassandra-tests), held to a list.

Runs that folder's compare.py, for oa and da, on the SSTables its rebuild.sh writes into $HX_CT_GEN, and holds
every statement where halvex and Cassandra disagree to tests/data/cassandra-tests/known-differences.tsv: a
disagreement the list does not hold fails, and so does a listed one that now agrees (take it off the list).
The list names each statement by its test case (Test:line and keyspace), never by a copy of the case.

Without $HX_CT_GEN holding the files (CI has no Maven to write them) it says so and passes. Without the shared
folder it says so and passes too, or fails under CI=true.
Until the write engine lands the files are Cassandra's own, from rebuild.sh; then they are halvex's writes.

    scripts/cassandra_tests_compare.py            check
    scripts/cassandra_tests_compare.py --write    rewrite the list from this run (it may only shrink)
"""
import collections
import os
import re
import subprocess
import sys
from pathlib import Path

from shared_fixtures import exit_status_without, shared_path

ROOT = Path(__file__).resolve().parents[1]
SHARED = shared_path("cassandra-tests")
KNOWN = ROOT / "tests" / "data" / "cassandra-tests" / "known-differences.tsv"
FORMATS = ("oa", "da")
HEADER = ("# Statements of Cassandra's CQL unit tests (../shared/cassandra-tests) where halvex still disagrees with\n"
          "# Cassandra on the same files: format, test case, keyspace, and the difference when the list was written.\n"
          "# scripts/cassandra_tests_compare.py fails on any other difference and on a listed statement that now\n"
          "# agrees. The list may only shrink.\n")
DISAGREEMENT = re.compile(r"^H~C (\S+) \[(ct_\d+)\] ")


def reason_of(text):
    """The difference, with the reason for the constructs this system does not build."""
    if re.search(r'Identifier\("(m|mo|s|h|d|ms|us|ns|y|w)"\)', text):
        return "not built: duration literals (" + text + ")"
    if "Only a collection column takes a subscript" in text or "Expected From, found Dot" in text:
        return "not built: nested subscripts and fields of a subscript or an aggregate (" + text + ")"
    return text


def disagreements(fmt, env):
    run = subprocess.run([sys.executable, str(SHARED / "compare.py"), fmt, "--verbose"], env=env, capture_output=True,
                         text=True, check=False)
    if run.returncode not in (0, 1):
        sys.exit(f"compare.py {fmt} failed ({run.returncode}):\n{run.stdout[-2000:]}{run.stderr[-2000:]}")
    lines = run.stdout.splitlines()
    found = collections.Counter()
    reasons = {}
    for i, line in enumerate(lines):
        m = DISAGREEMENT.match(line)
        if not m:
            continue
        why = lines[i + 1].strip().removeprefix("-> ") if i + 1 < len(lines) else ""
        key = (fmt, m.group(1), m.group(2))
        found[key] += 1
        reasons.setdefault(key, reason_of(why.replace("\t", " ")[:240]))
    summary = lines[-1] if lines else ""
    return found, reasons, summary


def read_known():
    known = collections.Counter()
    if KNOWN.exists():
        for line in KNOWN.read_text(encoding="utf-8").splitlines():
            if not line or line.startswith("#"):
                continue
            fmt, case, ks, _ = line.split("\t", 3)
            known[(fmt, case, ks)] += 1
    return known


def main():
    without = exit_status_without(SHARED, "cassandra-tests comparison")
    if without is not None:
        return without
    gen = os.environ.get("HX_CT_GEN")
    if not gen or not all((Path(gen) / f / "data" / ".complete").exists() for f in FORMATS):
        print("cassandra-tests comparison: skipped (set HX_CT_GEN to the files ../shared/cassandra-tests/rebuild.sh "
              "writes)")
        return 0
    env = dict(os.environ)
    found = collections.Counter()
    reasons = {}
    for fmt in FORMATS:
        f, r, summary = disagreements(fmt, env)
        found += f
        reasons.update(r)
        print(f"cassandra-tests {fmt}: {summary}")
    if "--write" in sys.argv[1:]:
        with KNOWN.open("w", encoding="utf-8") as out:
            out.write(HEADER)
            for key in sorted(found):
                for _ in range(found[key]):
                    out.write("\t".join(key) + "\t" + reasons[key] + "\n")
        print(f"wrote {sum(found.values())} known differences to {KNOWN.relative_to(ROOT)}")
        return 0
    known = read_known()
    new = found - known
    fixed = known - found
    for key in sorted(new):
        print(f"new difference: {' '.join(key)}: {reasons[key]}")
    for key in sorted(fixed):
        print(f"listed but now agrees (take it off the list): {' '.join(key)}")
    if new or fixed:
        return 1
    print(f"cassandra-tests: every disagreement is listed ({sum(found.values())})")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env bash
# Checks the Statistics.db our writer's flushes and compactions record against Cassandra's, and a node's reads of
# our generations against its reads of its own:
#   tools/cassandra-fixtures/writer-metadata.sh [BUILD_DIR]
# The set is tests/data/cassandra-generated/covered-clusterings (schema.cql, statements.cql in two flushes,
# queries.cql).
# 1. Cassandra's side, regenerated into the set: 4.1 applies the statements (apply, nb) and its metadata command
#    reads its generations (nb/metadata.jsonl), then compact-set compacts them at the writes' moment
#    (nb/compacted-metadata.jsonl); results.jsonl is its outcome of each statement (all applied); answers.jsonl is
#    Cassandra 5.0's node reads (query --read node) of 4.1's generations. The same must come from 5.0's own flushes
#    (oa, and nb as a 5.0 node writes it by default), read by either line, and answers.jsonl from every way of
#    reading them: 5.0 and 4.1 as nodes, 5.0 after the compaction, 5.0 from merged partitions (query's default).
# 2. Our side: the writer test (halvex_write_tests, CoveredClusterings) writes the statements through our write
#    engine, flushed where Cassandra flushed, then compacted by maintenance steps, into a data directory
#    (HALVEX_WRITTEN_COVERED). Both lines read each generation's metadata, which must equal their reading of
#    Cassandra's own generation (5.0's covered clusterings included); 5.0 and 4.1 answer queries.cql on our
#    flushed generations and on our compacted one as nodes, which must be answers.jsonl.
# 3. The result goes to tests/data/writer/cassandra-metadata-check.tsv: a line per generation of ours with the
#    CRC-32 of its Statistics.db and Data.db, "equal" when its metadata and its table's answers were Cassandra's.
#    The writer test (CI, no Maven) holds our generations to those bytes, so a change of them needs a new run.
# Needs Java 17, Maven and Maven Central, like the rest of this tool.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="${1:-$repo/build/dev}"
set_dir="$repo/tests/data/cassandra-generated/covered-clusterings"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fixtures() { "$here/fixtures.sh" "$@" >/dev/null; }
# FLAVOR DATA OUT [--read node]
answers() {
  local flavor="$1" data="$2" out="$3"
  shift 3
  fixtures "$flavor" query --data "$data" --schema "$set_dir/schema.cql" --queries "$set_dir/queries.cql" --out "$out" "$@"
}

# 1. Cassandra's side.
fixtures c41 apply --schema "$set_dir/schema.cql" --statements "$set_dir/statements.cql" --out "$work/c41"
fixtures c50 apply --schema "$set_dir/schema.cql" --statements "$set_dir/statements.cql" --out "$work/c50-oa"
fixtures c50 apply --schema "$set_dir/schema.cql" --statements "$set_dir/statements.cql" --out "$work/c50-nb" --version nb
cp -r "$work/c41" "$work/c41-compacted"
fixtures c41 compact-set --data "$work/c41-compacted/data" --schema "$set_dir/schema.cql" --now 1717200000
mkdir -p "$set_dir/nb" "$work/meta"
fixtures c41 metadata --data "$work/c41/data" --out "$set_dir/nb/metadata.jsonl"
fixtures c41 metadata --data "$work/c41-compacted/data" --out "$set_dir/nb/compacted-metadata.jsonl"
cp "$work/c41/results.jsonl" "$set_dir/results.jsonl"
for x in c41 c41-compacted c50-oa c50-nb; do
  fixtures c50 metadata --data "$work/$x/data" --out "$work/meta/$x-c50.jsonl"
done
fixtures c41 metadata --data "$work/c50-nb/data" --out "$work/meta/c50-nb-c41.jsonl"
answers c50 "$work/c41/data" "$set_dir/answers.jsonl" --read node
mkdir -p "$work/answers"
answers c50 "$work/c41/data" "$work/answers/c41-merged.jsonl"
answers c50 "$work/c41-compacted/data" "$work/answers/c41-compacted.jsonl" --read node
answers c50 "$work/c50-oa/data" "$work/answers/c50-oa.jsonl" --read node
answers c41 "$work/c41/data" "$work/answers/c41-c41.jsonl" --read node

# 2. Our side, in Cassandra's table directories (<table>-<id>).
HALVEX_WRITTEN_COVERED="$work/ours" "$build/halvex_write_tests" --gtest_filter='CoveredClusterings.*' >/dev/null ||
  echo "the writer test failed; what it wrote is still checked against Cassandra's" >&2
for stage in flushed compacted; do
  for d in "$work/ours/$stage/cov"/*/; do
    table="$(basename "$d")"
    theirs="$(basename "$(ls -d "$work/c41/data/cov/$table"-*)")"
    mv "$d" "$work/ours/$stage/cov/$theirs"
  done
  for flavor in c41 c50; do
    fixtures "$flavor" metadata --data "$work/ours/$stage" --out "$work/meta/ours-$stage-$flavor.jsonl"
    answers "$flavor" "$work/ours/$stage" "$work/answers/ours-$stage-$flavor.jsonl" --read node
  done
done

python3 - "$repo" "$work" <<'PY'
import json, os, re, sys, zlib
repo, work = sys.argv[1], sys.argv[2]
set_dir = os.path.join(repo, "tests/data/cassandra-generated/covered-clusterings")
figures = ["minTimestamp", "maxTimestamp", "minLocalDeletionTime", "maxLocalDeletionTime", "minTTL", "maxTTL",
           "minClusteringValues", "maxClusteringValues", "coveredClusterings", "hasPartitionLevelDeletions"]

def lines(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(l) for l in f if l.strip()]

def by_table(rows):
    out = {}
    for r in rows:
        out.setdefault(r["table"], []).append(r)
    return out

def meta(name):
    return by_table(lines(os.path.join(work, "meta", name)))

def differences(theirs, ours, what, fields=figures):
    found = []
    for table in sorted(set(theirs) | set(ours)):
        t, o = theirs.get(table, []), ours.get(table, [])
        if len(t) != len(o):
            found.append(f"{what} {table}: {len(o)} generations, Cassandra's {len(t)}")
            continue
        for a, b in zip(t, o):
            for f in fields:
                if a.get(f) != b.get(f):
                    found.append(f"{what} {table} {b['generation']}: {f} Cassandra {json.dumps(a.get(f))} ours {json.dumps(b.get(f))}")
    return found

failures = []
# Cassandra agrees with itself: both lines' flushes, read by either line. 5.0's oa keeps what nb cannot say (an
# exclusive bound, whether a partition deletion is held), and is held to the other figures.
flushed41 = by_table(lines(os.path.join(set_dir, "nb/metadata.jsonl")))
compacted41 = by_table(lines(os.path.join(set_dir, "nb/compacted-metadata.jsonl")))
flushed50 = meta("c41-c50.jsonl")
failures += differences(flushed50, meta("c50-nb-c50.jsonl"), "Cassandra's own, 5.0's nb read by 5.0:")
failures += differences(flushed41, meta("c50-nb-c41.jsonl"), "Cassandra's own, 5.0's nb read by 4.1:")
failures += differences(flushed50, meta("c50-oa-c50.jsonl"), "Cassandra's own, 5.0's oa read by 5.0:", figures[:8])
results = lines(os.path.join(set_dir, "results.jsonl"))
failures += [f"Cassandra refused line {r['line']}: {r['error']}" for r in results if "error" in r]

answers = lines(os.path.join(set_dir, "answers.jsonl"))
def answer_differences(name):
    got = lines(os.path.join(work, "answers", name))
    out = {}
    for a, b in zip(answers, got):
        if a != b:
            table = re.search(r"FROM cov\.(\w+)", a["query"]).group(1)
            out.setdefault("cov." + table, []).append((a, b))
    if len(got) != len(answers):
        out.setdefault("*", []).append(({"query": f"{len(answers)} answers"}, {"rows": f"{len(got)} answers"}))
    return out
for name in ["c41-merged.jsonl", "c41-compacted.jsonl", "c50-oa.jsonl", "c41-c41.jsonl"]:
    for table, diffs in answer_differences(name).items():
        failures.append(f"Cassandra's own answers {name} differ on {table}: {len(diffs)} queries")

# Ours against Cassandra's.
rows = []
ours_failures = []
for stage, theirs41, theirs50 in [("flushed", flushed41, flushed50), ("compacted", compacted41, meta("c41-compacted-c50.jsonl"))]:
    meta_diffs = differences(theirs41, meta(f"ours-{stage}-c41.jsonl"), f"{stage}, read by 4.1:")
    meta_diffs += differences(theirs50, meta(f"ours-{stage}-c50.jsonl"), f"{stage}, read by 5.0:")
    answer_diffs = {}
    for flavor in ("c50", "c41"):
        for table, diffs in answer_differences(f"ours-{stage}-{flavor}.jsonl").items():
            answer_diffs.setdefault(table, []).extend((flavor, a, b) for a, b in diffs)
    ours_failures += meta_diffs
    for table, diffs in sorted(answer_diffs.items()):
        ours_failures.append(f"{stage} {table}: a node's answers differ from Cassandra's on {len(diffs)} queries")
        for flavor, a, b in diffs[:8]:
            ours_failures.append(f"    {flavor}: {a['query']}\n      Cassandra: {json.dumps(a.get('rows', a.get('error')))}\n      ours:      {json.dumps(b.get('rows', b.get('error')))}")
    root = os.path.join(work, "ours", stage, "cov")
    for d in sorted(os.listdir(root)):
        table = "cov." + d.rsplit("-", 1)[0]
        for f in sorted(os.listdir(os.path.join(root, d))):
            if not f.endswith("-Data.db"):
                continue
            prefix = os.path.join(root, d, f[: -len("Data.db")])
            crc = lambda c: zlib.crc32(open(prefix + c, "rb").read()) & 0xFFFFFFFF
            gen = f[: -len("-big-Data.db")]
            ok = table not in answer_diffs and not any(re.search(rf" {re.escape(table)}( {gen}-big)?:", m) for m in meta_diffs)
            rows.append(f"{stage}/{table}/{gen}\t{crc('Statistics.db'):08x}\t{crc('Data.db'):08x}\t{'equal' if ok else 'DIFFERENT'}")

out = os.path.join(repo, "tests/data/writer/cassandra-metadata-check.tsv")
with open(out, "w") as f:
    f.write("# generation written by our writer\tCRC-32 of its Statistics.db\tof its Data.db\t"
            "Cassandra's reading of its metadata and a node's answers of its table against Cassandra's own\n")
    f.write("\n".join(rows) + "\n")
print(f"{len(rows)} generations of ours read by Cassandra, {len(ours_failures)} differences; wrote {out}")
for line in failures + ours_failures:
    print("  " + line)
sys.exit(1 if failures or ours_failures else 0)
PY

#!/usr/bin/env bash
# Checks our SSTable writer against Cassandra's own reader:
#   tools/cassandra-fixtures/compare-writer.sh [BUILD_DIR]
# 1. The writer test (halvex_sstable_tests, CassandraRewrite) writes every nb table of
#    tests/data/cassandra-generated/nb again, from the same data said as mutations, into a
#    Cassandra data directory.
# 2. Cassandra 4.1 (the line that wrote nb) dumps what we wrote, with this tool's `dump`.
# 3. Every per-generation dump and live-rows.jsonl must equal Cassandra's committed dump of its
#    own generation, field by field except `position` (file offsets).
# 4. The result goes to tests/data/writer/cassandra-dump-check.tsv: one line per generation with
#    the CRC-32 of the Data.db we wrote. CI (no Maven) checks that the writer still writes those
#    bytes, so a change of bytes needs a new run of this script.
# Needs Java 17, Maven and Maven Central, like the rest of this tool.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="${1:-$repo/build/dev}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake --build "$build" -j 3 --target halvex_sstable_tests
# A generation new to the test data fails the test until this script has recorded its dump; the
# tables it wrote are dumped and compared below all the same.
HALVEX_WRITTEN_TABLES="$work/written" "$build/halvex_sstable_tests" --gtest_filter='CassandraRewrite.*' ||
  echo "the writer test failed; what it wrote is still checked against Cassandra's dumps" >&2

for set in "$work/written"/*/; do
  set="$(basename "$set")"
  "$here/fixtures.sh" c41 dump --data "$work/written/$set" \
    --schema "$repo/tests/data/cassandra-generated/nb/$set/schema.cql" --out "$work/dump/$set"
done

python3 - "$repo" "$work" <<'PY'
import gzip, json, os, sys, zlib
repo, work = sys.argv[1], sys.argv[2]
theirs_root = os.path.join(repo, "tests/data/cassandra-generated/nb")

def lines(path):
    if not os.path.exists(path) and os.path.exists(path + ".gz"):
        path += ".gz"
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8") as f:
        return [l for l in f.read().splitlines() if l]

def strip(value):
    if isinstance(value, dict):
        return {k: strip(v) for k, v in value.items() if k != "position"}
    if isinstance(value, list):
        return [strip(v) for v in value]
    return value

failures = []
rows = []
for set_name in sorted(os.listdir(os.path.join(work, "dump"))):
    dump_root = os.path.join(work, "dump", set_name)
    for ks in sorted(os.listdir(dump_root)):
        for table in sorted(os.listdir(os.path.join(dump_root, ks))):
            ours_dir = os.path.join(dump_root, ks, table)
            theirs_dir = os.path.join(theirs_root, set_name, "dump", ks, table)
            if os.path.exists(os.path.join(ours_dir, "error.txt")):
                failures.append(f"{set_name}/{ks}/{table}: Cassandra could not read it: "
                                + open(os.path.join(ours_dir, "error.txt")).read().strip())
                continue
            for name in sorted(os.listdir(ours_dir)):
                if not name.endswith(".jsonl"):
                    continue
                ours = [strip(json.loads(l)) for l in lines(os.path.join(ours_dir, name))]
                theirs = [strip(json.loads(l)) for l in lines(os.path.join(theirs_dir, name))]
                if ours != theirs:
                    failures.append(f"{set_name}/{ks}/{table}/{name} differs from Cassandra's dump")
                if name == "live-rows.jsonl":
                    continue
                gen = name[: -len("-big.jsonl")]
                data = os.path.join(work, "written", set_name, ks, table, gen + "-big-Data.db")
                with open(data, "rb") as f:
                    crc = zlib.crc32(f.read()) & 0xFFFFFFFF
                rows.append(f"{set_name}/{ks}/{table}/{gen}\t{crc:08x}\t{'equal' if ours == theirs else 'DIFFERENT'}")

out = os.path.join(repo, "tests/data/writer/cassandra-dump-check.tsv")
with open(out, "w") as f:
    f.write("# generation written by our writer\tCRC-32 of its Data.db\tCassandra 4.1's dump of it against Cassandra's dump of its own\n")
    f.write("\n".join(rows) + "\n")
print(f"{len(rows)} generations dumped by Cassandra, {len(failures)} differences; wrote {out}")
for line in failures:
    print("  " + line)
sys.exit(1 if failures else 0)
PY

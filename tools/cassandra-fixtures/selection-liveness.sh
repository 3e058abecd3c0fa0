#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/selection-liveness: Cassandra writes the rows of its statements.cql
# (the apply command, four generations a table) into oa/ (5.0, big), da/ (5.0, bti) and nb/ (4.1, big), each kept
# as <format>/data, and 5.0 answers queries.cql on each (the query command) at the reference time; then 5.0
# compacts a copy of oa's generations into one a table (compact-set, at the reference time, as `nodetool compact`
# does) and answers queries.cql on that:
#   answers.jsonl             5.0 on oa/data, da/data and nb/data alike (the script checks this)
#   compacted/data            oa's generations compacted by 5.0
#   compacted/answers.jsonl   5.0 on compacted/data
#   results.jsonl             Cassandra's outcome of each statement (all applied; every line agrees)
# (4.1 answers as 5.0 does but for WRITETIME of a collection that is not frozen, which it refuses.)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$(cd "$here/../../tests/data/cassandra-generated/selection-liveness" && pwd)"
reference=1735689600
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
query() {  # DATA OUT
  "$here/fixtures.sh" c50 query --data "$1" --schema "$dir/schema.cql" --queries "$dir/queries.cql" \
    --now "$reference" --out "$2" >/dev/null
}
for spec in oa:c50:big da:c50:bti nb:c41:big; do
  IFS=: read -r name flavor format <<<"$spec"
  "$here/fixtures.sh" "$flavor" apply --schema "$dir/schema.cql" --statements "$dir/statements.cql" \
    --format "$format" --out "$work/$name" >/dev/null
  if grep -q '"error"' "$work/$name/results.jsonl"; then
    echo "Cassandra's $name refused statements of statements.cql:" >&2
    grep '"error"' "$work/$name/results.jsonl" >&2
    exit 1
  fi
  if [ "$name" != oa ] && ! cmp -s "$work/oa/results.jsonl" "$work/$name/results.jsonl"; then
    echo "Cassandra's $name outcomes of statements.cql differ from oa's" >&2
    exit 1
  fi
  rm -rf "${dir:?}/$name"
  mkdir -p "$dir/$name"
  cp -r "$work/$name/data" "$dir/$name/data"
  query "$dir/$name/data" "$work/$name/answers.jsonl"
  if [ "$name" != oa ] && ! cmp -s "$work/oa/answers.jsonl" "$work/$name/answers.jsonl"; then
    echo "Cassandra's answers on $name differ from those on oa" >&2
    exit 1
  fi
done
cp "$work/oa/answers.jsonl" "$dir/answers.jsonl"
cp "$work/oa/results.jsonl" "$dir/results.jsonl"
cp -r "$work/oa/data" "$work/compacted"
"$here/fixtures.sh" c50 compact-set --data "$work/compacted" --schema "$dir/schema.cql" --now "$reference" >/dev/null
rm -rf "${dir:?}/compacted"
mkdir -p "$dir/compacted"
cp -r "$work/compacted" "$dir/compacted/data"
query "$dir/compacted/data" "$dir/compacted/answers.jsonl"
du -sh "$dir"

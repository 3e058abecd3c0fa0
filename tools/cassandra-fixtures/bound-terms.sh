#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/bound-terms: Cassandra writes the rows of its statements.cql (the
# apply command) into oa/ (5.0, big), da/ (5.0, bti) and nb/ (4.1, big), each kept as <format>/data, and answers
# queries.cql on each (the query command) at the reference time into <format>/answers.jsonl, by the Cassandra line
# that wrote it. results.jsonl holds Cassandra's outcome of each write; every one is applied.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$(cd "$here/../../tests/data/cassandra-generated/bound-terms" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for spec in oa:c50:big da:c50:bti nb:c41:big; do
  IFS=: read -r name flavor format <<<"$spec"
  "$here/fixtures.sh" "$flavor" apply --schema "$dir/schema.cql" --statements "$dir/statements.cql" \
    --format "$format" --out "$work/$name" >/dev/null
  if grep -q '"error"' "$work/$name/results.jsonl"; then
    echo "Cassandra ($name) refused a write of statements.cql:" >&2
    grep '"error"' "$work/$name/results.jsonl" >&2
    exit 1
  fi
  rm -rf "${dir:?}/$name"
  mkdir -p "$dir/$name"
  cp -r "$work/$name/data" "$dir/$name/data"
  "$here/fixtures.sh" "$flavor" query --data "$dir/$name/data" --schema "$dir/schema.cql" --queries "$dir/queries.cql" \
    --out "$dir/$name/answers.jsonl" >/dev/null
done
cp "$work/oa/results.jsonl" "$dir/results.jsonl"
du -sh "$dir"

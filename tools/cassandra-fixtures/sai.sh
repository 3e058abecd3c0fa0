#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/sai: Cassandra 5.0 applies statements.cql to the tables of
# schema.cql with the storage-attached indexes of indexes.cql, flushing through the table store's writer
# (index components beside each generation, listed in its TOC.txt), as nb (the version of a 5.0 node under
# storage_compatibility_mode CASSANDRA_4), oa and da; then dumps each into <version>/dump, and answers
# queries.cql on each (the query command, at the reference time): one answers.jsonl, the same on all three.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$(cd "$here/../../tests/data/cassandra-generated/sai" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for spec in nb:big:nb oa:big: da:bti:; do
  IFS=: read -r name format version <<<"$spec"
  "$here/fixtures.sh" c50 apply --schema "$dir/schema.cql" --indexes "$dir/indexes.cql" --statements "$dir/statements.cql" \
    --out "$work/$name" --format "$format" ${version:+--version "$version"} >/dev/null
  if grep -q '"error"' "$work/$name/results.jsonl"; then
    echo "Cassandra refused a statement:" >&2
    grep -h '"error"' "$work/$name/results.jsonl" >&2
    exit 1
  fi
  rm -rf "${dir:?}/$name"
  mkdir -p "$dir/$name"
  cp -r "$work/$name/data" "$dir/$name/data"
  "$here/fixtures.sh" c50 dump --data "$dir/$name/data" --schema "$dir/schema.cql" --out "$dir/$name/dump" >/dev/null
  "$here/fixtures.sh" c50 query --data "$dir/$name/data" --schema "$dir/schema.cql" --queries "$dir/queries.cql" \
    --out "$work/$name-answers.jsonl" >/dev/null
  cmp "$work/nb-answers.jsonl" "$work/$name-answers.jsonl"
done
cp "$work/nb-answers.jsonl" "$dir/answers.jsonl"
du -sh "$dir"

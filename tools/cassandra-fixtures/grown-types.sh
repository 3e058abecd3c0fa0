#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/grown-types: Cassandra 5.0 writes statements-v1.cql with
# schema-v1.cql as generation 1 and statements-v2.cql with schema.cql (its user types with a field added
# at the end of each) as generation 2 of the same tables, kept as data/ (oa, big); then answers queries.cql
# on both with schema.cql into answers.jsonl (the query command, at the reference time).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$(cd "$here/../../tests/data/cassandra-generated/grown-types" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$here/fixtures.sh" c50 apply --schema "$dir/schema-v1.cql" --statements "$dir/statements-v1.cql" --out "$work/v1" >/dev/null
"$here/fixtures.sh" c50 apply --schema "$dir/schema.cql" --statements "$dir/statements-v2.cql" --out "$work/v2" >/dev/null
if grep -q '"error"' "$work/v1/results.jsonl" "$work/v2/results.jsonl"; then
  echo "Cassandra refused a statement:" >&2
  grep -h '"error"' "$work/v1/results.jsonl" "$work/v2/results.jsonl" >&2
  exit 1
fi
rm -rf "${dir:?}/data"
cp -r "$work/v1/data" "$dir/data"
# Each apply numbers its generations from 1: the second one's become generation 2.
for table in "$work/v2/data"/*/*; do
  target="$dir/data/$(basename "$(dirname "$table")")/$(basename "$table")"
  mkdir -p "$target"
  for f in "$table"/oa-1-big-*; do cp "$f" "$target/$(basename "$f" | sed 's/^oa-1-big-/oa-2-big-/')"; done
done
"$here/fixtures.sh" c50 query --data "$dir/data" --schema "$dir/schema.cql" --queries "$dir/queries.cql" \
  --out "$dir/answers.jsonl" >/dev/null
du -sh "$dir"

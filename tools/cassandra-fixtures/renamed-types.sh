#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/renamed-types: Cassandra 5.0 writes statements.cql with
# schema-written.cql (user types ud and box) as one generation, kept as data/ (oa, big); then answers queries.cql
# with schema.cql (the same types under other names, their fields too) into answers.jsonl, and
# queries-quoted-dot.cql with quoted-dot.cql (w's type named "rn.ud", in double quotes) into
# answers-quoted-dot.jsonl (the query command, at the reference time).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$(cd "$here/../../tests/data/cassandra-generated/renamed-types" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$here/fixtures.sh" c50 apply --schema "$dir/schema-written.cql" --statements "$dir/statements.cql" \
  --out "$work/out" >/dev/null
if grep -q '"error"' "$work/out/results.jsonl"; then
  echo "Cassandra refused a statement:" >&2
  grep -h '"error"' "$work/out/results.jsonl" >&2
  exit 1
fi
rm -rf "${dir:?}/data"
cp -r "$work/out/data" "$dir/data"
"$here/fixtures.sh" c50 query --data "$dir/data" --schema "$dir/schema.cql" --queries "$dir/queries.cql" \
  --out "$dir/answers.jsonl" >/dev/null
"$here/fixtures.sh" c50 query --data "$dir/data" --schema "$dir/quoted-dot.cql" \
  --queries "$dir/queries-quoted-dot.cql" --out "$dir/answers-quoted-dot.jsonl" >/dev/null
du -sh "$dir"

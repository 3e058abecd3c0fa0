#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/wide-types: wide_types_corpus.py writes schema.cql and statements.cql
# (a user type of 150 text fields, frozen and not, a tuple of 150 elements, columns named in 300 characters),
# Cassandra 5.0 applies the statements into two generations, kept as data/ (oa, big), and dump/ is Cassandra's
# dump of them (its export of each generation and its live rows).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$here/../../tests/data/cassandra-generated/wide-types"
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$here/wide_types_corpus.py" "$dir"
"$here/fixtures.sh" c50 apply --schema "$dir/schema.cql" --statements "$dir/statements.cql" --out "$work/out" \
  >/dev/null
if grep -q '"error"' "$work/out/results.jsonl"; then
  echo "Cassandra refused a statement:" >&2
  grep -h '"error"' "$work/out/results.jsonl" >&2
  exit 1
fi
rm -rf "${dir:?}/data" "${dir:?}/dump"
cp -r "$work/out/data" "$dir/data"
"$here/fixtures.sh" c50 dump --data "$dir/data" --schema "$dir/schema.cql" --out "$dir/dump" >/dev/null
du -sh "$dir"

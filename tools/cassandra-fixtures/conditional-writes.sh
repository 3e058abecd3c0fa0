#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/conditional-writes/results.jsonl: Cassandra 5.0's outcome of each
# statement of statements.cql (the apply command; none is applied, so no data is kept). Cassandra 4.1's outcomes
# must be the same.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$(cd "$here/../../tests/data/cassandra-generated/conditional-writes" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for flavor in c50 c41; do
  "$here/fixtures.sh" "$flavor" apply --schema "$dir/schema.cql" --statements "$dir/statements.cql" \
    --out "$work/$flavor" >/dev/null
done
if ! cmp -s "$work/c50/results.jsonl" "$work/c41/results.jsonl"; then
  echo "Cassandra 4.1's outcomes of statements.cql differ from 5.0's:" >&2
  diff "$work/c50/results.jsonl" "$work/c41/results.jsonl" >&2 || true
  exit 1
fi
cp "$work/c50/results.jsonl" "$dir/results.jsonl"

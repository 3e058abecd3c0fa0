#!/usr/bin/env bash
# Answers tests/data/cassandra-generated/typed-order/queries.cql with Cassandra 5.0 on the rows of its
# statements.cql (applied by the apply command into a scratch directory, then answered by the query command)
# into answers.jsonl. Cassandra's SSTables are not kept: the test writes the same rows with our own writer.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$here/../../tests/data/cassandra-generated/typed-order"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$here/fixtures.sh" c50 apply --schema "$dir/schema.cql" --statements "$dir/statements.cql" --out "$work" >/dev/null
if grep -q '"error"' "$work/results.jsonl"; then
  echo "Cassandra refused some writes:" >&2
  grep '"error"' "$work/results.jsonl" >&2
  exit 1
fi
"$here/fixtures.sh" c50 query --data "$work/data" --schema "$dir/schema.cql" --queries "$dir/queries.cql" \
  --out "$dir/answers.jsonl" >/dev/null

#!/usr/bin/env bash
# Answers tests/data/cassandra-generated/typed-order/queries.cql with Cassandra 5.0 on the rows of its
# statements.cql (applied by the apply command into a scratch directory, then answered by the query command)
# into answers.jsonl, and keeps Cassandra's outcome of each statement (applied, or its error) in results.jsonl.
# Cassandra's SSTables are not kept: the test writes the same rows with our own writer.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$here/../../tests/data/cassandra-generated/typed-order"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$here/fixtures.sh" c50 apply --schema "$dir/schema.cql" --statements "$dir/statements.cql" --out "$work" >/dev/null
cp "$work/results.jsonl" "$dir/results.jsonl"
"$here/fixtures.sh" c50 query --data "$work/data" --schema "$dir/schema.cql" --queries "$dir/queries.cql" \
  --out "$dir/answers.jsonl" >/dev/null

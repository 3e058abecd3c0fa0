#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/statements: the corpus (schema.cql,
# statements.cql), Cassandra 5.0's application of it (results.jsonl) and the
# dump of the generations it flushed (dump/). Cassandra's SSTables themselves
# are not kept: the dump is what the tests compare with.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/../../tests/data/cassandra-generated/statements"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$here/statements_corpus.py" "$out"
"$here/fixtures.sh" c50 apply --schema "$out/schema.cql" --statements "$out/statements.cql" --out "$work"
rm -rf "$out/dump"
"$here/fixtures.sh" c50 dump --data "$work/data" --schema "$out/schema.cql" --out "$out/dump"
cp "$work/results.jsonl" "$out/results.jsonl"

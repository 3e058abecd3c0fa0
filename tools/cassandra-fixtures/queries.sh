#!/usr/bin/env bash
# Answers the SELECT corpus with Cassandra's own statement execution, deterministically:
#   tools/cassandra-fixtures/queries.sh [DATA_DIR]
# DATA_DIR defaults to tests/data/cassandra-generated. For each corpus DATA_DIR/queries/<set>.cql
# and each of oa (5.0.x), da (5.0.x) and nb (4.1.x) that holds <set>, the answers go to
# DATA_DIR/queries/<format>/<set>.jsonl, at the reference time 2025-01-01T00:00:00Z.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$(cd "${1:-$here/../../tests/data/cassandra-generated}" && pwd)"

for spec in oa:c50 da:c50 nb:c41; do
  IFS=: read -r dir flavor <<<"$spec"
  mkdir -p "$out/queries/$dir"
  for corpus in "$out"/queries/*.cql; do
    set="$(basename "$corpus" .cql)"
    data="$out/$dir/$set"
    if [ ! -d "$data/data" ]; then
      echo "no $dir/$set; its answers are left as they are" >&2
      continue
    fi
    "$here/fixtures.sh" "$flavor" query --data "$data/data" --schema "$data/schema.cql" \
      --queries "$corpus" --out "$out/queries/$dir/$set.jsonl" >/dev/null
  done
done

#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/typed-order: Cassandra writes the rows of its statements.cql (the
# apply command) into oa/ (5.0, big), da/ (5.0, bti) and nb/ (4.1, big), each kept as <format>/data, and answers
# queries.cql on each (the query command) at the reference time:
#   answers.jsonl          Cassandra 5.0 on oa (the answers our own writer's copy of the rows is held to)
#   <format>/answers.jsonl the Cassandra line that wrote <format> on it (5.0 for oa and da, 4.1 for nb)
#   nb/answers-c50.jsonl   Cassandra 5.0 on the files 4.1 wrote
#   results.jsonl          Cassandra's outcome of each statement (applied, or its error); every line agrees
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$(cd "$here/../../tests/data/cassandra-generated/typed-order" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
query() {  # FLAVOR FORMAT OUT
  "$here/fixtures.sh" "$1" query --data "$dir/$2/data" --schema "$dir/schema.cql" --queries "$dir/queries.cql" \
    --out "$3" >/dev/null
}
for spec in oa:c50:big da:c50:bti nb:c41:big; do
  IFS=: read -r name flavor format <<<"$spec"
  "$here/fixtures.sh" "$flavor" apply --schema "$dir/schema.cql" --statements "$dir/statements.cql" \
    --format "$format" --out "$work/$name" >/dev/null
  if [ "$name" != oa ] && ! cmp -s "$work/oa/results.jsonl" "$work/$name/results.jsonl"; then
    echo "Cassandra's $name outcomes of statements.cql differ from oa's" >&2
    exit 1
  fi
  rm -rf "${dir:?}/$name"
  mkdir -p "$dir/$name"
  cp -r "$work/$name/data" "$dir/$name/data"
  query "$flavor" "$name" "$dir/$name/answers.jsonl"
done
cp "$work/oa/results.jsonl" "$dir/results.jsonl"
cp "$dir/oa/answers.jsonl" "$dir/answers.jsonl"
query c50 nb "$dir/nb/answers-c50.jsonl"
du -sh "$dir"

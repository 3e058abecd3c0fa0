#!/usr/bin/env bash
# Regenerates a set of writes and SELECTs answered by Cassandra, tests/data/cassandra-generated/SET
#   tools/cassandra-fixtures/applied-set.sh SET        (typed-order, signed-zeros, nan-keys)
# Cassandra writes the rows of SET/statements.cql (the apply command), with SET/schema.cql, into oa/ (5.0,
# big), da/ (5.0, bti) and nb/ (4.1, big), each kept as <format>/data, and answers SET/queries.cql on each (the
# query command) at the reference time:
#   answers.jsonl          Cassandra 5.0 on oa (the answers our own writer's copy of the rows is held to)
#   <format>/answers.jsonl the Cassandra line that wrote <format> on it (5.0 for oa and da, 4.1 for nb)
#   nb/answers-c50.jsonl   Cassandra 5.0 on the files 4.1 wrote
#   results.jsonl          Cassandra's outcome of each statement (applied, or its error); every line agrees
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
set_name="${1:?usage: applied-set.sh SET}"
dir="$(cd "$here/../../tests/data/cassandra-generated/$set_name" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# 4.1 has no vector type: its copy (nb) leaves out the tables with a vector column, with their writes and
# SELECTs (schema.cql holds one statement a line; a write or SELECT names its table as KS.TABLE).
mkdir -p "$work/in/oa" "$work/in/nb"
for f in schema statements queries; do cp "$dir/$f.cql" "$work/in/oa/$f.cql"; done
vector_tables="$(grep -oE '^CREATE TABLE [A-Za-z0-9_.]+ \(.*vector<' "$dir/schema.cql" | awk '{print $3}' || true)"
for f in schema statements queries; do
  if [ -z "$vector_tables" ]; then
    cp "$dir/$f.cql" "$work/in/nb/$f.cql"
  else
    grep -vE "(TABLE|INTO|FROM|UPDATE) ($(echo "$vector_tables" | sed 's/\./\\./g' | paste -sd'|'))[ (;]" \
      "$dir/$f.cql" >"$work/in/nb/$f.cql"
  fi
done
query() {  # FLAVOR FORMAT INPUTS OUT
  "$here/fixtures.sh" "$1" query --data "$dir/$2/data" --schema "$work/in/$3/schema.cql" \
    --queries "$work/in/$3/queries.cql" --out "$4" >/dev/null
}
# A statement's outcome without its line number.
outcomes() { python3 -c 'import json, sys; [print(json.dumps({k: v for k, v in json.loads(l).items() if k != "line"})) for l in open(sys.argv[1])]' "$1"; }
for spec in oa:c50:big:oa da:c50:bti:oa nb:c41:big:nb; do
  IFS=: read -r name flavor format inputs <<<"$spec"
  "$here/fixtures.sh" "$flavor" apply --schema "$work/in/$inputs/schema.cql" \
    --statements "$work/in/$inputs/statements.cql" --format "$format" --out "$work/$name" >/dev/null
  if [ "$name" != oa ] && [ -n "$(comm -13 <(outcomes "$work/oa/results.jsonl" | sort) <(outcomes "$work/$name/results.jsonl" | sort))" ]; then
    echo "Cassandra's $name outcomes of statements.cql differ from oa's" >&2
    exit 1
  fi
  rm -rf "${dir:?}/$name"
  mkdir -p "$dir/$name"
  cp -r "$work/$name/data" "$dir/$name/data"
  query "$flavor" "$name" "$inputs" "$dir/$name/answers.jsonl"
done
cp "$work/oa/results.jsonl" "$dir/results.jsonl"
cp "$dir/oa/answers.jsonl" "$dir/answers.jsonl"
query c50 nb nb "$dir/nb/answers-c50.jsonl"
du -sh "$dir"

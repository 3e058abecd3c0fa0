#!/usr/bin/env bash
# Regenerates set6_compaction in oa/, da/ and nb/ of tests/data/cassandra-generated (or DATA_DIR), and
# Cassandra's answers to its SELECT corpus (queries/set6_compaction.cql), deterministically:
#   tools/cassandra-fixtures/compaction-set.sh [DATA_DIR]
# Each table gets two generations (the apply command), then compact-set compacts them into one, as
# `nodetool compact` does on a node, and only that output is kept:
#   oa   c_*   Cassandra 5.0.x, storage_compatibility_mode NONE, big
#   da   c_*   Cassandra 5.0.x, storage_compatibility_mode NONE, bti
#   nb   c_*   Cassandra 5.0.x, storage_compatibility_mode CASSANDRA_4 (its default), big
#   nb   c41_* Cassandra 4.1.x
# The dumps are made as for the other sets: oa and da by 5.0.x, nb by 4.1.x.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$(cd "${1:-$here/../../tests/data/cassandra-generated}" && pwd)"
set_name=set6_compaction
# A minute after the writes: every tombstone is within gc_grace_seconds, and the output keeps it.
compacted_at=1717200060
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# RUN FLAVOR FORMAT TABLE_PREFIX COMPATIBILITY(or -) SET_DIR
compact() {
  local run="$work/$1" flavor="$2" format="$3" prefix="$4" compat=()
  [ "$5" = - ] || compat=(--storage-compatibility "$5")
  "$here/fixtures.sh" "$flavor" apply "${compat[@]}" --schema "$6/schema.cql" --statements "$work/statements.cql" \
    --format "$format" --out "$run" >/dev/null
  if grep -q '"error"' "$run/results.jsonl"; then
    echo "Cassandra refused statements of $work/statements.cql:" >&2
    grep '"error"' "$run/results.jsonl" >&2
    exit 1
  fi
  "$here/fixtures.sh" "$flavor" compact-set "${compat[@]}" --data "$run/data" --schema "$6/schema.cql" \
    --tables "${prefix}_.*" --format "$format" --now "$compacted_at"
  mkdir -p "$6/data/$set_name"
  cp -r "$run/data/$set_name/${prefix}_"* "$6/data/$set_name/"
}

for fmt in oa da nb; do
  dir="$out/$fmt/$set_name"
  rm -rf "${dir:?}"
  mkdir -p "$dir"
  # statements.cql keeps the statements of the c_ tables: every other group gets the same.
  python3 "$here/compaction_set.py" "$dir" c
  case "$fmt" in
    oa)
      cp "$dir/statements.cql" "$work/statements.cql"
      compact oa c50 big c NONE "$dir"
      dumper=c50 ;;
    da)
      cp "$dir/statements.cql" "$work/statements.cql"
      compact da c50 bti c NONE "$dir"
      dumper=c50 ;;
    nb)
      python3 "$here/compaction_set.py" "$work" c c41
      cp "$work/schema.cql" "$dir/schema.cql"
      compact nb-c50 c50 big c CASSANDRA_4 "$dir"
      compact nb-c41 c41 big c41 - "$dir"
      dumper=c41 ;;
  esac
  "$here/fixtures.sh" "$dumper" dump --data "$dir/data" --schema "$dir/schema.cql" --out "$dir/dump"
  if [ -f "$out/queries/$set_name.cql" ]; then
    mkdir -p "$out/queries/$fmt"
    "$here/fixtures.sh" "$dumper" query --data "$dir/data" --schema "$dir/schema.cql" \
      --queries "$out/queries/$set_name.cql" --out "$out/queries/$fmt/$set_name.jsonl" >/dev/null
  fi
done
du -sh "$out"/{oa,da,nb}/"$set_name"

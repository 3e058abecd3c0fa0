#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/transaction-logs: the table of its statements.cql flushed by Cassandra
# into two generations (the apply command), then compacted by Cassandra's own CompactionTask (compact-set) and left
# as a node stopped at a moment of the compaction leaves its table directory (compact-set --stop):
#   <format>/committed    COMMIT written, the inputs not deleted yet: the inputs, the output and the log
#   <format>/uncommitted  the output written, its ADD and the inputs' REMOVE records logged, COMMIT not yet
# for oa (Cassandra 5.0.x, storage_compatibility_mode NONE, big), da (5.0.x, NONE, bti) and nb (4.1.x), each with
# the dump of every generation and the rows Cassandra returns merging them all (the dump command, by the line that
# wrote the format; live-rows.jsonl only), and listing.txt, what Cassandra's own directory listing (the list command)
# takes the files for at that moment: FINAL, TEMPORARY (a leftover), TXN_LOG. The logs hold the paths the table was compacted at, under the work
# directory, and the update times of the inputs' files when they were written.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$(cd "$here/../../tests/data/cassandra-generated/transaction-logs" && pwd)"
# A minute after the writes: every tombstone is within gc_grace_seconds.
compacted_at=1717200060
work=/tmp/halvex-transaction-logs
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
for spec in oa:c50:big:NONE da:c50:bti:NONE nb:c41:big:-; do
  IFS=: read -r name flavor format compat <<<"$spec"
  compat_args=()
  [ "$compat" = - ] || compat_args=(--storage-compatibility "$compat")
  rm -rf "${dir:?}/$name"
  for state in committed uncommitted; do
    run="$work/$name-$state"
    "$here/fixtures.sh" "$flavor" apply "${compat_args[@]}" --schema "$dir/schema.cql" \
      --statements "$dir/statements.cql" --format "$format" --out "$run" >/dev/null
    if grep -q '"error"' "$run/results.jsonl"; then
      echo "Cassandra refused statements of $dir/statements.cql:" >&2
      grep '"error"' "$run/results.jsonl" >&2
      exit 1
    fi
    case "$state" in
      committed) stop=after-commit ;;
      uncommitted) stop=before-commit ;;
    esac
    "$here/fixtures.sh" "$flavor" compact-set "${compat_args[@]}" --data "$run/data" --schema "$dir/schema.cql" \
      --format "$format" --now "$compacted_at" --stop "$stop"
    mkdir -p "$dir/$name/$state"
    # What Cassandra's own directory listing takes from the directory as it was left (modification times intact).
    "$here/fixtures.sh" "$flavor" list --data "$(echo "$run"/data/transaction_logs/t-*)" \
      --out "$dir/$name/$state/listing.txt" >/dev/null
    cp -r "$run/data" "$dir/$name/$state/data"
    "$here/fixtures.sh" "$flavor" dump --data "$dir/$name/$state/data" --schema "$dir/schema.cql" \
      --out "$dir/$name/$state/dump" >/dev/null
    find "$dir/$name/$state/dump" -name '*-big.jsonl' -delete -o -name '*-bti.jsonl' -delete
  done
done
du -sh --apparent-size "$dir"

#!/usr/bin/env bash
# Regenerates every fixture set and its dumps, deterministically:
#   tools/cassandra-fixtures/regenerate.sh [OUT_DIR]
# OUT_DIR defaults to tests/data/cassandra-generated. Each of oa/, da/ and nb/ is replaced.
#   oa: big format, written and dumped by Cassandra 5.0.x
#   da: bti format, written and dumped by Cassandra 5.0.x
#   nb: big format, written and dumped by Cassandra 4.1.x
# It also dumps the shared legacy fixtures (../shared/fixtures/cassandra beside the repository, or
# $LEGACY_FIXTURES) with Cassandra 5.0.x into OUT_DIR/legacy-dumps, when that directory exists.
# Dump files over 256 KiB are gzipped (gzip -n, so no name or time in the header).
# compaction-set.sh then adds set6_compaction to each of them: compaction outputs.
# Cassandra 5.0.x's byte-comparable encodings of the value corpus go to OUT_DIR/bytecomparable,
# its order of the edge-value corpus (values and clusterings) to OUT_DIR/comparisons.
# Last, queries.sh answers the SELECT corpus (OUT_DIR/queries/*.cql) on the new oa, da and nb sets.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/../../tests/data/cassandra-generated}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

for spec in oa:c50:big da:c50:bti nb:c41:big; do
  IFS=: read -r dir flavor format <<<"$spec"
  rm -rf "${out:?}/$dir"
  "$here/fixtures.sh" "$flavor" generate --out "$out/$dir" --format "$format"
  for set in "$out/$dir"/*/; do
    set="${set%/}"
    "$here/fixtures.sh" "$flavor" dump --data "$set/data" --schema "$set/schema.cql" --out "$set/dump"
  done
  find "$out/$dir" -path '*/dump/*' -name '*.jsonl' -size +256k -exec gzip -n -9 {} +
done
# set6_compaction in oa/, da/ and nb/: generations compacted by Cassandra (see compaction-set.sh).
"$here/compaction-set.sh" "$out"
rm -rf "${out:?}/bytecomparable"
"$here/fixtures.sh" c50 bytecomparable --out "$out/bytecomparable"
rm -rf "${out:?}/comparisons"
"$here/fixtures.sh" c50 compare --out "$out/comparisons"
rm -rf "${out:?}/values"
"$here/fixtures.sh" c50 values --out "$out/values"
legacy="${LEGACY_FIXTURES:-$here/../../../shared/fixtures/cassandra}"
if [ -d "$legacy" ]; then
  rm -rf "${out:?}/legacy-dumps"
  # The na-prerelease-compact tables fail on purpose (see that README); their error.txt is kept.
  "$here/fixtures.sh" c50 dump --data "$legacy" --schema "$legacy/schema" --out "$out/legacy-dumps" --keep-going yes
  find "$out/legacy-dumps" -name '*.jsonl' -size +256k -exec gzip -n -9 {} +
else
  echo "no legacy fixtures at $legacy; legacy-dumps left as it is" >&2
fi
if compgen -G "$out/queries/*.cql" >/dev/null; then
  "$here/queries.sh" "$out"
fi
du -sh "$out"

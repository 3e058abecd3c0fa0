#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/zone-names: names.tsv, the zone names Cassandra's JVM reads at the end
# of a timestamp's text with Cassandra's answers (the zone-names command), src/base/zone_name_table.inc from it
# (zone_name_table.py), then the set's writes and SELECTs (see applied-set.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
names="$root/tests/data/cassandra-generated/zone-names/names.tsv"
"$here/fixtures.sh" c50 zone-names --out "$names" >/dev/null
python3 "$here/zone_name_table.py" "$names" "$root/src/base/zone_name_table.inc"
exec "$here/applied-set.sh" zone-names

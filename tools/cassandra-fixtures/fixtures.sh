#!/usr/bin/env bash
# Runs the fixture tool against one Cassandra line, building it first if needed.
#   ./fixtures.sh c50 generate --out DIR --format big|bti [--sets 1,2,3,4,5]
#   ./fixtures.sh c41 dump --data DIR --out DIR [--schema FILE_OR_DIR] [--now EPOCH_SECONDS]
# c50 runs Apache Cassandra 5.0.x, c41 runs 4.1.x (see pom.xml for the exact versions).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
flavor="${1:?usage: fixtures.sh c50|c41 generate|dump ...}"
shift
case "$flavor" in
  c50) profile=cassandra50 ;;
  c41) profile=cassandra41 ;;
  *) echo "unknown Cassandra line $flavor (c50 or c41)" >&2; exit 2 ;;
esac
if [ ! -d "$here/target/$flavor/lib" ] || [ -n "$(find "$here/src" "$here/pom.xml" -newer "$here/target/$flavor/lib" -print -quit)" ]; then
  (cd "$here" && mvn -B -q package -P "$profile" -DskipTests)
  touch "$here/target/$flavor/lib"
fi
# The module openings Cassandra's own jvm17 options give the server; its I/O and memory code
# needs them on Java 17 even in client mode.
opens=(
  --add-exports java.base/jdk.internal.misc=ALL-UNNAMED
  --add-exports java.base/jdk.internal.ref=ALL-UNNAMED
  --add-exports java.base/sun.nio.ch=ALL-UNNAMED
  --add-exports java.sql/java.sql=ALL-UNNAMED
  --add-opens java.base/java.lang.module=ALL-UNNAMED
  --add-opens java.base/jdk.internal.loader=ALL-UNNAMED
  --add-opens java.base/jdk.internal.ref=ALL-UNNAMED
  --add-opens java.base/jdk.internal.reflect=ALL-UNNAMED
  --add-opens java.base/jdk.internal.math=ALL-UNNAMED
  --add-opens java.base/jdk.internal.module=ALL-UNNAMED
  --add-opens java.base/jdk.internal.util.jar=ALL-UNNAMED
  --add-opens java.base/sun.nio.ch=ALL-UNNAMED
  --add-opens java.base/java.io=ALL-UNNAMED
  --add-opens java.base/java.nio=ALL-UNNAMED
  --add-opens java.base/java.util.concurrent.atomic=ALL-UNNAMED
  --add-opens java.base/java.lang=ALL-UNNAMED
  --add-opens java.base/java.util=ALL-UNNAMED
  --add-opens java.base/java.util.concurrent=ALL-UNNAMED
)
exec java -Xmx1g "${opens[@]}" -cp "$here/target/$flavor/classes:$here/target/$flavor/lib/*" halvex.fixtures.Main "$@"

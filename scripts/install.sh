#!/usr/bin/env bash
# Installs the system packages and the `halvex` Python package from this tree
# into the Python environment of scripts/python-env.sh: the active virtual
# environment, else `.venv` in this clone.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
. scripts/python-env.sh
echo "-- building the native module and installing halvex into $hx_env: about 17 minutes on one core," \
  "less on more (its progress: build/logs/pip-halvex.log)"
hx_pip halvex install -v --no-build-isolation .
echo "-- halvex is installed: run your code with $PY (or after '. $hx_env/bin/activate', with python)"

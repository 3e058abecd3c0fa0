#!/usr/bin/env bash
# Installs the system packages and the `halvex` Python package from this tree.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
python3 -m pip install -q --disable-pip-version-check --no-build-isolation .

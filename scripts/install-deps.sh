#!/usr/bin/env bash
# Installs what building and testing Halvex needs: Debian's -dev packages and
# the Python build tools. Safe to run again; skips apt-get when all is there.
set -euo pipefail

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libzstd-dev liblz4-dev libsnappy-dev zlib1g-dev
  nlohmann-json3-dev libre2-dev libgmp-dev libfmt-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

# pyarrow carries the Arrow and Parquet C++ libraries and headers the export builds against.
python3 -m pip install -q --disable-pip-version-check "scikit-build-core>=0.10" "nanobind>=2.0" pytest "pyarrow>=26,<27"

# Test tooling only: a second Parquet reader for the export tests, which use it
# when it is there (the package does not depend on it).
python3 -m pip install -q --disable-pip-version-check duckdb ||
  echo "install-deps: duckdb could not be installed; the Parquet export tests read back with pyarrow only" >&2

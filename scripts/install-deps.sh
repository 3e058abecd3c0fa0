#!/usr/bin/env bash
# Installs what building and testing Halvex needs: Debian's packages (with
# sudo when not root) and the Python build and test tools, into the Python
# environment of scripts/python-env.sh (the active virtual environment, else
# `.venv` in this clone, made here). Safe to run again: skips apt-get when all
# is there, and pip finds what is already installed.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  python3 python3-dev python3-venv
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
  echo "-- installing the Debian packages missing (a few minutes on a fresh machine): ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

. scripts/python-env.sh
hx_venv

# pyarrow carries the Arrow and Parquet C++ libraries and headers the export builds against.
echo "-- installing the Python build and test tools into $hx_env (scikit-build-core, nanobind, pytest, pyarrow:" \
  "a minute the first time)"
hx_pip tools install "scikit-build-core>=0.10" "nanobind>=2.0" pytest "pyarrow>=26,<27"

# Test tooling only: a second Parquet reader for the export tests, which use it
# when it is there (the package does not depend on it).
hx_pip duckdb install duckdb ||
  echo "install-deps: duckdb could not be installed; the Parquet export tests read back with pyarrow only" >&2

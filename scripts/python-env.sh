# The Python environment that the install, test and benchmark scripts install
# into and run with; sourced, never run.
#
# It is the active virtual environment ($VIRTUAL_ENV) when there is one, else
# `.venv` in this clone, which `hx_venv` makes with the first python3 on PATH.
# Nothing is installed into an interpreter outside a virtual environment:
# Debian's own python3 refuses that (it is "externally managed").
#
# After sourcing: hx_root (the clone), hx_env (the environment's directory)
# and PY (its interpreter).

hx_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
hx_env="${VIRTUAL_ENV:-$hx_root/.venv}"
PY="$hx_env/bin/python"

# hx_venv: makes sure the environment has a working pip, making `.venv` anew
# when no virtual environment is active and `.venv` is missing or broken (an
# earlier run stopped half-way, or the interpreter it was made from is gone).
hx_venv() {
  if "$PY" -m pip --version >/dev/null 2>&1; then
    return 0
  fi
  if [ -n "${VIRTUAL_ENV:-}" ]; then
    echo "the active virtual environment $VIRTUAL_ENV has no working pip ($PY -m pip fails):" \
      "install pip into it, or deactivate it to use $hx_root/.venv" >&2
    return 1
  fi
  echo "-- making the virtual environment $hx_env with $(command -v python3) ($(python3 -V 2>&1))"
  python3 -m venv --clear "$hx_env"
}

# hx_pip NAME ARGS...: runs the environment's pip with ARGS, its output kept
# in build/logs/pip-NAME.log; when pip fails, prints that log whole.
hx_pip() {
  local log="$hx_root/build/logs/pip-$1.log" rc=0
  shift
  mkdir -p "$(dirname "$log")"
  "$PY" -m pip --disable-pip-version-check "$@" >"$log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    cat "$log" >&2
    echo "pip failed (exit status $rc); its output, above, is kept in $log" >&2
  fi
  return "$rc"
}

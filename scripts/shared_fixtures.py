"""The shared folder beside the repository, where files of other projects (Cassandra's CQL unit-test cases, its
legacy test SSTables) are read where they lie, and what a run does without it: a clone on its own skips, saying
what is missing; CI (CI=true), which must run everything, fails.

Every test reaches the folder through require_shared() here (the C++ tests through
tests/cpp/test_support/legacy_fixtures.h), never by a path of its own: paths_built_by_hand() finds a test that
builds one, and the test suite runs it over the tree."""
import os
import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def shared_path(*parts):
    """<shared>/<parts>: the folder HALVEX_SHARED_DIR names, else the shared folder beside the repository, or
    beside a folder above it (a worktree). For scripts, which decide themselves what to do without it (see
    exit_status_without); a test takes require_shared()."""
    if os.environ.get("HALVEX_SHARED_DIR"):
        return Path(os.environ["HALVEX_SHARED_DIR"], *parts)
    below = Path("shared", *parts)
    return next((p / below for p in ROOT.parents if (p / below).is_dir()), ROOT.parent / below)


def running_in_ci():
    return os.environ.get("CI") == "true"


def missing_text(path):
    return f"{path} is missing (the shared folder beside the repository; HALVEX_SHARED_DIR names another)"


def exit_status_without(path, run):
    """None when `path` is a directory. Otherwise prints that `run` is skipped (or fails under CI=true) for want
    of it and returns the exit status to end with: 0 for a skip, 1 under CI=true."""
    if path.is_dir():
        return None
    if running_in_ci():
        print(f"{run}: failed: {missing_text(path)} (CI=true runs every test)")
        return 1
    print(f"{run}: skipped: {missing_text(path)}")
    return 0


def require_shared(*parts):
    """For a pytest test: <shared>/<parts>, a directory. Without it the test ends here, skipped naming what is
    missing, or failed under CI=true."""
    path = shared_path(*parts)
    if path.is_dir():
        return path
    import pytest

    if running_in_ci():
        pytest.fail(f"{missing_text(path)} (CI=true runs every test)")
    pytest.skip(missing_text(path))


def require_legacy_fixtures():
    """require_shared() of Cassandra's legacy test tables: "<set>/legacy_tables/<table>-<hex>/...", and their
    schemas under "schema/<set>.cql"."""
    return require_shared("fixtures", "cassandra")


# What a test that builds a path into the shared folder by hand writes: the folder's setting, the name "shared"
# joined into a path or inside a quoted path, the place of Cassandra's legacy tables in it, or the path of
# shared_path() taken without the check. Each with what it is told.
_BY_HAND = [
    (re.compile(r"HALVEX_SHARED_DIR|HALVEX_LEGACY_FIXTURES_DIR"), "reads the shared folder's setting"),
    (re.compile(r"""/\s*["']shared["']|["']shared["']\s*/|(?:join|Path)\([^)\n]*["']shared["']"""),
     'joins "shared" into a path'),
    (re.compile(r"""["'](?:[^"'\n]*/)?shared/|["'][^"'\n]*/shared["']"""), 'quotes a path through "shared"'),
    (re.compile(r"""fixtures/cassandra|["']fixtures["']\s*[,/]\s*["']cassandra["']"""),
     "names the legacy tables' place in the shared folder"),
    (re.compile(r"\bshared_path\(|\blegacy_fixtures_dir\("), "takes the shared folder without the check"),
]
# The helpers themselves, and the cases of this check.
_HELPERS = {"tests/cpp/test_support/legacy_fixtures.h", "tests/cpp/test_support/legacy_fixtures.cpp",
            "tests/python/test_shared_fixture_paths.py"}
_TEST_FILES = ("tests/cpp/**/*.cpp", "tests/cpp/**/*.h", "tests/python/**/*.py")


def by_hand(line):
    """What `line` does to build a path into the shared folder by hand, or None."""
    return next((told for pattern, told in _BY_HAND if pattern.search(line)), None)


def paths_built_by_hand(root=ROOT):
    """Every line of a test under `root` that builds a path into the shared folder by hand, as
    "<file>:<line>: <what it does>: <the line>"."""
    found = []
    for pattern in _TEST_FILES:
        for path in sorted(root.glob(pattern)):
            name = path.relative_to(root).as_posix()
            if name in _HELPERS:
                continue
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                told = by_hand(line)
                if told:
                    found.append(f"{name}:{number}: {told}: {line.strip()}")
    return found

"""The shared folder beside the repository, where files of other projects (Cassandra's CQL unit-test cases, its
legacy test SSTables) are read where they lie, and what a run does without it: a clone on its own skips, saying
what is missing; CI (CI=true), which must run everything, fails."""
import os
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def shared_path(*parts):
    """<shared>/<parts>: the shared folder beside the repository, or beside a folder above it (a worktree)."""
    below = Path("shared", *parts)
    return next((p / below for p in ROOT.parents if (p / below).is_dir()), ROOT.parent / below)


def exit_status_without(path, run):
    """None when `path` is a directory. Otherwise prints that `run` is skipped (or fails under CI=true) for want
    of it and returns the exit status to end with: 0 for a skip, 1 under CI=true."""
    if path.is_dir():
        return None
    if os.environ.get("CI") == "true":
        print(f"{run}: failed: {path} is missing (CI=true runs every test)")
        return 1
    print(f"{run}: skipped: {path} is missing (the shared folder beside the repository)")
    return 0

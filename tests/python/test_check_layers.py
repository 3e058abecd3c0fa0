"""scripts/check_layers.py: passes on the tree, refuses wrong-way includes and cycles."""

import pathlib
import shutil
import subprocess
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = REPO / "scripts" / "check_layers.py"


def run(*args):
    return subprocess.run([sys.executable, str(SCRIPT), *map(str, args)], capture_output=True, text=True)


def write_tree(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


# A small layer order: two folders side by side on the middle line.
DOC = """# Layers

<!-- layers -->
- `base/`
- `config/` `runtime/`
- `format/`
<!-- /layers -->
"""

GOOD = {
    "base/error.h": "#pragma once\n#include <string>\n",
    "base/error.cpp": '#include "error.h"\n#include "base/error.h"\n',
    "config/config.h": '#pragma once\n#include "base/error.h"\n',
    "runtime/pool.h": '#pragma once\n#include "base/error.h"\n',
    "format/bti/trie.h": '#pragma once\n#include "config/config.h"\n#include "runtime/pool.h"\n#include "format/row.h"\n',
    "format/row.h": "#pragma once\n",
}


@pytest.fixture
def fake(tmp_path):
    """A tiny tree that keeps the order, and the page that gives it."""
    src = tmp_path / "src"
    write_tree(src, GOOD)
    doc = tmp_path / "architecture.md"
    doc.write_text(DOC, encoding="utf-8")
    return src, doc


def test_passes_on_this_tree():
    r = run()
    assert r.returncode == 0, r.stderr
    assert r.stderr == ""


def test_passes_on_a_tree_that_keeps_the_order(fake):
    r = run(*fake)
    assert r.returncode == 0, r.stderr


@pytest.mark.parametrize(
    "name, text, message",
    [
        # Up the order, from the lowest folder.
        ("base/up.h", '#include "format/row.h"\n', 'base/up.h: includes "format/row.h" (format) from layer base'),
        # Up the order, from a nested folder into a higher one.
        ("config/sub/up.h", '#  include "format/bti/trie.h"\n', 'includes "format/bti/trie.h" (format) from layer config'),
        # Sideways, between two folders on one line.
        ("config/side.h", '#include "runtime/pool.h"\n', 'config/side.h: includes "runtime/pool.h" (runtime) from layer config'),
        # Into a folder the page does not list.
        ("format/odd.h", '#include "engine/db.h"\n', 'format/odd.h: includes "engine/db.h", which is in no layer'),
        # A folder the page does not list.
        ("engine/db.h", "#pragma once\n", "engine/db.h: folder is not in the layer order"),
    ],
)
def test_refuses(fake, name, text, message):
    src, doc = fake
    write_tree(src, {name: text})
    r = run(src, doc)
    assert r.returncode == 1
    assert message in r.stderr


def test_refuses_a_cycle_between_side_by_side_folders(fake):
    src, doc = fake
    write_tree(src, {
        "config/uses_runtime.h": '#include "runtime/pool.h"\n',
        "runtime/uses_config.h": '#include "config/config.h"\n',
    })
    r = run(src, doc)
    assert r.returncode == 1
    assert "include cycle: config -> runtime -> config" in r.stderr


def test_refuses_a_wrong_way_include_added_to_this_tree(tmp_path):
    src = tmp_path / "src"
    shutil.copytree(REPO / "src", src)
    doc = REPO / "docs" / "architecture.md"
    assert run(src, doc).returncode == 0
    write_tree(src, {"base/wrong_way.h": '#pragma once\n#include "sstable/sstable_reader.h"\n'})
    r = run(src, doc)
    assert r.returncode == 1
    assert 'base/wrong_way.h: includes "sstable/sstable_reader.h" (sstable) from layer base' in r.stderr


# The same order with families inside format/: its own files lowest, then
# two families side by side, then one above them.
FAMILY_DOC = DOC + """
<!-- layers format/ -->
- `format/`
- `values/` `bti/`
- `rows/`
<!-- /layers -->
"""

FAMILY_GOOD = {
    **GOOD,
    "format/values/cell.h": '#pragma once\n#include "format/row.h"\n',
    "format/rows/reader.h": '#pragma once\n#include "format/values/cell.h"\n#include "format/rows/other.h"\n',
    "format/rows/other.h": "#pragma once\n",
}


@pytest.fixture
def families(tmp_path):
    src = tmp_path / "src"
    write_tree(src, FAMILY_GOOD)
    doc = tmp_path / "architecture.md"
    doc.write_text(FAMILY_DOC, encoding="utf-8")
    return src, doc


def test_passes_on_families_that_keep_the_order(families):
    r = run(*families)
    assert r.returncode == 0, r.stderr


@pytest.mark.parametrize(
    "name, text, message",
    [
        # Down the top-level order but up the family order.
        ("format/values/up.h", '#include "format/rows/reader.h"\n',
         'format/values/up.h: includes "format/rows/reader.h" (rows) from family values of format/'),
        # Sideways, between two families on one line.
        ("format/bti/side.h", '#include "format/values/cell.h"\n',
         'format/bti/side.h: includes "format/values/cell.h" (values) from family bti of format/'),
        # The folder's own files include a family.
        ("format/up.h", '#include "format/bti/trie.h"\n',
         'format/up.h: includes "format/bti/trie.h" (bti) from family format of format/'),
        # A family the order does not list.
        ("format/odd/x.h", "#pragma once\n", "format/odd/x.h: family odd is not in the family order of format/"),
    ],
)
def test_refuses_inside_a_folder(families, name, text, message):
    src, doc = families
    write_tree(src, {name: text})
    r = run(src, doc)
    assert r.returncode == 1
    assert message in r.stderr


def test_refuses_a_cycle_between_families(families):
    src, doc = families
    write_tree(src, {
        "format/values/uses_bti.h": '#include "format/bti/trie.h"\n',
        "format/bti/uses_values.h": '#include "format/values/cell.h"\n',
    })
    r = run(src, doc)
    assert r.returncode == 1
    assert "include cycle: bti -> values -> bti (inside format/)" in r.stderr


def test_refuses_a_family_cycle_added_to_this_tree(tmp_path):
    src = tmp_path / "src"
    shutil.copytree(REPO / "src", src)
    doc = REPO / "docs" / "architecture.md"
    write_tree(src, {"format/values/wrong_way.h": '#pragma once\n#include "format/statistics/statistics.h"\n'})
    r = run(src, doc)
    assert r.returncode == 1
    assert 'includes "format/statistics/statistics.h" (statistics) from family values of format/' in r.stderr

"""docs/architecture.md holds: every file it names is in the tree, every member it names is declared where its
type is, and it leads to docs/durability.md for the write path's order of writes and syncs."""

import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DOC = ROOT / "docs" / "architecture.md"
FILE = re.compile(r"^[\w./-]+\.(?:h|cpp|py|md|cmake)$")
MEMBER = re.compile(r"^(?:\w+::)*(\w+)::(\w+)$")


def named():
    return set(re.findall(r"`([^`\s]+)`", DOC.read_text(encoding="utf-8")))


def sources():
    for top in ("src", "include", "bindings", "scripts", "tests", "docs", "cmake", "python"):
        yield from (p for p in (ROOT / top).rglob("*") if p.is_file())


def test_every_file_it_names_is_in_the_tree():
    files = [p.relative_to(ROOT).as_posix() for p in sources()]
    missing = [n for n in sorted(named()) if FILE.match(n)
               and not any(f == n or f.endswith("/" + n) for f in files)]
    assert missing == []


def test_every_member_it_names_is_declared_with_its_type():
    headers = [p for p in sources() if p.suffix == ".h" and p.relative_to(ROOT).parts[0] in ("src", "include")]
    missing = []
    for name in sorted(named()):
        m = MEMBER.match(name)
        if not m:
            continue
        owner, member = m.groups()
        declares = re.compile(rf"\b(?:class|struct)\s+{owner}\b[^;]*?\{{.*?\b{member}\b", re.S)
        if not any(declares.search(h.read_text(encoding="utf-8", errors="replace")) for h in headers):
            missing.append(name)
    assert missing == []


def test_the_write_path_leads_to_the_durability_doc():
    text = DOC.read_text(encoding="utf-8")
    assert "docs/durability.md" in text
    assert (ROOT / "docs" / "durability.md").is_file()

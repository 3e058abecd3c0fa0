#!/usr/bin/env python3
"""Refuses an #include in src/ that goes up the layer order, or a cycle.

The order lives in docs/architecture.md, in the block between the markers
"<!-- layers -->" and "<!-- /layers -->": one layer a line, lowest first,
several folders on one line when they sit side by side (they may not include
each other). A folder may include itself and any folder on an earlier line.
Exit status 0 when every include keeps the order, 1 otherwise.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_layers(doc):
    text = open(doc, encoding="utf-8").read()
    m = re.search(r"<!-- layers -->(.*?)<!-- /layers -->", text, re.S)
    if not m:
        raise SystemExit(f"{doc}: no layer block")
    rank = {}
    for level, line in enumerate(l for l in m.group(1).splitlines() if l.strip()):
        for name in re.findall(r"`([^`]+)`", line):
            rank[name.strip("/")] = level
    return rank


# Headers outside src/ and the layer that implements them.
PUBLIC_HEADERS = {"halvex": "api"}


def layer_of(path, rank):
    """The layer of a path relative to src/: its longest listed folder prefix."""
    parts = path.split("/")
    if parts[0] in PUBLIC_HEADERS:
        return PUBLIC_HEADERS[parts[0]]
    for n in range(len(parts) - 1, 0, -1):
        key = "/".join(parts[:n])
        if key in rank:
            return key
    return None


def check(src, rank):
    errors = []
    edges = {}
    for root, _, files in os.walk(src):
        for f in files:
            if not f.endswith((".h", ".cpp")):
                continue
            full = os.path.join(root, f)
            rel = os.path.relpath(full, src)
            own = layer_of(rel, rank)
            if own is None:
                errors.append(f"{rel}: folder is not in the layer order")
                continue
            text = open(full, encoding="utf-8").read()
            for inc in INCLUDE.findall(text):
                if "/" not in inc:
                    continue  # same-folder include
                target = layer_of(inc, rank)
                if target is None:
                    errors.append(f"{rel}: includes \"{inc}\", which is in no layer")
                    continue
                if target == own:
                    continue
                edges.setdefault(own, set()).add(target)
                if rank[target] >= rank[own]:
                    errors.append(f"{rel}: includes \"{inc}\" ({target}) from layer {own}, which is not above it")
    # A cycle needs an edge that does not go down; report any left anyway.
    seen, stack = set(), set()

    def visit(n, path):
        if n in stack:
            errors.append("include cycle: " + " -> ".join(path + [n]))
            return
        if n in seen:
            return
        seen.add(n)
        stack.add(n)
        for m in sorted(edges.get(n, ())):
            visit(m, path + [n])
        stack.discard(n)

    for n in sorted(edges):
        visit(n, [])
    return errors


def main(argv):
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    src = argv[1] if len(argv) > 1 else os.path.join(repo, "src")
    doc = argv[2] if len(argv) > 2 else os.path.join(repo, "docs", "architecture.md")
    errors = check(src, read_layers(doc))
    for e in errors:
        print(e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Refuses an #include in src/ that goes up the layer order, or a cycle.

The order lives in docs/architecture.md, in the block between the markers
"<!-- layers -->" and "<!-- /layers -->": one layer a line, lowest first,
several folders on one line when they sit side by side (they may not include
each other). A folder may include itself and any folder on an earlier line.

A folder whose insides are ordered too has its own block, "<!-- layers
format/ -->" up to "<!-- /layers -->", naming its families (its subfolders)
the same way; the folder's own name stands for the files directly in it. An
include from one family of the folder into another must go down that order,
and a file of the folder in no listed family is refused.
Exit status 0 when every include keeps the order, 1 otherwise.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
BLOCK = re.compile(r"<!-- layers(?:\s+([^\s>]+))? -->(.*?)<!-- /layers -->", re.S)


def parse_block(body):
    rank = {}
    for level, line in enumerate(l for l in body.splitlines() if l.strip()):
        for name in re.findall(r"`([^`]+)`", line):
            rank[name.strip("/")] = level
    return rank


# Headers outside src/ and the layer that implements them.
PUBLIC_HEADERS = {"halvex": "api"}


def read_orders(doc):
    """The top-level order, and the family order of each folder that has one."""
    text = open(doc, encoding="utf-8").read()
    top = None
    inner = {}
    for m in BLOCK.finditer(text):
        folder, body = m.group(1), m.group(2)
        if folder is None:
            top = parse_block(body)
        else:
            inner[folder.strip("/")] = parse_block(body)
    if top is None:
        raise SystemExit(f"{doc}: no layer block")
    return top, inner


def read_layers(doc):
    return read_orders(doc)[0]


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


def family_of(path, folder):
    """The family of a path inside `folder`: its first subfolder, or the
    folder itself for a file directly in it; None outside the folder."""
    prefix = folder + "/"
    if not path.startswith(prefix):
        return None
    rest = path[len(prefix):].split("/")
    return rest[0] if len(rest) > 1 else folder


def find_cycles(edges, errors):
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


def check_families(rel, includes, folder, rank, edges, errors):
    own = family_of(rel, folder)
    if own is None:
        return
    if own not in rank:
        errors.append(f"{rel}: family {own} is not in the family order of {folder}/")
        return
    for inc in includes:
        target = family_of(inc, folder)
        if target is None or target == own:
            continue
        if target not in rank:
            errors.append(f"{rel}: includes \"{inc}\", which is in no family of {folder}/")
            continue
        edges.setdefault(own, set()).add(target)
        if rank[target] >= rank[own]:
            errors.append(
                f"{rel}: includes \"{inc}\" ({target}) from family {own} of {folder}/, which is not above it")


def check(src, rank, inner=None):
    inner = inner or {}
    errors = []
    edges = {}
    inner_edges = {folder: {} for folder in inner}
    for root, _, files in os.walk(src):
        for f in sorted(files):
            if not f.endswith((".h", ".cpp")):
                continue
            full = os.path.join(root, f)
            rel = os.path.relpath(full, src).replace(os.sep, "/")
            own = layer_of(rel, rank)
            if own is None:
                errors.append(f"{rel}: folder is not in the layer order")
                continue
            text = open(full, encoding="utf-8").read()
            includes = [inc for inc in INCLUDE.findall(text) if "/" in inc]  # else a same-folder include
            for inc in includes:
                target = layer_of(inc, rank)
                if target is None:
                    errors.append(f"{rel}: includes \"{inc}\", which is in no layer")
                    continue
                if target == own:
                    continue
                edges.setdefault(own, set()).add(target)
                if rank[target] >= rank[own]:
                    errors.append(f"{rel}: includes \"{inc}\" ({target}) from layer {own}, which is not above it")
            for folder, families in inner.items():
                check_families(rel, includes, folder, families, inner_edges[folder], errors)
    find_cycles(edges, errors)
    for folder in sorted(inner_edges):
        cycles = []
        find_cycles(inner_edges[folder], cycles)
        errors.extend(f"{c} (inside {folder}/)" for c in cycles)
    return errors


def main(argv):
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    src = argv[1] if len(argv) > 1 else os.path.join(repo, "src")
    doc = argv[2] if len(argv) > 2 else os.path.join(repo, "docs", "architecture.md")
    top, inner = read_orders(doc)
    errors = check(src, top, inner)
    for e in errors:
        print(e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

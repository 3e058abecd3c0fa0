"""TOC.txt read as Cassandra reads it: a compaction output Cassandra wrote (set6_compaction, compressed and not, in
each format), its TOC.txt edited, each edit read here as Cassandra's reader reads it. Cassandra's outcomes are those of
tools/cassandra-fixtures' `dump` (Cassandra 5.0.9, which reads oa, da and nb) on the same edits of a copy: the whole
table, or a refusal. Cassandra takes TOC.txt as a set of lines (Files.readAllLines: LF, CR or CRLF), a line it does
not know for a custom component it reads on without (never a file it opens), a listed component whose file is missing
as absent; it refuses text that is not UTF-8, a NUL it cannot put in a path, a TOC.txt that lists no Data.db, and
compression it cannot find: CompressionInfo.db listed but missing, or not listed beside a compressed Data.db.
Cassandra 4.1.10's reader, which reads nb only, differs on a few: it reads on without a listed Data.db, and refuses a
big generation whose TOC.txt leaves out Index.db (which 5.0, and this reader, read by scanning Data.db)."""

import shutil
import warnings
from pathlib import Path

import pytest

import halvex
from cassandra_json import live_rows_path

GENERATED = Path(__file__).resolve().parents[2] / "tests" / "data" / "cassandra-generated"
FORMATS = ["oa", "da", "nb"]
# A compressed table of four chunks, and one written without compression (CRC.db instead of CompressionInfo.db).
TABLES = {"c_lz4_1k": True, "c_none": False}
ID = "0123456789abcdef0123456789abcdef"


def add(*extra):
    return lambda lines: lines + list(extra)


def without(name):
    return lambda lines: [line for line in lines if line != name]


def replaced(old, new):
    return lambda lines: [new if line == old else line for line in lines]


ALWAYS = "refused"
WHEN_COMPRESSED = "refused when compressed"
WHEN_PLAIN = "refused when not compressed"

# name: (edit of the lines, components whose files are removed, the line end, Cassandra's outcome:
# None for the whole table, else when it refuses)
VARIANTS = {
    "as written": (None, (), "\n", None),
    "Data.db twice": (add("Data.db"), (), "\n", None),
    "every line twice": (lambda lines: lines + lines, (), "\n", None),
    "unknown name": (add("Foo.db"), (), "\n", None),
    "name with a dash": (add("Foo-Bar.db"), (), "\n", None),
    "Data with a dash": (add("Data-db"), (), "\n", None),
    "name with a slash": (add("a/b"), (), "\n", None),
    "absolute path": (add("/etc/passwd"), (), "\n", None),
    "parent directory": (add("../Data.db"), (), "\n", None),
    "dot dot": (add(".."), (), "\n", None),
    "tab": (add("Data.db\tx"), (), "\n", None),
    "control character": (add("\x01"), (), "\n", None),
    "DEL": (add("\x7f"), (), "\n", None),
    "NUL": (add("Dat\0.db"), (), "\n", ALWAYS),
    "empty lines": (lambda lines: [""] + lines[:2] + ["", ""] + lines[2:] + [""], (), "\n", None),
    "absent Partitions.db": (add("Partitions.db"), (), "\n", None),
    "absent Rows.db": (add("Rows.db"), (), "\n", None),
    "absent Index.db": (add("Index.db"), (), "\n", None),
    "absent Summary.db": (add("Summary.db"), (), "\n", None),
    "absent CRC.db": (add("CRC.db"), (), "\n", None),
    "absent CompressionInfo.db": (add("CompressionInfo.db"), (), "\n", WHEN_PLAIN),
    "no Data.db line": (without("Data.db"), (), "\n", ALWAYS),
    "no Index.db line": (without("Index.db"), (), "\n", None),
    "no Partitions.db line": (without("Partitions.db"), (), "\n", None),
    "no Rows.db line": (without("Rows.db"), (), "\n", None),
    "no Statistics.db line": (without("Statistics.db"), (), "\n", None),
    "no CompressionInfo.db line": (without("CompressionInfo.db"), (), "\n", WHEN_COMPRESSED),
    "no Filter.db line": (without("Filter.db"), (), "\n", None),
    "no TOC.txt line": (without("TOC.txt"), (), "\n", None),
    "Filter.db missing": (None, ("Filter.db",), "\n", None),
    "Summary.db missing": (None, ("Summary.db",), "\n", None),
    "Digest.crc32 missing": (None, ("Digest.crc32",), "\n", None),
    "CRC.db missing": (None, ("CRC.db",), "\n", None),
    "Statistics.db missing": (None, ("Statistics.db",), "\n", ALWAYS),
    "CompressionInfo.db missing": (None, ("CompressionInfo.db",), "\n", WHEN_COMPRESSED),
    "Data.db with a space": (replaced("Data.db", "Data.db "), (), "\n", ALWAYS),
    "Data.db in capitals": (replaced("Data.db", "DATA.DB"), (), "\n", ALWAYS),
    # The name is a pattern to Cassandra: "." stands for any character.
    "Data_db": (replaced("Data.db", "Data_db"), (), "\n", None),
    # The first line (CompressionInfo.db, or CRC.db) no longer names its component.
    "byte order mark": (lambda lines: ["\ufeff" + lines[0]] + lines[1:], (), "\n", WHEN_COMPRESSED),
    "empty": (lambda lines: [], (), "\n", ALWAYS),
    "Data.db alone": (lambda lines: ["Data.db"], (), "\n", WHEN_COMPRESSED),
    "CRLF": (None, (), "\r\n", None),
    "CR": (None, (), "\r", None),
    "no final line end": (None, (), "", None),
    "not UTF-8": (add("Zus\udce4tzlich.db"), (), "\n", ALWAYS),
    "custom component present": (add("x-y"), (), "\n", None),
}


def write_variant(source, target, edit, removed, ending):
    shutil.copytree(source, target)
    toc = next(target.glob("*-TOC.txt"))
    prefix = toc.name[: -len("TOC.txt")]
    lines = toc.read_text().splitlines()
    if edit:
        lines = edit(lines)
    # Lines ended by `ending`; none ends the last line.
    text = (ending or "\n").join(lines) + ending
    toc.write_bytes(text.encode("utf-8", "surrogateescape"))
    for component in removed:
        (target / (prefix + component)).unlink(missing_ok=True)
    if "x-y" in lines:
        (target / (prefix + "x-y")).write_bytes(b"not a component of ours")
    return target


@pytest.fixture(scope="module")
def variants(tmp_path_factory):
    """One data directory holding every edit of every table, as tables v<n> of keyspaces <format>_<table>; the
    database opened on it, and where each variant's TOC.txt lies."""
    root = tmp_path_factory.mktemp("toc_lines")
    places = {}
    for fmt in FORMATS:
        for table in TABLES:
            source = next((GENERATED / fmt / "set6_compaction" / "data" / "set6_compaction").glob(f"{table}-*"))
            for i, (name, (edit, removed, ending, _)) in enumerate(VARIANTS.items()):
                target = root / f"{fmt}_{table}" / f"v{i:02d}-{ID}"
                write_variant(source, target, edit, removed, ending)
                places[(fmt, table, name)] = (f"{fmt}_{table}.v{i:02d}", next(target.glob("*-TOC.txt")))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        db = halvex.open(str(root))
    return db, places


def rows(db, table):
    return sorted(repr(sorted(row.to_dict().items())) for row in db.execute(f"SELECT * FROM {table}"))


def cassandra_row_count(fmt, table):
    """How many rows Cassandra answers for the table, from its dump of the set."""
    dump = next((GENERATED / fmt / "set6_compaction" / "dump" / "set6_compaction").glob(f"{table}-*"))
    return sum(1 for line in live_rows_path(dump).read_text().splitlines() if line.strip())


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("table", TABLES)
@pytest.mark.parametrize("variant", VARIANTS)
def test_toc_read_as_cassandra_reads_it(variants, fmt, table, variant):
    db, places = variants
    name, toc = places[(fmt, table, variant)]
    outcome = VARIANTS[variant][3]
    refused = outcome == ALWAYS or outcome == (WHEN_COMPRESSED if TABLES[table] else WHEN_PLAIN)
    if not refused:
        got = rows(db, name)
        assert len(got) == cassandra_row_count(fmt, table)
        assert got == rows(db, places[(fmt, table, "as written")][0])
        return
    with pytest.raises(halvex.HalvexError) as raised:
        db.execute(f"SELECT * FROM {name}")
    # The error names the generation's file at fault: its TOC.txt, or the component it lacks.
    assert str(toc.parent / toc.name[: -len("TOC.txt")]) in str(raised.value)

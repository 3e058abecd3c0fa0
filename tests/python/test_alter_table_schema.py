"""ALTER TABLE in a CQL schema file, on a live node's snapshot (the shared node-states folder, read where it lies):
rb.t with b dropped (USING TIMESTAMP) and added again as blob, its schema.cql as the node wrote it.

- The drop hides the cell written before it ('old' of k = 1), whether the file writes the drop as the node does or in
  another form Cassandra's grammar takes (a list, IF EXISTS, ALTER COLUMNFAMILY, comments, quoted names).
- An ALTER TABLE that is not read (options, renames) reaches the user as a RuntimeWarning naming it and its file.
- A drop that cannot be applied (no USING TIMESTAMP, a time Cassandra's grammar refuses, a table not defined before
  it, one hidden behind a missing semicolon) refuses the open, naming the file and the statement."""

import re
import warnings

import pytest

import halvex
from shared_fixtures import require_shared

CREATE_END = "    AND speculative_retry = '99p';\n"


def snapshot():
    return require_shared("node-states", "readd-type")


def node_schema():
    """The snapshot's schema.cql, and the text of its CREATE TABLE alone (through its semicolon)."""
    text = (snapshot() / "schema.cql").read_text()
    return text, text[: text.index(CREATE_END) + len(CREATE_END)]


def written(tmp_path, text):
    path = tmp_path / "schema.cql"
    path.write_text(text)
    return path


def k_and_b(db):
    return sorted((row.to_dict()["k"], row.to_dict()["b"]) for row in db.execute("SELECT k, b FROM rb.t"))


# The drop and the ADD after it, as the node writes them and in other forms Cassandra's grammar takes.
DROPS = {
    "as written": None,
    "other forms": (
        "/* b went on the day of the snapshot */\n"
        'ALTER COLUMNFAMILY "rb" . "t" -- its old text cells go with it\n'
        "  DROP IF EXISTS (\"b\") USING TIMESTAMP {at};\n"
        "ALTER TABLE IF EXISTS rb.t ADD IF NOT EXISTS (b blob); // back as blob\n"
    ),
}


@pytest.mark.parametrize("form", DROPS)
def test_the_drop_hides_the_cells_before_it(tmp_path, form):
    text, create = node_schema()
    if DROPS[form] is None:
        schema = snapshot() / "schema.cql"
    else:
        at = re.search(r"DROP b USING TIMESTAMP (\d+);", text).group(1)
        schema = written(tmp_path, create + DROPS[form].format(at=at))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        db = halvex.open(str(snapshot() / "data"), schema=str(schema))
    rows = k_and_b(db)
    # k = 1 wrote 'old' before the drop; k = 3 wrote 0x01 after the ADD.
    assert [k for k, _ in rows] == [1, 2, 3]
    assert rows[0] == (1, None)
    assert rows[2] == (3, b"\x01")
    db.close()


def test_alter_statements_not_read_are_told(tmp_path):
    text, _ = node_schema()
    schema = written(tmp_path, text + "ALTER TABLE rb.t WITH gc_grace_seconds = 0;\nALTER TABLE rb.t RENAME k TO id;\n")
    with pytest.warns(RuntimeWarning) as caught:
        db = halvex.open(str(snapshot() / "data"), schema=str(schema))
    assert [str(w.message) for w in caught] == [
        f"Skipping ALTER TABLE statement 4 (table options are not read): ALTER TABLE rb.t WITH gc_grace_seconds = 0"
        f" ({schema})",
        f"Skipping ALTER TABLE statement 5 (column renames are not read): ALTER TABLE rb.t RENAME k TO id ({schema})",
    ]
    # The rest of the file is read: the columns keep their names, the drop hides 'old'.
    assert k_and_b(db)[0] == (1, None)
    db.close()


REFUSED = {
    "no time": ("ALTER TABLE rb.t DROP b;",
                "Failed to apply ALTER TABLE in {path}: Schema error: Cannot drop a column of table rb.t without USING"
                " TIMESTAMP: a schema file must say when its columns were dropped (statement 2: ALTER TABLE rb.t DROP"
                " b)"),
    "a time Cassandra refuses": (
        "ALTER TABLE rb.t DROP b USING TIMESTAMP abc;",
        "Failed to parse ALTER TABLE in {path}: expected a drop time (a whole number of microseconds) after USING"
        " TIMESTAMP, found 'abc' (statement 2: ALTER TABLE rb.t DROP b USING TIMESTAMP abc)"),
    "a time beyond 64 bits": (
        "ALTER TABLE rb.t DROP b USING TIMESTAMP 99999999999999999999;",
        "Failed to apply ALTER TABLE in {path}: Schema error: Cannot read the drop time 99999999999999999999: it does"
        " not fit a 64-bit timestamp, and Cassandra refuses it (statement 2: ALTER TABLE rb.t DROP b USING TIMESTAMP"
        " 99999999999999999999)"),
    "no table before it": (
        "ALTER TABLE rb.u DROP b USING TIMESTAMP 1;",
        "Failed to apply ALTER TABLE in {path}: Schema error: Table rb.u has no CREATE TABLE before it in this file"
        " (statement 2: ALTER TABLE rb.u DROP b USING TIMESTAMP 1)"),
}


@pytest.mark.parametrize("case", REFUSED)
def test_a_drop_that_cannot_apply_refuses_the_open(tmp_path, case):
    _, create = node_schema()
    statement, message = REFUSED[case]
    schema = written(tmp_path, create + statement + "\n")
    with pytest.raises(halvex.SchemaError) as refused:
        halvex.open(str(snapshot() / "data"), schema=str(schema))
    assert message.format(path=schema) in str(refused.value)


def test_a_missing_semicolon_hides_no_drop(tmp_path):
    text, create = node_schema()
    drop = re.search(r"ALTER TABLE rb.t DROP b USING TIMESTAMP \d+;", text).group(0)
    schema = written(tmp_path, create[: -len(";\n")] + "\n" + drop + "\n")
    with pytest.raises(halvex.SchemaError, match=re.escape(
            'Failed to parse CQL schema: Error { input: "ALTER TABLE rb.t DROP b USING TIMESTAMP')):
        halvex.open(str(snapshot() / "data"), schema=str(schema))

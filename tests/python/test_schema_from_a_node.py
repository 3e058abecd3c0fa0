"""Schemas given as a node leaves them: a snapshot's schema.cql, the snapshot files of a keyspace's tables and
views together, a snapshot directory with Cassandra's manifest.json. And what is refused rather than read as
another schema: one table declared twice, differently; a JSON schema file that defines nothing; a schema that
leaves out a dropped column, which says where the drop is recorded.

The snapshot files of oa/set2_collections (tests/data/cassandra-generated/snapshot-schemas/) were written by
Cassandra's own classes (the fixture tool's snapshot-keyspace command); readd-type is a live node's snapshot."""

import json
import shutil
import warnings
from pathlib import Path

import pytest

import halvex
from shared_fixtures import require_shared

GENERATED = Path(__file__).resolve().parents[1] / "data" / "cassandra-generated"
DROPPED = GENERATED / "dropped-columns"
SET2 = GENERATED / "oa" / "set2_collections"
SNAPSHOTS = GENERATED / "snapshot-schemas" / "set2_collections"
REFERENCE_NOW = 1735689600
NO_SHAPE = "data did not match any variant of untagged enum JsonSchemaFormat: "


def snapshot_of(name):
    """The snapshot directory of a table or view of set2_collections."""
    return next(SNAPSHOTS.glob(f"{name}-*")) / "snapshots" / "s1"


def comparable(value):
    """A value that compares equal to its equal (NaN included), whatever the order of a row's columns."""
    if isinstance(value, dict):
        return tuple(sorted((repr(k), comparable(v)) for k, v in value.items()))
    if isinstance(value, (set, frozenset)):
        return tuple(sorted(repr(comparable(v)) for v in value))
    if isinstance(value, (list, tuple)):
        return tuple(comparable(v) for v in value)
    if isinstance(value, float) and value != value:
        return "NaN"
    return value


def rows(db, query):
    return [row.to_dict() for row in db.execute(query)]


# ---------------------------------------------------------------- one table declared twice

def test_one_table_declared_twice_differently_is_refused_naming_both(tmp_path):
    """A node's snapshot schema.cql of rb.t (b dropped and added back as blob) beside the table's first DDL: which
    one is meant cannot be told, and the first DDL would show the dropped values again."""
    state = require_shared("node-states", "readd-type")
    original = "CREATE TABLE IF NOT EXISTS rb.t (k int PRIMARY KEY, a int, b text);\n"
    snapshot_text = (state / "schema.cql").read_text()
    drop_time = snapshot_text.split("DROP b USING TIMESTAMP ")[1].split(";")[0]
    difference = (f"column 'b' is a regular column of type blob dropped at {drop_time} and added again in the first "
                  "and a regular column of type text in the second")

    two_files = tmp_path / "two"
    (two_files / "snapshot").mkdir(parents=True)
    shutil.copy(state / "schema.cql", two_files / "snapshot" / "schema.cql")
    (two_files / "t.cql").write_text(original)
    one_file = tmp_path / "one.cql"
    one_file.write_text(snapshot_text + original)
    statements = snapshot_text.count(";")
    # A statement is quoted on one line, its blank runs one blank, cut with "..." where it is long.
    excerpt = " ".join(snapshot_text.split(";")[0].split())[:60] + "..."
    for schema, first, second in (
            (two_files, f"{two_files / 'snapshot' / 'schema.cql'} (statement 1: {excerpt})",
             f"{two_files / 't.cql'} (statement 1: {original[:60]}...)"),
            (one_file, f"{one_file} (statement 1: {excerpt})",
             f"{one_file} (statement {statements + 1}: {original[:60]}...)")):
        with pytest.raises(halvex.SchemaError) as refused:
            halvex.open(state / "data", schema=schema)
        message = str(refused.value)
        assert f"The table rb.t is declared twice, and the two declarations differ: {difference}" in message, message
        assert f"(the first in {first}, the second in {second})" in message, message


def test_declarations_alike_are_one_and_read_as_cassandra_answers(testing, tmp_path):
    """The same snapshot schema.cql twice (two snapshots of one table) is one schema: Cassandra's rows, dropped
    values left out. The table's first DDL beside it is refused: read, it would bring them back."""
    gone = DROPPED / "gone" / "schema.cql"
    schemas = tmp_path / "schemas"
    for tag in ("s1", "s2"):
        (schemas / tag).mkdir(parents=True)
        shutil.copy(gone, schemas / tag / "schema.cql")
    answer = json.loads((DROPPED / "gone" / "answers.jsonl").read_text().splitlines()[0])
    assert answer["query"] == "SELECT * FROM ks.t"
    db = testing.open_at(str(DROPPED / "one" / "data"), REFERENCE_NOW, str(schemas))
    assert rows(db, answer["query"]) == answer["rows"]
    db.close()
    (schemas / "ks.cql").write_text("CREATE TABLE IF NOT EXISTS ks.t (pk text, ck int, v text, w text, s set<int>, "
                                    "PRIMARY KEY (pk, ck));")
    with pytest.raises(halvex.SchemaError, match=r"The table ks\.t is declared twice, and the two declarations "
                                                 r"differ: column 'w' is a regular column of type text in the first"):
        testing.open_at(str(DROPPED / "one" / "data"), REFERENCE_NOW, str(schemas))


# ---------------------------------------------------------------- a node's snapshot files

def test_a_keyspaces_snapshot_files_read_together_views_said_to_read_with_their_files_columns():
    """Every table's and view's snapshot of set2_collections, with their manifest.json: the tables read with
    their declared names (the user types both tables' files declare are one); each view's definition gives which of
    its rows are live, and a warning naming its file says that it reads with the columns its files declare (the
    view whose file also declares the types loads them, its statement numbered)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        db = halvex.open(SET2 / "data", schema=SNAPSHOTS)
    by_v = snapshot_of("by_v") / "schema.cql"
    by_ck = snapshot_of("by_ck") / "schema.cql"
    said = ("with the columns its files declare: of its CREATE MATERIALIZED VIEW only the base table and the "
            "primary key are read, which tell which of its rows are live")
    assert [(w.category, str(w.message)) for w in caught] == [
        (RuntimeWarning, f"Reading the materialized view set2_collections.by_ck (statement 3) {said} ({by_ck})"),
        (RuntimeWarning, f"Reading the materialized view set2_collections.by_v {said} ({by_v})")]
    with db, halvex.open(SET2 / "data", schema=SET2 / "schema.cql") as declared:
        for table in ("statics", "collections", "frozen_keys"):
            query = f"SELECT * FROM set2_collections.{table}"
            assert comparable(rows(db, query)) == comparable(rows(declared, query)), table
        assert rows(db, "SELECT pk, st FROM set2_collections.statics WHERE pk = 'both'")


def test_a_snapshot_directory_is_a_schema_its_manifest_passed_over():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with halvex.open(SET2 / "data", schema=snapshot_of("statics")) as db:
            assert db.execute("SELECT pk, ck, st, v FROM set2_collections.statics LIMIT 1").rows
            with pytest.raises(halvex.QueryError, match="Undefined column name pk"):
                db.execute("SELECT pk FROM set2_collections.collections")
    # Given itself, the manifest is refused as what it is.
    manifest = snapshot_of("statics") / "manifest.json"
    with pytest.raises(halvex.SchemaError) as refused:
        halvex.open(SET2 / "data", schema=manifest)
    assert (f"Invalid JSON in {manifest}: {NO_SHAPE}expected \"keyspace\" and \"table\" or \"tables\"; the file is "
            "a snapshot's manifest.json (Cassandra's list of the snapshot's files), not a schema: the snapshot's "
            "schema is the schema.cql beside it") in str(refused.value)


def test_a_views_snapshot_alone_defines_nothing(tmp_path):
    view = snapshot_of("by_v") / "schema.cql"
    with pytest.raises(halvex.SchemaError) as refused:
        halvex.open(SET2 / "data", schema=view)
    assert (f"Failed to parse CQL file {view}: No valid CREATE TABLE or CREATE TYPE statements found: it holds only "
            "the materialized view set2_collections.by_v, whose columns are those of its base table "
            "set2_collections.statics: give the base table's schema beside it") in str(refused.value)
    with pytest.raises(halvex.SchemaError, match="its files hold only materialized views"):
        halvex.open(SET2 / "data", schema=view.parent)


def test_a_writable_open_of_a_views_snapshot_says_which_table_to_give(tmp_path):
    """The views' snapshots declare their keyspace's types, and views whose base tables they do not define: the
    writer has no table to write, and its refusal names each view and its base table once, with what to give."""
    by_ck = snapshot_of("by_ck")
    views = tmp_path / "views"
    views.mkdir()
    shutil.copy(by_ck / "schema.cql", views / "by_ck.cql")
    shutil.copy(snapshot_of("by_v") / "schema.cql", views / "by_v.cql")
    give = "give the base table's schema beside it (both files in one schema directory, or the keyspace's snapshot)."
    cases = [
        (by_ck / "schema.cql", "only the materialized view set2_collections.by_ck (statement 3), whose columns are "
                               "those of its base table set2_collections.collections: " + give),
        (by_ck, f"only the materialized view set2_collections.by_ck (statement 3 of {by_ck / 'schema.cql'}), whose "
                "columns are those of its base table set2_collections.collections: " + give),
        (views, f"only the materialized views set2_collections.by_ck (statement 3 of {views / 'by_ck.cql'}), "
                f"set2_collections.by_v ({views / 'by_v.cql'}), whose columns are those of their base tables "
                "set2_collections.collections, set2_collections.statics: give the base tables' schemas beside them "
                "(in one schema directory, or the keyspace's snapshot)."),
    ]
    for schema, why in cases:
        with pytest.raises(halvex.SchemaError) as refused:
            halvex.open(SET2 / "data", schema=schema, writable=True, write_dir=tmp_path / "w")
        assert str(refused.value) == f"Schema error: No table schema found in {schema}, {why}", schema
        assert not (tmp_path / "w").exists()


# ---------------------------------------------------------------- files that define nothing

JSON_TABLE = {"keyspace": "ks", "table": "t",
              "columns": [{"name": "pk", "type": "text"}, {"name": "ck", "type": "int"},
                          {"name": "v", "type": "text"}, {"name": "w", "type": "text"},
                          {"name": "s", "type": "set<int>"}],
              "partition_keys": ["pk"], "clustering_keys": [{"name": "ck", "type": "int"}]}


def edited(**changes):
    doc = json.loads(json.dumps(JSON_TABLE))
    for key, value in changes.items():
        if value is None:
            del doc[key]
        else:
            doc[key] = value
    return doc


NOTHING_DEFINED = {
    "drop time as a string": (edited(dropped_columns={"s": "2000"}),
                              '"dropped_columns"."s": expected the drop time in microseconds, an integer'),
    "dropped columns as a list": (edited(dropped_columns=["s"]),
                                  '"dropped_columns": expected an object of column names to drop times '
                                  '(microseconds)'),
    "no table key": (edited(table=None), 'lacks "table"'),
    "columns as an object": (edited(columns={"pk": "text"}), '"columns": expected a list'),
    "type and data_type": (edited(columns=[{"name": "pk", "type": "text", "data_type": "text"}]),
                           '"columns"[0]: "type" and "data_type" are one key, given twice'),
    "no tables": ({"keyspace": "ks", "tables": []},
                  '"tables" and "udts" are empty: the file defines no table and no type'),
}


@pytest.mark.parametrize("case", NOTHING_DEFINED, ids=list(NOTHING_DEFINED))
def test_a_json_schema_that_defines_nothing_is_refused_saying_what_it_lacks(tmp_path, case):
    doc, why = NOTHING_DEFINED[case]
    schema = tmp_path / "t.json"
    schema.write_text(json.dumps(doc))
    with pytest.raises(halvex.SchemaError) as refused:
        halvex.open(DROPPED / "one" / "data", schema=schema)
    assert f"Invalid JSON in {schema}: {NO_SHAPE}{why}" in str(refused.value)


def test_a_json_drop_of_a_key_column_is_refused(tmp_path):
    schema = tmp_path / "t.json"
    schema.write_text(json.dumps(edited(dropped_columns={"ck": 2000})))
    with pytest.raises(halvex.SchemaError, match="\"dropped_columns\" of table ks.t names 'ck', a clustering key "
                                                 "column: a key column cannot be dropped"):
        halvex.open(DROPPED / "one" / "data", schema=schema)


def test_a_schema_file_without_an_extension_is_said_to_be_skipped(tmp_path):
    schema = tmp_path / "schema"
    shutil.copy(SET2 / "schema.cql", schema)
    with pytest.warns(RuntimeWarning) as caught:
        db = halvex.open(SET2 / "data", schema=schema)
    assert [str(w.message) for w in caught] == [
        f"Skipping file with no extension: a schema file is read by its extension, .cql or .json ({schema})"]
    db.close()


# ---------------------------------------------------------------- a dropped column left out

def test_a_schema_without_a_drop_says_where_the_drop_is_recorded(tmp_path):
    """The table as DESCRIBE TABLE shows it after s was dropped: s's cells in the files are no column of it."""
    schema = tmp_path / "t.cql"
    schema.write_text("CREATE TABLE ks.t (pk text, ck int, v text, w text, PRIMARY KEY (pk, ck));")
    with halvex.open(DROPPED / "one" / "data", schema=schema) as db:
        with pytest.raises(halvex.SchemaError) as refused:
            db.execute("SELECT * FROM ks.t")
    message = str(refused.value)
    assert ("column 's' is set<int> in the file but (none) in the schema; the likely cause is a column dropped from "
            "the table, whose drop the schema does not record: give the schema.cql of a snapshot of the table, or "
            "the output of DESCRIBE TABLE ks.t WITH INTERNALS, which record it") in message, message

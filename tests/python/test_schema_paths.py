"""Schema paths that are no plain file, and refusals that name the file and the mistake.

A schema given as a pipe is read once, its format told by its name; what is neither a file, a directory nor a
pipe is refused naming it. A schema directory is walked inside itself: a link out of it, and what is neither a
file nor a directory, is named in a RuntimeWarning and not read. The data: Cassandra's ks.t whose column w was
dropped at 2000 and added again, and s dropped; its snapshot schema.cql records both drops.
"""

import json
import os
import shutil
import subprocess
import sys
import threading
import warnings
from pathlib import Path

import pytest

FIXTURE = Path(__file__).resolve().parents[1] / "data" / "cassandra-generated" / "dropped-columns"
DATA = str(FIXTURE / "one" / "data")
SCHEMA = FIXTURE / "gone" / "schema.cql"
QUERY = "SELECT * FROM ks.t"


def rows(db):
    return [r.to_dict() for r in db.execute(QUERY).rows]


def opened(halvex, schema, **options):
    """The rows of ks.t and the warnings of an open with this schema."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with halvex.open(DATA, schema=str(schema), **options) as db:
            answer = rows(db)
    return answer, [str(w.message) for w in caught if w.category is RuntimeWarning]


@pytest.fixture(scope="module")
def expected(halvex):
    with halvex.open(DATA, schema=str(SCHEMA)) as db:
        return rows(db)


def fifo_with(path, text):
    """A named pipe at `path` and a thread that writes `text` through it once a reader opens it."""
    os.mkfifo(path)

    def write():
        with open(path, "w") as pipe:
            pipe.write(text)

    writer = threading.Thread(target=write, daemon=True)
    writer.start()
    return writer


def test_a_pipe_named_for_its_format_is_read_once(halvex, expected, tmp_path):
    # The dropped column's old values stay hidden, as with the file itself.
    assert any(r["w"] is None for r in expected)
    writer = fifo_with(tmp_path / "schema.cql", SCHEMA.read_text())
    assert opened(halvex, tmp_path / "schema.cql") == (expected, [])
    writer.join()
    # A writable open loads its schema for the write side and the read side:
    # the pipe is read once, by the first. (Its writes go to a write
    # directory the path does not hold, which it says.)
    writer = fifo_with(tmp_path / "writable.cql", SCHEMA.read_text())
    answer, said = opened(halvex, tmp_path / "writable.cql", writable=True, write_dir=str(tmp_path / "w"))
    writer.join()
    assert answer == expected
    assert len(said) == 1 and said[0].startswith(f"The writes to ks.t are flushed into {tmp_path / 'w'}/data/ks/t, "
                                                 "which this database does not read"), said


def test_a_schema_file_is_read_as_cassandras_grammar_reads_it(halvex, expected, tmp_path):
    # USE and its keyspace on two lines, the name in capitals (CQL reads it in lower case), "//" comments between
    # the statements, and a function and an aggregate as DESCRIBE prints them: the table is read in the keyspace of
    # its files, with its drops, and nothing is said.
    table = SCHEMA.read_text().replace("ks.t", "t")
    schema = tmp_path / "schema.cql"
    schema.write_text(
        "// the keyspace\nCREATE TABLE other.x (k int PRIMARY KEY);\nUSE\n\tKS; // of the files\n" + table +
        "\nCREATE FUNCTION ks.f(acc text, v text)\n    CALLED ON NULL INPUT\n    RETURNS text\n    LANGUAGE java\n"
        "    AS $$return acc + \";\" + v;$$;\n\nCREATE AGGREGATE ks.g(text)\n    SFUNC f\n    STYPE text\n"
        "    INITCOND ';';\n")
    assert opened(halvex, schema) == (expected, [])


def test_schema_paths_that_tell_no_format_or_are_no_pipe_are_refused(halvex, tmp_path):
    # What a shell's schema=<(cat schema.cql) passes: /dev/fd/N, which names no format.
    read_end, write_end = os.pipe()
    os.write(write_end, SCHEMA.read_bytes())
    os.close(write_end)
    null = tmp_path / "schema.cql"
    null.symlink_to("/dev/null")
    try:
        cases = {
            f"/dev/fd/{read_end}": f"The schema path /dev/fd/{read_end} is a pipe whose name gives no format: a schema "
                                   "is read by its extension, .cql or .json; give the file itself, or a pipe named so",
            str(null): f"The schema path {null} is neither a file, a directory nor a pipe (a character device)",
        }
        for path, message in cases.items():
            with pytest.raises(halvex.SchemaError) as raised:
                halvex.open(DATA, schema=path)
            assert str(raised.value).endswith("FileRead: Failed to discover files: Invalid path: " + message)
    finally:
        os.close(read_end)


def test_a_schema_directory_names_what_it_does_not_read(halvex, expected, tmp_path):
    schemas = tmp_path / "schemas"
    schemas.mkdir()
    shutil.copy(SCHEMA, schemas / "schema.cql")
    os.mkfifo(schemas / "pipe.cql")
    (schemas / "null.cql").symlink_to("/dev/null")
    (schemas / "root").symlink_to("/")  # walked, the whole file system
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / "broken.json").write_text("{ not json")
    (schemas / "elsewhere").symlink_to(elsewhere)
    (schemas / "inside").symlink_to(schemas)  # inside: the files it reaches are read once
    skipping = f"Skipping an entry of the schema directory {schemas}: "
    outside = "outside the schema directory, which is not walked"
    assert opened(halvex, schemas) == (expected, [
        skipping + f"it is a link to the directory {elsewhere.resolve()}, {outside} ({schemas / 'elsewhere'})",
        skipping + f"it is a link to what is neither a file nor a directory (a character device) ({schemas / 'null.cql'})",
        skipping + f"it is neither a file nor a directory (a FIFO) ({schemas / 'pipe.cql'})",
        skipping + f"it is a link to the directory /, {outside} ({schemas / 'root'})",
    ])


def test_a_schema_directory_of_only_what_it_passes_over_names_it_in_its_refusal(halvex, tmp_path):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    shutil.copy(SCHEMA, elsewhere / "schema.cql")
    schemas = tmp_path / "schemas"
    schemas.mkdir()
    (schemas / "link").symlink_to(elsewhere)
    with pytest.raises(halvex.SchemaError) as raised:
        halvex.open(DATA, schema=str(schemas))
    assert str(raised.value).endswith(
        f"No valid CREATE TABLE or CREATE TYPE statements found in schema directory {schemas}: it holds no .cql or "
        f".json file; the one entry it passed over is {schemas / 'link'} (it is a link to the directory "
        f"{elsewhere.resolve()}, outside the schema directory, which is not walked)")
    os.mkfifo(schemas / "pipe.cql")
    with pytest.raises(halvex.SchemaError) as raised:
        halvex.open(DATA, schema=str(schemas))
    assert (f"it holds no .cql or .json file; it passed over 2 entries: {schemas / 'link'} (it is a link to the "
            f"directory {elsewhere.resolve()}, outside the schema directory, which is not walked); "
            f"{schemas / 'pipe.cql'} (it is neither a file nor a directory (a FIFO))") in str(raised.value)


def test_a_json_schema_naming_a_dropped_column_twice_is_refused(halvex, tmp_path):
    # Taken, the later time would win: {"w": 2000, "w": 5} would show w's dropped values.
    columns = [{"name": n, "type": t} for n, t in [("pk", "text"), ("ck", "int"), ("v", "text"), ("w", "text"),
                                                   ("s", "set<int>")]]
    document = json.dumps({"keyspace": "ks", "table": "t", "columns": columns, "partition_keys": ["pk"],
                           "clustering_keys": [{"name": "ck", "type": "int"}], "dropped_columns": {"s": 2000}})
    schema = tmp_path / "schema.json"
    schema.write_text(document.replace('"dropped_columns": {', '"dropped_columns": {"w": 2000, "w": 5, '))
    with pytest.raises(halvex.SchemaError, match=f'Invalid JSON in {schema}: data did not match any variant of '
                                                 'untagged enum JsonSchemaFormat: "dropped_columns": "w" is given twice'):
        halvex.open(DATA, schema=str(schema))


TABLE = "CREATE TABLE ks.t (pk text, ck int, v text, w text, s set<int>, PRIMARY KEY (pk, ck));\n"
JSON_COLUMNS = [{"name": "pk", "type": "text"}, {"name": "ck", "type": "int"}]

# A schema file's mistake, and what the refusal says of it ("{}" stands for the file's path).
REFUSALS = {
    "latin1.cql": (TABLE.encode() + b"-- caf\xe9\n",
                   "FileRead: Failed to read file {}: I/O error: stream did not contain valid UTF-8: invalid utf-8 "
                   "sequence of 1 bytes from index 93 (line 2)"),
    "undeclared.cql": ("CREATE TABLE ks.t (pk text PRIMARY KEY, v frozen<address>);",
                       "ValidationFailed: Failed to register table 'ks.t' (declared in {} (statement 1: CREATE TABLE "
                       "ks.t (pk text PRIMARY KEY, v frozen<address>))): Schema error: Column 'v' names the type "
                       "'address', which is no CQL type and no user type declared in keyspace 'ks'"),
    "circle.cql": ("CREATE TYPE ks.a (b frozen<b>);\nCREATE TYPE ks.b (a frozen<a>);\n" + TABLE,
                   "CircularUdtDependency: UDT validation failed: Schema error: Registering UDT 'a' would create "
                   "circular dependency: a -> b -> a (the type is declared in {} (statement 1: CREATE TYPE ks.a (b "
                   "frozen<b>)))"),
    "no_key.json": (json.dumps({"keyspace": "ks", "table": "t", "columns": JSON_COLUMNS}),
                    "ValidationFailed: Failed to parse file {}: Schema error: Table must have partition_keys or "
                    "primary_key"),
    "key.json": (json.dumps({"keyspace": "ks", "table": "t", "columns": JSON_COLUMNS, "partition_keys": ["id"]}),
                 "ValidationFailed: Failed to parse file {}: Schema error: Partition key 'id' not found in columns"),
    "integer.json": (json.dumps({"keyspace": "ks", "table": "t", "partition_keys": ["pk"],
                                 "columns": JSON_COLUMNS + [{"name": "v", "type": "integer"}]}),
                     "ValidationFailed: Failed to register table 'ks.t' (declared in {}): Schema error: Column 'v' "
                     "names the type 'integer', which is no CQL type and no user type declared in keyspace 'ks'"),
    "comment.cql": ("USE ks;\nCREATE TABLE t (\n    pk text PRIMARY KEY, -- the key\n    v text\n);",
                    "InvalidCql: Failed to parse file: CQL parse error: Failed to parse CQL file {}: Failed to parse "
                    "CREATE TABLE in {}: Schema error: Failed to parse CQL schema: Error { input: \", -- the key\\n    "
                    "v text\\n)\", code: Char } (a comment inside a statement is not read: the one on line 3, \"-- the "
                    "key\", stops it; put it before or after the statement)"),
    "semicolon.cql": ("CREATE TABLE ks.a (k int PRIMARY KEY)\n" + TABLE,
                      "InvalidCql: Failed to parse file: CQL parse error: Failed to parse CQL file {}: Failed to parse "
                      "CREATE TABLE in {}: Schema error: Failed to parse CQL schema: Error { input: \"" + TABLE[:-2] +
                      "\", code: Eof } (the text from line 2 on, \"" + TABLE[:60] + "...\", reads as the next "
                      "statement: the \";\" that would end this one is likely missing)"),
    "bom.cql": (b"\xef\xbb\xbf" + TABLE.encode(),
                "InvalidCql: Failed to parse file: CQL parse error: Failed to parse CQL file {}: it begins with a "
                "byte-order mark (U+FEFF), which is no CQL: save the file as UTF-8 without one"),
    # A column or a field declared twice, refused as Cassandra refuses it.
    "column_twice.cql": ("CREATE TABLE ks.t (pk text, ck int, v text, w text, s set<int>, v int, "
                         "PRIMARY KEY (pk, ck));",
                         "InvalidCql: Failed to parse file: CQL parse error: Failed to parse CQL file {}: Failed to "
                         "parse CREATE TABLE in {}: Schema error: Duplicate column 'v' declaration for table 'ks.t'"),
    "column_twice.json": (json.dumps({"keyspace": "ks", "table": "t", "partition_keys": ["pk"],
                                      "columns": JSON_COLUMNS + [{"name": "ck", "type": "text"}]}),
                          "ValidationFailed: Failed to parse file {}: Schema error: Duplicate column 'ck' declaration "
                          "for table 'ks.t'"),
    "key_twice.cql": ("CREATE TABLE ks.t (pk text, ck int, v text, w text, s set<int>, PRIMARY KEY (pk, ck, pk));",
                      "InvalidCql: Failed to parse file: CQL parse error: Failed to parse CQL file {}: Failed to "
                      "parse CREATE TABLE in {}: Schema error: Duplicate column 'pk' in PRIMARY KEY clause for table "
                      "'t'"),
    "key_twice.json": (json.dumps({"keyspace": "ks", "table": "t", "columns": JSON_COLUMNS, "partition_keys": ["pk"],
                                   "clustering_keys": [{"name": "pk", "type": "text"}]}),
                       "ValidationFailed: Failed to parse file {}: Schema error: Duplicate column 'pk' in the primary "
                       "key (\"partition_keys\" and \"clustering_keys\") of table 'ks.t'"),
    # A key repeated in one list: that list named.
    "partition_key_twice.json": (json.dumps({"keyspace": "ks", "table": "t", "columns": JSON_COLUMNS,
                                             "partition_keys": ["pk", "pk"]}),
                                 "ValidationFailed: Failed to parse file {}: Schema error: Duplicate column 'pk' in the "
                                 "primary key (\"partition_keys\" names it twice) of table 'ks.t'"),
    "primary_key_twice.json": (json.dumps({"keyspace": "ks", "table": "t", "columns": JSON_COLUMNS,
                                           "primary_key": ["pk", "ck", "pk"]}),
                               "ValidationFailed: Failed to parse file {}: Schema error: Duplicate column 'pk' in the "
                               "primary key (\"primary_key\" names it twice) of table 'ks.t'"),
    "clustering_key_twice.json": (json.dumps({"keyspace": "ks", "table": "t", "columns": JSON_COLUMNS,
                                              "partition_keys": ["pk"], "clustering_keys": [
                                                  {"name": "ck", "type": "int"}, {"name": "ck", "type": "int"}]}),
                                  "ValidationFailed: Failed to parse file {}: Schema error: Duplicate column 'ck' in "
                                  "the primary key (\"clustering_keys\" names it twice) of table 'ks.t'"),
    "field_twice.cql": ("CREATE TYPE ks.point (x int, y int, x text);\n" + TABLE,
                        "InvalidCql: Failed to parse file: CQL parse error: Failed to parse CQL file {}: Failed to "
                        "parse CREATE TYPE in {}: Duplicate field name 'x' in type 'point' (statement 1: CREATE TYPE "
                        "ks.point (x int, y int, x text))"),
    "field_twice.json": (json.dumps({"keyspace": "ks", "udts": [{"name": "point", "fields": [
                                         {"name": "x", "type": "int"}, {"name": "x", "type": "text"}]}],
                                     "tables": [{"name": "t", "columns": JSON_COLUMNS, "partition_keys": ["pk"]}]}),
                         "ValidationFailed: Failed to parse file {}: Schema error: Duplicate field name 'x' in type "
                         "'point' (\"udts\"[0] of keyspace ks)"),
    # What Cassandra refuses as it reads and prepares a table, in its words.
    "key_twice_declared.cql": ("CREATE TABLE ks.t (pk text PRIMARY KEY, ck int, v text, PRIMARY KEY (pk, ck));",
                               "InvalidCql: Failed to parse file: CQL parse error: Failed to parse CQL file {}: Failed "
                               "to parse CREATE TABLE in {}: Schema error: Multiple PRIMARY KEY specified for table "
                               "'ks.t' (exactly one required)"),
    "counters.cql": ("CREATE TABLE ks.t (pk text, ck int, v text, w text, s set<counter>, PRIMARY KEY (pk, ck));",
                     "InvalidCql: Failed to parse file: CQL parse error: Failed to parse CQL file {}: Failed to parse "
                     "CREATE TABLE in {}: Schema error: Counters are not allowed inside collections: set<counter>"),
    "counters.json": (json.dumps({"keyspace": "ks", "table": "t", "partition_keys": ["pk"],
                                  "columns": JSON_COLUMNS + [{"name": "s", "type": "map<text, counter>"}]}),
                      "ValidationFailed: Failed to parse file {}: Schema error: Invalid data type 'map<text, counter>' "
                      "for column 's' of table 'ks.t': Counters are not allowed inside collections: map<text, "
                      "counter>"),
    "vector.cql": ("CREATE TABLE ks.t (pk text, ck int, v text, w vector<float, 0>, PRIMARY KEY (pk, ck));",
                   "InvalidCql: Failed to parse file: CQL parse error: Failed to parse CQL file {}: Failed to parse "
                   "CREATE TABLE in {}: Schema error: vectors may only have positive dimensions; given 0"),
    "vector_field.cql": ("CREATE TYPE ks.point (x vector<float, -2>);\n" + TABLE,
                         "ValidationFailed: Failed to parse file {}: Schema error: vectors may only have positive "
                         "dimensions; given -2"),
    "counter_field.cql": ("CREATE TYPE ks.point (x int, y list<counter>);\n" + TABLE,
                          "ValidationFailed: Failed to parse file {}: Schema error: Counters are not allowed inside "
                          "collections: list<counter> (statement 1: CREATE TYPE ks.point (x int, y list<counter>))"),
    "counter_field.json": (json.dumps({"keyspace": "ks", "udts": [{"name": "point", "fields": [{"name": "x", "type": "counter"}]}],
                                       "tables": [{"name": "t", "columns": JSON_COLUMNS, "partition_keys": ["pk"]}]}),
                           "ValidationFailed: Failed to parse file {}: Schema error: A user type cannot contain counters "
                           "(type 'point', \"udts\"[0] of keyspace ks)"),
    "vector.json": (json.dumps({"keyspace": "ks", "table": "t", "partition_keys": ["pk"],
                                "columns": JSON_COLUMNS + [{"name": "w", "type": "vector<float, -1>"}]}),
                    "ValidationFailed: Failed to parse file {}: Schema error: Invalid data type 'vector<float, -1>' for "
                    "column 'w' of table 'ks.t': vectors may only have positive dimensions; given -1"),
    "clustering_type.json": (json.dumps({"keyspace": "ks", "table": "t", "columns": JSON_COLUMNS,
                                         "partition_keys": ["pk"], "clustering_keys": [{"name": "ck", "type": "text"}]}),
                             "ValidationFailed: Failed to parse file {}: Schema error: Clustering key 'ck' of table "
                             "'ks.t' is declared as text in \"clustering_keys\" and as int in \"columns\": give the "
                             "column one type"),
    # A table Cassandra does not build, refused in its words, naming the file and the statement, at a
    # read-only open and a writable one alike (see test_a_writable_open_refuses_what_cassandra_does_not_build).
    "static.cql": ("CREATE TABLE ks.t (pk text PRIMARY KEY, s int static);",
                   "Failed to parse CREATE TABLE in {}: Schema error: Static columns are only useful (and thus "
                   "allowed) if the table has at least one clustering column (statement 1: CREATE TABLE ks.t (pk "
                   "text PRIMARY KEY, s int static))"),
    "counters.cql": ("CREATE TABLE ks.t (pk text PRIMARY KEY, c counter, v text);",
                     "Failed to parse CREATE TABLE in {}: Schema error: Cannot mix counter and non counter columns in "
                     "the same table (statement 1: CREATE TABLE ks.t (pk text PRIMARY KEY, c counter, v text))"),
    "order.cql": (TABLE.replace(";", " WITH CLUSTERING ORDER BY (v DESC);"),
                  "Schema error: Only clustering key columns can be defined in CLUSTERING ORDER directive: [v] are "
                  "not clustering columns (statement 1: " + TABLE[:60] + "...)"),
    "key_type.cql": ("CREATE TABLE ks.t (pk list<text> PRIMARY KEY, v text);",
                     "Schema error: Invalid non-frozen collection type list<text> for PRIMARY KEY column 'pk'"),
    "no_key.cql": ("CREATE TABLE ks.t (pk text, ck int, v text);",
                   "Schema error: No PRIMARY KEY specifed for table 'ks.t' (exactly one required)"),
    "nested.cql": ("CREATE TABLE ks.t (pk text PRIMARY KEY, v list<list<int>>);",
                   "Schema error: Non-frozen collections are not allowed inside collections: list<list<int>>"),
    "frozen.cql": ("CREATE TABLE ks.t (pk text PRIMARY KEY, v frozen<int>);",
                   "Schema error: frozen<> is only allowed on collections, tuples, and user-defined types (got int)"),
    "user_type_key.cql": ("CREATE TYPE ks.u (a int);\nCREATE TABLE ks.t (pk text, ck u, PRIMARY KEY (pk, ck));",
                          "Failed to register table 'ks.t' (declared in {} (statement 2: CREATE TABLE ks.t (pk text, "
                          "ck u, PRIMARY KEY (pk, ck)))): Schema error: Invalid non-frozen user-defined type \"ks.u\" "
                          "for PRIMARY KEY column 'ck'"),
    "order.json": (json.dumps({"keyspace": "ks", "table": "t", "columns": JSON_COLUMNS, "partition_keys": ["pk"],
                               "clustering_keys": [{"name": "ck", "type": "int", "order": "DOWN"}]}),
                   "ValidationFailed: Failed to parse file {}: Schema error: Clustering key 'ck' of table 'ks.t' has "
                   "the order \"DOWN\" in \"clustering_keys\": give \"ASC\" or \"DESC\""),
    "key_type.json": (json.dumps({"keyspace": "ks", "table": "t", "partition_keys": ["pk"],
                                  "columns": [{"name": "pk", "type": "counter"}, {"name": "v", "type": "counter"}]}),
                      "ValidationFailed: Failed to parse file {}: Schema error: counter type is not supported for "
                      "PRIMARY KEY column 'pk'"),
    # A misspelt key, named beside the refusal that follows from it.
    "udt.json": (json.dumps({"keyspace": "ks", "udt": [{"name": "address", "fields": [{"name": "city", "type": "text"}]}],
                             "tables": [{"name": "t", "partition_keys": ["pk"], "columns": JSON_COLUMNS + [
                                 {"name": "home", "type": "frozen<address>"}]}]}),
                 "ValidationFailed: Failed to register table 'ks.t' (declared in {} (\"tables\"[0])): Schema error: "
                 "Column 'home' names the type 'address', which is no CQL type and no user type declared in keyspace "
                 "'ks' (ignored: the key \"udt\" at the top level, which is no key of a keyspace schema: did you mean "
                 "\"udts\"?)"),
    "partition_key.json": (json.dumps({"keyspace": "ks", "table": "t", "columns": JSON_COLUMNS, "partition_key": ["pk"]}),
                           "ValidationFailed: Failed to parse file {}: Schema error: Table must have partition_keys or "
                           "primary_key (ignored: the key \"partition_key\" at the top level, which is no key of a "
                           "single-table schema: did you mean \"partition_keys\"?)"),
    "typ.json": (json.dumps({"keyspace": "ks", "table": "t", "partition_keys": ["pk"],
                             "columns": JSON_COLUMNS + [{"name": "v", "typ": "text"}]}),
                 "InvalidJson: Failed to parse file: Schema error: Invalid JSON in {}: data did not match any variant of "
                 "untagged enum JsonSchemaFormat: \"columns\"[2]: lacks \"type\" (ignored: the key \"typ\" at "
                 "\"columns\"[2], which is no key of a column: did you mean \"type\"?)"),
    # Each statement quoted on one line, never cut where "CREATE TABLE ks.t (" would read as no columns.
    "twice.cql": (TABLE + "CREATE TABLE ks.t (\n    pk text, v int, PRIMARY KEY (pk));",
                  "(the first in {} (statement 1: " + TABLE[:60] + "...), the second in {} (statement 2: CREATE "
                  "TABLE ks.t ( pk text, v int, PRIMARY KEY (pk)))). Give one declaration of it"),
}


@pytest.mark.parametrize("name", REFUSALS)
def test_refusals_name_the_file_and_the_mistake(halvex, tmp_path, name):
    content, message = REFUSALS[name]
    schema = tmp_path / name
    (schema.write_bytes if isinstance(content, bytes) else schema.write_text)(content)
    with pytest.raises(halvex.SchemaError) as raised:
        halvex.open(DATA, schema=str(schema))
    assert message.replace("{}", str(schema)) in str(raised.value)


@pytest.mark.parametrize("name", ["static.cql", "counters.cql", "order.cql", "no_key.cql", "user_type_key.cql",
                                  "order.json"])
def test_a_writable_open_refuses_what_cassandra_does_not_build(halvex, tmp_path, name):
    # Taken, the writer would write generations of a table Cassandra never had.
    content, message = REFUSALS[name]
    schema = tmp_path / name
    schema.write_text(content)
    with pytest.raises(halvex.SchemaError) as raised:
        halvex.open(DATA, schema=str(schema), writable=True, write_dir=str(tmp_path / "w"))
    assert message.replace("{}", str(schema)) in str(raised.value)
    assert not (tmp_path / "w").exists()


def cassandra_written_schemas():
    """Every schema file of the project's Cassandra-written sets and of the shared folder's node states, legacy
    tables and Cassandra's own test cases (snapshots' schema.cql, DESCRIBE output with and without INTERNALS)
    that declares a table or a type."""
    from shared_fixtures import require_shared

    shared = require_shared()
    files = sorted(Path(__file__).resolve().parents[1].glob("data/**/*.cql"))
    files += sorted((shared / "node-states").glob("**/*.cql")) + sorted((shared / "fixtures").glob("**/*.cql"))
    files += sorted((shared / "cassandra-tests" / "gen").glob("*/schema.cql"))
    return [f for f in files if "CREATE TABLE" in f.read_text().upper() or "CREATE TYPE" in f.read_text().upper()]


def test_every_schema_cassandra_wrote_is_taken(halvex, tmp_path):
    # The refusals of what Cassandra does not build refuse nothing it wrote.
    files = cassandra_written_schemas()
    assert len(files) > 60
    empty = tmp_path / "data"
    empty.mkdir()
    for schema in files:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            halvex.open(str(empty), schema=str(schema)).close()


# User types that each use the one before twice: every use repeats a type's fields, so u<n> doubles at every step
# and frozen<u30>, filled in whole, would hold billions of type nodes (6 * 2**30, hundreds of gigabytes). The
# load refuses it once past 10,000 nodes, naming the file, the table, the column and the type; frozen<u10>, some
# 6,000 nodes, and a chain of 20 types each using the one before once, stay within it.
def doubling(depth):
    return [("u0", [("a", "int"), ("b", "int")])] + [
        (f"u{i}", [("a", f"frozen<u{i - 1}>"), ("b", f"frozen<u{i - 1}>")]) for i in range(1, depth + 1)]


def chain(depth):
    return [("c0", [("id", "int"), ("note", "text")])] + [
        (f"c{i}", [("id", "int"), ("note", "text"), ("tags", "frozen<set<text>>"), ("inner", f"frozen<c{i - 1}>")])
        for i in range(1, depth + 1)]


def types_cql(types):
    return "".join(f"CREATE TYPE ks.{name} ({', '.join(f'{f} {t}' for f, t in fields)});\n" for name, fields in types)


def table_cql(column_type):
    return f"CREATE TABLE ks.t (pk text, ck int, v text, w text, s set<int>, x {column_type}, PRIMARY KEY (pk, ck));\n"


def table_json(column_type):
    return {"columns": JSON_COLUMNS + [{"name": "x", "type": column_type}], "partition_keys": ["pk"],
            "clustering_keys": [{"name": "ck", "type": "int"}]}


def keyspace_json(types, column_type):
    udts = [{"name": name, "fields": [{"name": f, "type": t} for f, t in fields]} for name, fields in types]
    return json.dumps({"keyspace": "ks", "udts": udts, "tables": [{"name": "t", **table_json(column_type)}]})


DEEP = doubling(30)
# A schema that would expand past the bound: its files, the schema path given (a file, or the directory of them),
# the file the refusal names, the column's type, and whether the open is writable.
OVERSIZED = {
    "cql": ({"s.cql": types_cql(DEEP) + table_cql("frozen<u30>")}, "s.cql", "s.cql", "frozen<u30>", False),
    "cql-writable": ({"s.cql": types_cql(DEEP) + table_cql("list<frozen<u29>>")}, "s.cql", "s.cql",
                     "list<frozen<u29>>", True),
    "vector": ({"s.cql": types_cql(DEEP) + table_cql("vector<frozen<u30>, 2>")}, "s.cql", "s.cql",
               "vector<frozen<u30>, 2>", False),
    "json-keyspace": ({"s.json": keyspace_json(DEEP, "frozen<u30>")}, "s.json", "s.json", "frozen<u30>", False),
    "json-table": ({"types.cql": types_cql(DEEP), "t.json": json.dumps({"keyspace": "ks", "table": "t",
                                                                         **table_json("frozen<u30>")})},
                   ".", "t.json", "frozen<u30>", False),
}

# argv: the data directory, then the cases as JSON: [schema path, write directory or ""]. Prints each refusal's
# message and how far the process's peak resident memory grew over the loads, in KiB.
OVERSIZED_CHILD = r"""
import json, resource, sys
import halvex
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
messages = []
for schema, write_dir in json.loads(sys.argv[2]):
    options = {"writable": True, "write_dir": write_dir} if write_dir else {}
    try:
        halvex.open(sys.argv[1], schema=schema, **options).close()
        messages.append("accepted")
    except halvex.SchemaError as refused:
        messages.append(str(refused))
print(json.dumps({"messages": messages, "grown": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - peak}))
"""


def test_user_types_that_expand_past_the_bound_are_refused_naming_the_file(tmp_path):
    runs, expected = [], []
    for name, (files, given, named, column_type, writable) in OVERSIZED.items():
        folder = tmp_path / name
        folder.mkdir()
        for file, text in files.items():
            (folder / file).write_text(text)
        runs.append([str(folder / given), str(tmp_path / f"{name}-writes") if writable else ""])
        expected.append((folder / named, column_type))
    # In a process of its own, whose peak memory tells what the loads took.
    done = subprocess.run([sys.executable, "-c", OVERSIZED_CHILD, DATA, json.dumps(runs)], capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    answer = json.loads(done.stdout)
    for name, message, (path, column_type) in zip(OVERSIZED, answer["messages"], expected):
        assert f"Failed to register table 'ks.t' (declared in {path}" in message, (name, message)
        assert (f"Column 'x': the type {column_type} expands past 10000 type nodes once its user types are filled "
                "in") in message, (name, message)
    assert answer["grown"] < 64 * 1024, answer


@pytest.mark.parametrize("types, column_type", [(doubling(10), "frozen<u10>"), (chain(20), "list<frozen<c20>>")],
                         ids=["doubling-10", "chain-20"])
def test_user_types_nested_deep_within_the_bound_are_read(halvex, expected, tmp_path, types, column_type):
    schema = tmp_path / "schema.cql"
    schema.write_text(types_cql(types) + table_cql(column_type) + SCHEMA.read_text().split(";", 1)[1])
    answer, said = opened(halvex, schema)
    assert said == []
    assert answer == [dict(row, x=None) for row in expected]


def test_the_open_docstring_says_what_a_schema_path_may_be(halvex):
    doc = " ".join(halvex.open.__doc__.split())
    assert ("`schema` \u2013 Optional path to a schema: a CQL (.cql) or JSON (.json) schema file, read by its "
            "extension, or a directory of them") in doc


# A key no record of a JSON schema has is passed over, as the format says, and told with its place and the key
# it most likely meant: a misspelt "dropped_columns" would otherwise show the dropped values without a word.
COLUMNS = [{"name": n, "type": t} for n, t in [("pk", "text"), ("ck", "int"), ("v", "text"), ("w", "text"),
                                               ("s", "set<int>")]]
TABLE_BODY = {"columns": COLUMNS, "partition_keys": ["pk"], "clustering_keys": [{"name": "ck", "type": "int"}]}
DROPS = {"w": 2000, "s": 2000}
IGNORED_KEYS = {
    "dropped_column": ({"keyspace": "ks", "table": "t", **TABLE_BODY, "dropped_column": DROPS},
                       ['Ignoring the key "dropped_column" at the top level, which is no key of a single-table '
                        'schema: did you mean "dropped_columns"?']),
    "droped_columns": ({"keyspace": "ks", "tables": [{"name": "t", **TABLE_BODY, "droped_columns": DROPS}]},
                       ['Ignoring the key "droped_columns" at "tables"[0], which is no key of a table: did you mean '
                        '"dropped_columns"?']),
    # Nested records, a record's own keys not offered, keys no near one explains, and the user types a single
    # table cannot declare.
    "nested": ({"keyspace": "ks", "table": "t", "udts": [],
                "columns": COLUMNS[:4] + [{"name": "s", "type": "set<int>", "Nullable": True, "typ": "int"}],
                "partition_keys": ["pk"], "partition_key": ["pk"],
                "clustering_keys": [{"name": "ck", "type": "int", "ordre": "DESC"}], "dropped_columns": DROPS},
               ['Ignoring the key "Nullable" at "columns"[4], which is no key of a column: did you mean "nullable"?',
                'Ignoring the key "typ" at "columns"[4], which is no key of a column, whose keys are "name", "type" '
                '(or "data_type"), "nullable"',
                'Ignoring the key "ordre" at "clustering_keys"[0], which is no key of a clustering key: did you mean '
                '"order"?',
                'Ignoring the key "udts" at the top level, which is no key of a single-table schema: user types, '
                'and more than one table, are declared in a keyspace schema, {"keyspace", "udts", "tables"}, each '
                'table named by "name"',
                'Ignoring the key "partition_key" at the top level, which is no key of a single-table schema, whose '
                'keys are "keyspace", "table", "columns", "partition_keys", "primary_key", "clustering_keys", '
                '"dropped_columns"']),
}


@pytest.mark.parametrize("name", IGNORED_KEYS)
def test_a_json_key_no_record_has_is_ignored_and_named(halvex, expected, tmp_path, name):
    document, told = IGNORED_KEYS[name]
    schema = tmp_path / "schema.json"
    schema.write_text(json.dumps(document))
    answer, said = opened(halvex, schema)
    assert said == [f"{message} ({schema})" for message in told]
    schema.write_text(json.dumps({"keyspace": "ks", "table": "t", **TABLE_BODY, "dropped_columns": DROPS}))
    with_drops, _ = opened(halvex, schema)
    assert with_drops[0]["w"] is None
    if name == "nested":
        assert answer == with_drops
    else:
        # The key that gives the drops ignored, w's old value shows, as the warning says.
        assert answer[0]["w"] == "wa"


def test_a_refusal_against_the_files_names_the_keys_the_schema_passed_over(halvex, tmp_path):
    # The clustering key under a misspelt key: the files' ck is then a clustering column the schema lacks. Where the
    # table is refused for it (its first query, a writable open before any write), the refusal names the misspelling
    # beside its own text, as a refusal at the load does.
    schema = tmp_path / "schema.json"
    schema.write_text(json.dumps({"keyspace": "ks", "table": "t", "columns": COLUMNS, "partition_keys": ["pk"],
                                  "clustering_key": [{"name": "ck", "type": "int"}], "dropped_columns": DROPS}))
    note = (' (ignored: the key "clustering_key" at the top level, which is no key of a single-table schema: did you '
            'mean "clustering_keys"?)')
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with halvex.open(DATA, schema=str(schema)) as db:
            with pytest.raises(halvex.SchemaError) as refused:
                db.execute(QUERY)
    assert str(refused.value).startswith(f"Schema error: Schema of table ks.t (declared in {schema}) does not match ")
    assert str(refused.value).endswith("clustering column 1 'clustering_key' is int in the file but (none) in the "
                                       "schema" + note)
    shutil.copytree(DATA, tmp_path / "w" / "data")
    with pytest.raises(halvex.SchemaError) as refused:
        halvex.open(str(tmp_path / "w" / "data"), schema=str(schema), writable=True, write_dir=str(tmp_path / "w"))
    assert str(refused.value).endswith(note)

"""Which rows a selection answers where a row's primary-key liveness (the row marker an INSERT writes) ran out
with its TTL while other cells of the row live on, against Cassandra's answers:
tests/data/cassandra-generated/selection-liveness holds the schema, the writes, the SELECTs and Cassandra's
answers to them (tools/cassandra-fixtures/selection-liveness.sh).

Cassandra takes such a row for a selection by a live cell of a column the selection reads (selected, inside a
function, an element or slice of a collection that is not frozen, or filtered on), or by a cell of another
column no older than the liveness; selecting key columns alone reads every column. So `SELECT pk, ck, v` leaves
out a row kept by an older `w` alone, which `SELECT *`, `SELECT pk, ck` and `COUNT(*)` answer, and a partition
left with no row for the selection shows its static values. Every statement is answered on the rows as Cassandra
4.1 and 5.0 wrote them (four generations a table), as 5.0 answers it; then Cassandra's generations are merged into
one by the maintenance step and answered again, as 5.0 answers after its own compaction at the same moment: table
t keeps its expired row markers for ten years (gc_grace_seconds), so its answers do not change, and table g has
the default gc_grace_seconds, so the merge purges them and its rows come back for every selection."""

import json
import shutil
import uuid
from pathlib import Path

import pytest

from applied_set import cql_statements

REFERENCE_NOW = 1735689600  # the moment Cassandra answered and compacted at
CORPUS = Path(__file__).resolve().parents[1] / "data" / "cassandra-generated" / "selection-liveness"
FORMATS = ("oa", "da", "nb")


def statements(name):
    return cql_statements(CORPUS / name)


def json_lines(path):
    return [json.loads(l) for l in path.read_text(encoding="utf-8").splitlines() if l]


ANSWERS = json_lines(CORPUS / "answers.jsonl")
MERGED_ANSWERS = json_lines(CORPUS / "compacted" / "answers.jsonl")


def as_cassandra_json(v):
    """Our value as Cassandra's JSON answer writes it, for the types of the corpus' selections."""
    if isinstance(v, bytes):
        return "0x" + v.hex()
    if isinstance(v, uuid.UUID):
        return str(v)
    if isinstance(v, (set, frozenset)):
        return sorted(as_cassandra_json(x) for x in v)
    if isinstance(v, (tuple, list)):
        return [as_cassandra_json(x) for x in v]
    if isinstance(v, dict):
        # A user type's value names its type; Cassandra's JSON holds its fields only.
        return {str(k): as_cassandra_json(x) for k, x in v.items() if k not in ("_type", "_keyspace")}
    return v


def check_answer(db, answer):
    """Cassandra's rows, in its order, through execute and a stream; the statement prepares."""
    query = answer["query"]
    db.prepare(query)
    expected = [[row[c] for c in answer["columns"]] for row in answer["rows"]]
    assert [[as_cassandra_json(v) for v in r.values()] for r in db.execute(query)] == expected, query
    streamed = [[as_cassandra_json(v) for v in r.values()] for r in db.execute_streaming(query)]
    assert streamed == expected, query


def test_every_query_has_cassandras_answer():
    assert [a["query"] for a in ANSWERS] == statements("queries.cql")
    assert [a["query"] for a in MERGED_ANSWERS] == statements("queries.cql")
    assert all("error" not in a for a in ANSWERS + MERGED_ANSWERS)
    assert all("error" not in r for r in json_lines(CORPUS / "results.jsonl"))


@pytest.fixture(scope="module")
def cassandra_written(testing):
    """The rows as Cassandra wrote them, by format."""
    return {f: testing.open_at(str(CORPUS / f / "data"), REFERENCE_NOW, str(CORPUS / "schema.cql")) for f in FORMATS}


@pytest.mark.parametrize("answer", ANSWERS, ids=[a["query"][:90] for a in ANSWERS])
def test_answers_as_cassandra(cassandra_written, answer):
    for f in FORMATS:
        check_answer(cassandra_written[f], answer)


@pytest.fixture(scope="module")
def merged(tmp_path_factory, testing):
    """Cassandra's nb generations of each table in a write directory of its own, where they are the writer's,
    merged into one by the maintenance step at the reference time; the tables then gathered into one data
    directory."""
    root = tmp_path_factory.mktemp("selection-liveness")
    schema = statements("schema.cql")
    data = root / "data" / "sl"
    data.mkdir(parents=True)
    for table in ("t", "g"):
        write_dir = root / f"w_{table}"
        source = next((CORPUS / "nb" / "data" / "sl").glob(f"{table}-*"))
        shutil.copytree(source, write_dir / "data" / "sl" / table)
        # A writable database writes the first table of its schema: this one alone.
        one = root / f"{table}.cql"
        one.write_text(";\n".join(s for s in schema if not s.startswith("CREATE TABLE")
                                  or s.startswith(f"CREATE TABLE sl.{table} ")) + ";\n", encoding="utf-8")
        db = testing.open_writable_at(str(write_dir), REFERENCE_NOW, str(one))
        try:
            assert db.maintenance_step(600000).completed_merges
            assert not db.maintenance_step(600000).completed_merges
        finally:
            db.close()
        written = list((write_dir / "data" / "sl" / table).glob("*-Data.db"))
        assert len(written) == 1, written
        shutil.copytree(write_dir / "data" / "sl" / table, data / table)
    return testing.open_at(str(root / "data"), REFERENCE_NOW, str(CORPUS / "schema.cql"))


@pytest.mark.parametrize("answer", MERGED_ANSWERS, ids=[a["query"][:90] for a in MERGED_ANSWERS])
def test_merged_answers_as_cassandra_after_its_compaction(merged, answer):
    check_answer(merged, answer)


def test_a_merge_within_gc_grace_changes_no_answer_and_one_past_it_brings_rows_back():
    before = {a["query"]: a for a in ANSWERS}
    after = {a["query"]: a for a in MERGED_ANSWERS}
    assert all(after[q] == a for q, a in before.items() if "FROM sl.t" in q)
    changed = [q for q, a in before.items() if "FROM sl.g" in q and after[q] != a]
    assert "SELECT pk, ck, v FROM sl.g" in changed

"""Tables with indexes, as a node's data directory holds them. Generations whose
TOC.txt lists a storage-attached index's components beside their own are read
(their rows against Cassandra's: test_cassandra_rows.py), the index is not: a
query Cassandra answers through it needs ALLOW FILTERING here, as on a node
without the index, and with it answers Cassandra's rows. A legacy secondary
index keeps its generations in a hidden directory inside its table's, never
read. Cassandra's answers: tests/data/cassandra-generated/sai (generations
Cassandra 5.0 wrote as nb, oa and da, tools/cassandra-fixtures/sai.sh)."""

import json
import shutil
from pathlib import Path

import pytest

import halvex
from cassandra_json import Converter, Schema, parse_type, same

FIXTURE = Path(__file__).resolve().parents[1] / "data" / "cassandra-generated" / "sai"
SCHEMA = FIXTURE / "schema.cql"
VERSIONS = ["nb", "oa", "da"]


def answers():
    return [json.loads(line) for line in (FIXTURE / "answers.jsonl").read_text().splitlines()]


@pytest.mark.parametrize("version", VERSIONS)
def test_a_query_through_an_index_needs_allow_filtering_and_answers_cassandras_rows(version):
    schema = Schema.load(SCHEMA)
    convert = Converter(schema)
    with halvex.open(FIXTURE / version / "data", schema=SCHEMA) as db:
        for answer in answers():
            query = answer["query"]
            if "error" in answer:
                with pytest.raises(halvex.QueryError) as exc:
                    db.execute(query)
                assert answer["error"].split(": ", 1)[1] in str(exc.value), query
                continue
            table = query.split(" FROM ")[1].split()[0]
            types = dict(schema.tables[table], count=parse_type("bigint"))
            want = [[convert.value(types[c], row[c]) for c in answer["columns"]] for row in answer["rows"]]
            got = [list(row.values()) for row in db.execute(query).rows]
            assert same(got, want), f"{query}:\n  halvex:    {got}\n  cassandra: {want}"


def test_a_legacy_index_directory_is_not_read(tmp_path):
    data = tmp_path / "data"
    shutil.copytree(FIXTURE / "oa" / "data", data)
    people = next((data / "sai").glob("people-*"))
    events = next((data / "sai").glob("events-*"))
    query = "SELECT * FROM sai.people"
    with halvex.open(data, schema=SCHEMA) as db:
        before = [row.to_dict() for row in db.execute(query)]
        count = db.stats().storage_stats["sstable_count"]
        # A legacy index's generations lie in ".<index>" inside the table's
        # directory, with the file names of any generation.
        hidden = people / ".people_age_idx"
        hidden.mkdir()
        for f in events.glob("oa-1-big-*"):
            shutil.copy(f, hidden / f.name)
        report = db.refresh()
        assert (report.readers_added, report.readers_removed) == (0, 0)
        assert [row.to_dict() for row in db.execute(query)] == before
        assert db.stats().storage_stats["sstable_count"] == count
    with halvex.open(data, schema=SCHEMA) as db:
        assert [row.to_dict() for row in db.execute(query)] == before
        assert db.stats().storage_stats["sstable_count"] == count
        assert db.stats().storage_stats["total_tables"] == 2


def test_an_index_component_missing_beside_its_listing_is_not_looked_for(tmp_path):
    # Nothing here reads them, and Cassandra itself reads on without one.
    data = tmp_path / "data"
    shutil.copytree(FIXTURE / "nb" / "data", data)
    query = "SELECT * FROM sai.people"
    with halvex.open(FIXTURE / "nb" / "data", schema=SCHEMA) as pristine:
        want = [row.to_dict() for row in pristine.execute(query)]
    people = next((data / "sai").glob("people-*"))
    gone = list(people.glob("nb-1-big-SAI+*"))
    listed = [line for line in (people / "nb-1-big-TOC.txt").read_text().splitlines() if line.startswith("SAI+")]
    assert sorted(f"nb-1-big-{line}" for line in listed) == sorted(f.name for f in gone)
    for f in gone:
        f.unlink()
    with halvex.open(data, schema=SCHEMA) as db:
        assert [row.to_dict() for row in db.execute(query)] == want
        assert db.stats().storage_stats["failed_sstables"] == 0

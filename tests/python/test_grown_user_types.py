"""User types that gained fields (ALTER TYPE ... ADD) between generations.

A value written before has no bytes for the added fields: they read as None
(null in JSON) at every depth, as Cassandra reads them, in Python values,
SELECT JSON, streams and Parquet exports alike; without schema files each
user type takes the longest field list among the generations' headers.
Cassandra's answers: tests/data/cassandra-generated/grown-types (tables
Cassandra 5.0 wrote before and after its types grew)."""

import json
from pathlib import Path

import pyarrow.parquet as pq
import pytest

import halvex
from cassandra_json import Converter, Schema

FIXTURE = Path(__file__).resolve().parents[1] / "data" / "cassandra-generated" / "grown-types"
V1 = "CREATE TYPE ks.ver (a int, b text);\nCREATE TABLE ks.t (k int PRIMARY KEY, v ver, fv frozen<ver>);\n"
V2 = "CREATE TYPE ks.ver (a int, b text, c boolean);\nCREATE TABLE ks.t (k int PRIMARY KEY, v ver, fv frozen<ver>);\n"


def ver(a, b, c):
    return {"_type": "ver", "_keyspace": "ks", "a": a, "b": b, "c": c}


@pytest.fixture
def written(tmp_path):
    """ks.t's key 1 written before ver gained c (generation 1), key 2 after
    (generation 2), both by the engine."""
    (tmp_path / "v1.cql").write_text(V1)
    (tmp_path / "v2.cql").write_text(V2)
    for schema, row in (("v1.cql", "1, {a: 1, b: 'x'}, {a: 1, b: 'x'}"),
                        ("v2.cql", "2, {a: 2, b: 'y', c: true}, {a: 2, b: 'y', c: true}")):
        with halvex.open(str(tmp_path / "data"), schema=str(tmp_path / schema), writable=True,
                         write_dir=str(tmp_path)) as db:
            db.execute(f"INSERT INTO ks.t (k, v, fv) VALUES ({row})")
    return tmp_path


@pytest.mark.parametrize("schema, key", [(None, "key"), ("v2.cql", "k")], ids=["discovered", "schema file"])
def test_values_written_before_a_field_was_added_read_it_as_none(written, schema, key):
    with halvex.open(str(written / "data"), schema=schema and str(written / schema)) as db:
        expected = {1: {"fv": ver(1, "x", None), "v": ver(1, "x", None)},
                    2: {"fv": ver(2, "y", True), "v": ver(2, "y", True)}}
        for rows in (db.execute("SELECT * FROM ks.t").rows, list(db.execute_streaming("SELECT * FROM ks.t"))):
            assert {r[key]: {"fv": r["fv"], "v": r["v"]} for r in rows} == expected
        fields = {r[key]: (r["v.c"], r["fv.c"]) for r in db.execute(f"SELECT {key}, v.c, fv.c FROM ks.t")}
        assert fields == {1: (None, None), 2: (True, True)}
        as_json = {r[key]: r for r in (json.loads(row["[json]"]) for row in db.execute("SELECT JSON * FROM ks.t"))}
        assert as_json[1]["fv"] == as_json[1]["v"] == {"a": 1, "b": "x", "c": None}
        assert as_json[2]["fv"] == {"a": 2, "b": "y", "c": True}


@pytest.mark.parametrize("with_schema", [True, False], ids=["schema file", "discovered"])
def test_cassandras_values_at_every_depth_through_every_door(tmp_path, with_schema):
    schema = Schema.load(FIXTURE / "schema.cql")
    convert = Converter(schema)
    types = schema.tables["grown.t"]
    answer = next(json.loads(line) for line in (FIXTURE / "answers.jsonl").read_text().splitlines()
                  if json.loads(line)["query"] == "SELECT * FROM grown.t")
    names = {"k": "k" if with_schema else "key"}
    expected = [{c: convert.value(types[c], row[c]) for c in answer["columns"]} for row in answer["rows"]]
    with halvex.open(str(FIXTURE / "data"), schema=str(FIXTURE / "schema.cql") if with_schema else None) as db:
        query = f"SELECT {', '.join(names.get(c, c) for c in answer['columns'])} FROM grown.t"
        for rows in (db.execute(query).rows, list(db.execute_streaming(query))):
            assert [dict(zip(answer["columns"], r.values())) for r in rows] == expected
        # Parquet writes user types as structs: Cassandra's JSON of them,
        # every field there, null where no value is.
        out = tmp_path / "t.parquet"
        assert db.export_parquet("SELECT fv, lv, fl, vp FROM grown.t", str(out)) == len(answer["rows"])
        assert pq.read_table(out).to_pylist() == [{c: row[c] for c in ("fv", "lv", "fl", "vp")}
                                                   for row in answer["rows"]]


def test_generations_written_before_a_type_grew_compact_into_one_that_reads(tmp_path):
    # The output is written with the type its inputs store (the header says
    # so), not with the schema's grown type.
    (tmp_path / "v1.cql").write_text(V1.replace("fv frozen<ver>", "fv frozen<ver>, lv list<frozen<ver>>"))
    (tmp_path / "v2.cql").write_text(V2.replace("fv frozen<ver>", "fv frozen<ver>, lv list<frozen<ver>>"))
    with halvex.open(str(tmp_path / "data"), schema=str(tmp_path / "v1.cql"), writable=True,
                     write_dir=str(tmp_path)) as db:
        for k in range(4):
            db.execute(f"INSERT INTO ks.t (k, v, fv, lv) VALUES ({k}, {{a: {k}, b: 'x'}}, {{a: {k}, b: 'x'}}, "
                       f"[{{a: {k}, b: 'x'}}])")
            db.flush_run()
    with halvex.open(str(tmp_path / "data"), schema=str(tmp_path / "v2.cql"), writable=True,
                     write_dir=str(tmp_path)) as db:
        assert db.maintenance_step(60000).completed_merges
    assert len(list((tmp_path / "data" / "ks" / "t").glob("*-Data.db"))) == 1
    for schema, key, c in ((None, "key", {}), ("v2.cql", "k", {"c": None})):
        with halvex.open(str(tmp_path / "data"), schema=schema and str(tmp_path / schema)) as db:
            rows = sorted((r.to_dict() for r in db.execute("SELECT * FROM ks.t")), key=lambda r: r[key])
            value = [{"_type": "ver", "_keyspace": "ks", "a": k, "b": "x", **c} for k in range(4)]
            assert rows == [{key: k, "fv": value[k], "lv": [value[k]], "v": value[k]} for k in range(4)]

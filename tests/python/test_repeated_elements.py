"""Set and map literals that name an element, or a key, more than once, against Cassandra's answers:
tests/data/cassandra-generated/repeated-elements (tools/cassandra-fixtures/applied-set.sh repeated-elements) holds the
tables, the writes, the SELECTs and Cassandra's answers. Cassandra makes of such a literal the value its type's order
sorts, each element or key once ({1, 1, 2} is {1, 2}; {0.0, -0, -0.0} is {-0.0, 0.0}), wherever it stands: = and IN
on clustering and partition keys, slices, multi-column relations, filters, token(), CONTAINS, CONTAINS KEY, m[k] = v,
element selection, and in INSERT, UPDATE ... SET, DELETE and INSERT JSON, frozen or not.

The rows are written through our own write path and read back, each answer equal to Cassandra 5.0's, through execute,
execute_streaming and prepare; the rows as Cassandra wrote them (oa, da by 5.0; nb by 4.1) are answered too. A key
named twice with two values keeps one of them in Cassandra, which it leaves undefined (it changes from run to run):
ours keeps the greatest by its serialised bytes, on the read side and the write side alike
(test_a_key_named_with_two_values_keeps_the_greatest). A Python set or dict holds one of two zeros (they are equal in
Python): the first, and a dict that key's own value."""

import json
from decimal import Decimal

import pytest

from applied_set import FORMATS, AppliedSet, cassandra_message

SET = AppliedSet("repeated-elements", "rep")
ANSWERS = SET.answers
# Our writer refuses a collection in a partition key by design (README); that table is read as Cassandra wrote it.
WRITER_REFUSES = {"fk": "a collection, tuple or user type value in a partition key is refused"}


def first_kept(items):
    """The items with each one Python takes as equal to an earlier one left out."""
    return [x for i, x in enumerate(items) if not any(x == y for y in items[:i])]


def canon_json(v):
    """A parsed JSON value with each float as its text, so that -0.0 is not 0.0."""
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, list):
        return [canon_json(x) for x in v]
    if isinstance(v, dict):
        return {k: canon_json(x) for k, x in v.items()}
    return v


def same(ours, theirs):
    """Whether our Python value is Cassandra's JSON value as the Python type holds it."""
    if isinstance(theirs, Decimal):
        theirs = float(theirs)
    if isinstance(ours, frozenset):
        kept = first_kept(theirs)
        return len(ours) == len(kept) and all(any(same(o, t) for o in ours) for t in kept)
    if isinstance(ours, (list, tuple)):
        return isinstance(theirs, list) and len(ours) == len(theirs) and all(map(same, ours, theirs))
    if isinstance(ours, dict):
        # Cassandra's JSON writes a key as its JSON text (a text key as itself); of keys Python takes as equal the
        # first stays, with its own value.
        if not isinstance(theirs, dict):
            return False
        keys = [k if all(isinstance(o, str) for o in ours) else json.loads(k) for k in theirs]
        kept = [(k, x) for i, (k, x) in enumerate(zip(keys, theirs.values())) if not any(k == e for e in keys[:i])]
        return len(kept) == len(ours) and all(
            same(ok, tk) and same(ov, tv) for (ok, ov), (tk, tv) in zip(ours.items(), kept))
    if isinstance(ours, float):
        return isinstance(theirs, float) and repr(ours) == repr(theirs)
    if isinstance(ours, str) and ours.startswith("{"):
        return canon_json(json.loads(ours)) == canon_json(json.loads(theirs))
    return ours == theirs


def assert_rows_as(rows, answer):
    ours = [list(row.values()) for row in rows]
    theirs = [[row[c] for c in answer["columns"]] for row in answer["rows"]]
    assert len(ours) == len(theirs) and all(
        len(a) == len(b) and all(map(same, a, b)) for a, b in zip(ours, theirs)), (ours, theirs)


def assert_answers_as(db, answer):
    """Cassandra's answer through execute, execute_streaming and prepare: its rows in order, or its refusal."""
    if "error" in answer:
        for door in (db.execute, db.prepare, lambda q: list(db.execute_streaming(q))):
            with pytest.raises(Exception) as refused:
                door(answer["query"])
            assert cassandra_message(str(refused.value)) == cassandra_message(answer["error"])
        return
    assert_rows_as(db.execute(answer["query"]), answer)
    assert_rows_as(db.execute_streaming(answer["query"]), answer)
    assert_rows_as(db.execute(db.prepare(answer["query"]).query), answer)


@pytest.fixture(scope="module")
def copies(tmp_path_factory, testing):
    """The rows as our write path wrote them ("ours"), and as Cassandra wrote them, by format."""
    ours = SET.written_by_us(testing, tmp_path_factory.mktemp("repeated-elements"), WRITER_REFUSES)
    return {"ours": ours, **SET.written_by_cassandra(testing)}


def test_cassandra_applied_every_write_and_answered_every_query():
    assert [r["statement"].rstrip(";") for r in SET.results] == SET.statements("statements.cql") and not SET.refused
    assert [a["query"] for a in ANSWERS] == [" ".join(q.split()) for q in SET.statements("queries.cql")]
    # 5.0 answers alike on its two formats; 4.1 as 5.0 does, on its own files and 5.0 on them.
    for answers in ("oa/answers.jsonl", "da/answers.jsonl", "nb/answers.jsonl", "nb/answers-c50.jsonl"):
        assert SET.json_lines(answers) == ANSWERS


# Each answer on our writer's copy (but of the tables it refuses) and on each of Cassandra's.
CASES = [("ours", a) for a in ANSWERS if not any(f"FROM rep.{t} " in a["query"] + " " for t in WRITER_REFUSES)] + [
    (fmt, a) for fmt in FORMATS for _, a, _ in SET.cassandra_answers(fmt)]


@pytest.mark.parametrize("copy,answer", CASES, ids=[f"{c}-{a['query'][:100]}" for c, a in CASES])
def test_answers_as_cassandra(copies, copy, answer):
    assert_answers_as(copies[copy], answer)


def test_writer_refuses_as_documented(tmp_path, testing):
    writer = SET.writable(testing, tmp_path, "fk")
    try:
        for s in (s for s in SET.statements("statements.cql") if SET.written_table(s) == "fk"):
            with pytest.raises(ValueError, match=WRITER_REFUSES["fk"]):
                writer.execute(s)
    finally:
        writer.close()


def test_an_export_meets_the_literals_value_and_keeps_both_zeros(copies, tmp_path):
    pq = pytest.importorskip("pyarrow.parquet")
    db = copies["oa"]
    out = tmp_path / "t.parquet"
    assert db.export_parquet("SELECT v FROM rep.t WHERE p = 1 AND s IN ({1, 1, 2}, {4, 2, 1, 4})", str(out)) == 2
    assert pq.read_table(str(out)).column("v").to_pylist() == [12, 124]
    # A map holding both zeros as keys keeps both entries, each with its own value (a Python dict keeps the first).
    assert db.export_parquet("SELECT dm FROM rep.z WHERE p = 1 AND s = {0.0, -0, -0.0}", str(out)) == 1
    assert [[(repr(k), v) for k, v in m] for m in pq.read_table(str(out)).column("dm").to_pylist()] == [
        [("-0.0", -0.0), ("0.0", 1.5)]]
    assert [repr(k) for k, _ in db.execute("SELECT dm FROM rep.z WHERE p = 1 AND s = {0.0, -0, -0.0}").rows[0]["dm"]
            .items()] == ["-0.0"]


# A key named with two values: Cassandra keeps one of them, in an order it leaves undefined (the same INSERT keeps
# 'a' in one run and 'b' in another, frozen or not). Ours keeps the greatest value by its serialised bytes (unsigned,
# as Cassandra's reconciliation orders two cells of one timestamp): the value is the same whatever order the entries
# are written in, and a SELECT meets the value a write of the same literal stores.
TWO_VALUES = [
    ("{5: 'b', 6: 'c', 5: 'a'}", {5: "b", 6: "c"}),
    ("{5: 'a', 6: 'c', 5: 'b'}", {5: "b", 6: "c"}),
    ("{5: 'a', 5: 'ab', 5: ''}", {5: "ab"}),
]


@pytest.mark.parametrize("literal,stored", TWO_VALUES, ids=[c[0] for c in TWO_VALUES])
def test_a_key_named_with_two_values_keeps_the_greatest(tmp_path, testing, literal, stored):
    writer = SET.writable(testing, tmp_path, "w")
    writes = [
        f"INSERT INTO rep.w (p, mm, fm) VALUES (1, {literal}, {literal}) USING TIMESTAMP 1717200000000001",
        f"UPDATE rep.w USING TIMESTAMP 1717200000000001 SET mm = {literal}, fm = {literal} WHERE p = 2",
    ]
    try:
        for s in writes:
            writer.execute(s)
        writer.flush_run()
        writer.refresh()
        rows = {r["p"]: r.to_dict() for r in writer.execute("SELECT p, mm, fm FROM rep.w")}
        assert rows == {1: {"p": 1, "mm": stored, "fm": stored}, 2: {"p": 2, "mm": stored, "fm": stored}}
        assert [r["p"] for r in writer.execute(f"SELECT p FROM rep.w WHERE fm = {literal} ALLOW FILTERING")] == [1, 2]
    finally:
        writer.close()

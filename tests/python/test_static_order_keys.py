"""Relations of an OR on a partition key, and number literals no double holds, against Cassandra's answers:
tests/data/cassandra-generated/static-order-keys (tools/cassandra-fixtures/static-order-keys.sh) holds the tables, the
writes, the SELECTs and Cassandra's answers. The keys are values their type's order has equal though their bytes
differ: decimals of other scales (1.0, 1.00 and 1) alone, in a tuple and in a user type, NaNs of other bits, and a
composite key of a decimal and an int. Cassandra finds the partition of a literal's bytes by = and IN; it refuses OR
(answered here, README), whose relations on the key name the partitions of their literals' bytes as = does: the
answer is the rows of the ='s of its terms. A part of a composite key restricted alone stays a filter the type's
order decides, under OR as alone.

Cassandra refuses a number literal with a point or an exponent that no double holds (1e309) as it parses the
statement, wherever it stands; a SELECT refuses it in the words our writer refuses it in.

The writes give NaNs their bits with blobAsDouble and put a tuple and a user type in partition keys, which our writer
refuses (README), so the rows are read as Cassandra wrote them (oa, da by 5.0; nb by 4.1)."""

import math
from decimal import Decimal

import pytest

from applied_set import FORMATS, AppliedSet

import halvex

SET = AppliedSet("static-order-keys", "sok")
BY_QUERY = {a["query"]: a for a in SET.answers}

# Each OR Cassandra refuses, with the statements Cassandra answers whose rows together are its rows.
OR_AS_EQUALS = {
    "SELECT k, c, r FROM sok.dk WHERE k = 1.0 OR k = 1.0": ["SELECT k, c, r FROM sok.dk WHERE k = 1.0"],
    "SELECT k, c, r FROM sok.dk WHERE k = 1.0 OR k = 2.5": [
        "SELECT k, c, r FROM sok.dk WHERE k = 1.0", "SELECT k, c, r FROM sok.dk WHERE k = 2.5"],
    "SELECT k, c, r FROM sok.dk WHERE k = 1.0 OR k = 1.00": [
        "SELECT k, c, r FROM sok.dk WHERE k = 1.0", "SELECT k, c, r FROM sok.dk WHERE k = 1.00"],
    "SELECT k, c, r FROM sok.dk WHERE k IN (1.0, 2.5) OR k = 1": [
        "SELECT k, c, r FROM sok.dk WHERE k = 1.0", "SELECT k, c, r FROM sok.dk WHERE k = 2.5",
        "SELECT k, c, r FROM sok.dk WHERE k = 1"],
    "SELECT COUNT(*) FROM sok.dk WHERE k = 1.0 OR k = 1.0": ["SELECT COUNT(*) FROM sok.dk WHERE k = 1.0"],
    "SELECT k, c, r FROM sok.tk WHERE k = ('a', 1.0) OR k = ('a', 1.0)": [
        "SELECT k, c, r FROM sok.tk WHERE k = ('a', 1.0)"],
    "SELECT k, c, r FROM sok.tk WHERE k = ('a', 1.0) OR k = ('b', 2.5)": [
        "SELECT k, c, r FROM sok.tk WHERE k = ('a', 1.0)", "SELECT k, c, r FROM sok.tk WHERE k = ('b', 2.5)"],
    "SELECT k, c, r FROM sok.uk WHERE k = {t: 'a', d: 1.0} OR k = {t: 'a', d: 1.0}": [
        "SELECT k, c, r FROM sok.uk WHERE k = {t: 'a', d: 1.0}"],
    "SELECT k, c, r FROM sok.uk WHERE k = {t: 'a', d: 1} OR k = {t: 'b', d: 2.5}": [
        "SELECT k, c, r FROM sok.uk WHERE k = {t: 'a', d: 1}", "SELECT k, c, r FROM sok.uk WHERE k = {t: 'b', d: 2.5}"],
    "SELECT c, r FROM sok.nk WHERE k = NaN OR k = NaN": ["SELECT c, r FROM sok.nk WHERE k = NaN"],
    "SELECT COUNT(*) FROM sok.nk WHERE k = NaN OR k = NaN": ["SELECT COUNT(*) FROM sok.nk WHERE k = NaN"],
    "SELECT c, r FROM sok.nk WHERE k = NaN OR k = 1.5": [
        "SELECT c, r FROM sok.nk WHERE k = NaN", "SELECT c, r FROM sok.nk WHERE k = 1.5"],
    "SELECT a, b, c, r FROM sok.ck WHERE (a = 1.0 AND b = 1) OR (a = 2.5 AND b = 1)": [
        "SELECT a, b, c, r FROM sok.ck WHERE a = 1.0 AND b = 1", "SELECT a, b, c, r FROM sok.ck WHERE a = 2.5 AND b = 1"],
    "SELECT a, b, c, r FROM sok.ck WHERE (a = 1.0 AND b = 1) OR (a = 1.0 AND b = 2)": [
        "SELECT a, b, c, r FROM sok.ck WHERE a = 1.0 AND b = 1", "SELECT a, b, c, r FROM sok.ck WHERE a = 1.0 AND b = 2"],
    "SELECT a, b, c, r FROM sok.ck WHERE a = 1.0 OR a = 2.5 ALLOW FILTERING": [
        "SELECT a, b, c, r FROM sok.ck WHERE a = 1.0 ALLOW FILTERING",
        "SELECT a, b, c, r FROM sok.ck WHERE a = 2.5 ALLOW FILTERING"],
}
# The (k = 1.0 OR k = 2.5) AND c = 1 of a filter: the ='s rows of clustering 1.
OR_AND_CLUSTERING = "SELECT k, c, r FROM sok.dk WHERE (k = 1.0 OR k = 2.5) AND c = 1 ALLOW FILTERING"

OUT_OF_RANGE = [q for q in BY_QUERY if "e309" in q or "E+309" in q or "e400" in q]


def canon(v):
    """A value as Cassandra's JSON answer has it, a number as its text (a decimal's scale kept), a NaN as null, a
    tuple as a list and a user type by its fields."""
    if isinstance(v, bool):
        return v
    if isinstance(v, (int, Decimal)):
        return ("number", str(v))
    if isinstance(v, float):
        return None if math.isnan(v) else ("number", repr(v))
    if isinstance(v, (list, tuple)):
        return [canon(x) for x in v]
    if isinstance(v, dict):
        return {k: canon(x) for k, x in v.items() if k not in ("_type", "_keyspace")}
    return v


def cassandras_rows(query):
    answer = BY_QUERY[query]
    return [[canon(row[c]) for c in answer["columns"]] for row in answer["rows"]]


def ours(rows):
    return [[canon(v) for v in row.values()] for row in rows]


def as_set(rows):
    return sorted({repr(row): row for row in rows}.values(), key=repr)


def test_every_statement_is_applied_by_cassandra():
    SET.assert_every_statement_applied()


def test_every_query_has_cassandras_answer():
    SET.assert_answered_alike()
    # Every query is answered but the ORs and the literals no double holds.
    refused = {a["query"] for a in SET.answers if "error" in a}
    assert refused == set(OR_AS_EQUALS) | {OR_AND_CLUSTERING} | set(OUT_OF_RANGE)
    assert all(BY_QUERY[q]["error"].startswith("SyntaxException: line 1:") for q in (*OR_AS_EQUALS, OR_AND_CLUSTERING))
    assert all("NumberFormatException" in BY_QUERY[q]["error"] for q in OUT_OF_RANGE)


@pytest.fixture(scope="module")
def cassandra_written(testing):
    return SET.written_by_cassandra(testing)


ANSWERED = [(fmt, a["query"]) for fmt in FORMATS for a in SET.answers if "error" not in a]


@pytest.mark.parametrize("fmt,query", ANSWERED, ids=[f"{f}-{q[:100]}" for f, q in ANSWERED])
def test_answers_on_cassandras_files(cassandra_written, fmt, query):
    db = cassandra_written[fmt]
    assert ours(db.execute(query)) == cassandras_rows(query)


ORS = [(fmt, q) for fmt in FORMATS for q in OR_AS_EQUALS]


@pytest.mark.parametrize("fmt,query", ORS, ids=[f"{f}-{q[:100]}" for f, q in ORS])
def test_or_names_the_partition_of_each_literals_bytes(cassandra_written, fmt, query):
    db = cassandra_written[fmt]
    if query.startswith("SELECT COUNT(*)"):
        # An OR of one relation twice: the count of that relation's rows.
        [equal] = OR_AS_EQUALS[query]
        assert ours(db.execute(query)) == cassandras_rows(equal)
        return
    expected = as_set([row for q in OR_AS_EQUALS[query] for row in cassandras_rows(q)])
    assert as_set(ours(db.execute(query))) == expected
    assert as_set(ours(db.execute_streaming(query))) == expected
    assert len(db.execute(query)) == len(expected)


def test_or_beside_a_clustering_relation_keeps_the_rows_of_that_clustering(cassandra_written):
    expected = as_set([row for q in OR_AS_EQUALS["SELECT k, c, r FROM sok.dk WHERE k = 1.0 OR k = 2.5"]
                       for row in cassandras_rows(q) if row[1] == ("number", "1")])
    for db in cassandra_written.values():
        assert as_set(ours(db.execute(OR_AND_CLUSTERING))) == expected


def test_an_export_of_an_or_takes_the_partitions_of_the_literals_bytes(cassandra_written, tmp_path):
    pq = pytest.importorskip("pyarrow.parquet")
    out = tmp_path / "rows.parquet"
    for query in OR_AS_EQUALS:
        if query.startswith("SELECT COUNT(*)"):
            continue
        rows_of_r = "SELECT r FROM " + query.split(" FROM ", 1)[1]
        expected = sorted({row[-1][1] for q in OR_AS_EQUALS[query] for row in cassandras_rows(q)})
        assert cassandra_written["oa"].export_parquet(rows_of_r, str(out)) == len(expected)
        assert sorted(str(r) for r in pq.read_table(str(out)).column("r").to_pylist()) == expected, query


REFUSED = [(fmt, q) for fmt in FORMATS for q in OUT_OF_RANGE]


def literal_of(query):
    return next(w.strip("(),") for w in query.split() if "e309" in w or "E+309" in w or "e400" in w)


@pytest.mark.parametrize("fmt,query", REFUSED, ids=[f"{f}-{q[:100]}" for f, q in REFUSED])
def test_a_literal_no_double_holds_is_refused_in_the_writers_words(cassandra_written, fmt, query):
    db = cassandra_written[fmt]
    words = f"number {literal_of(query)} is out of range: a literal with a point or an exponent must fit a double"
    for door in (db.execute, db.execute_streaming, db.prepare):
        with pytest.raises(halvex.ParseError) as refused:
            door(query)
        assert str(refused.value).endswith(words)


@pytest.mark.parametrize("literal", ["1e309", "1E+309", "-1.5e400"])
def test_the_writer_refuses_the_same_literals_in_the_same_words(testing, tmp_path, literal):
    writer = SET.writable(testing, tmp_path, "dk")
    try:
        with pytest.raises(ValueError) as refused:
            writer.execute(f"INSERT INTO sok.dk (k, c, p, r) VALUES (1, 1, {literal}, 1) USING TIMESTAMP 1")
    finally:
        writer.close()
    assert str(refused.value).endswith(
        f"number {literal} is out of range: a literal with a point or an exponent must fit a double")

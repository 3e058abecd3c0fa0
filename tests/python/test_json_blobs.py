"""INSERT JSON's blob strings against Cassandra's outcomes: tests/data/cassandra-generated/json-blobs
(tools/cassandra-fixtures/applied-set.sh json-blobs) holds blob columns alone, inside collections, a tuple and user
types, and as partition and clustering keys, written by INSERT JSON. Cassandra takes "0x" (lower case) and an even
count of hex digits of either case ("0x" alone is the empty blob), and refuses every other string naming it: "00ff",
"0Xff", "", an odd count of digits, a character no hex digit, a map key in quotes. Each refusal here is Cassandra's,
word for word, and writes nothing; the rows Cassandra took read back as it answers them, written by our write path
and as Cassandra wrote them."""

import pytest

from applied_set import FORMATS, AppliedSet, cassandra_message

SET = AppliedSet("json-blobs", "jsonblob")


def as_json(value):
    """A value as Cassandra's JSON writes it: a blob as 0x and its digits, a set or a tuple as a list, a user type's
    value as its fields alone."""
    if isinstance(value, bytes):
        return "0x" + value.hex()
    if isinstance(value, (list, tuple)):
        return [as_json(v) for v in value]
    if isinstance(value, (set, frozenset)):
        return sorted(as_json(v) for v in value)
    if isinstance(value, dict):
        return {as_json(k): as_json(v) for k, v in value.items() if k not in ("_type", "_keyspace")}
    return value


def test_cassandra_took_the_0x_forms_and_refused_the_others():
    taken = [r["statement"] for r in SET.results if "error" not in r]
    assert len(taken) == 6 and all("JSON" in s for s in taken)
    assert len(SET.refused) == 25
    assert all("is not a valid blob representation" in error for _, error in SET.refused)
    for answers in ("oa/answers.jsonl", "da/answers.jsonl", "nb/answers.jsonl", "nb/answers-c50.jsonl"):
        assert SET.json_lines(answers) == SET.answers


@pytest.mark.parametrize("table", ["t", "kb"])
def test_each_refusal_is_cassandras_and_writes_nothing(testing, tmp_path, table):
    refused = [(s, e) for s, e in SET.refused if SET.written_table(s) == table]
    assert refused
    writer = SET.writable(testing, tmp_path, table)
    try:
        before = writer.write_stats.to_dict()
        for statement, error in refused:
            with pytest.raises(ValueError) as ours:
                writer.execute(statement)
            assert cassandra_message(str(ours.value)) == cassandra_message(error), statement
        assert writer.write_stats.to_dict() == before
    finally:
        writer.close()


@pytest.fixture(scope="module")
def copies(tmp_path_factory, testing):
    """The rows Cassandra took as our write path wrote them ("ours"), and as Cassandra wrote them, by format."""
    return {"ours": SET.written_by_us(testing, tmp_path_factory.mktemp("json-blobs")),
            **SET.written_by_cassandra(testing)}


@pytest.mark.parametrize("copy", ("ours",) + FORMATS)
@pytest.mark.parametrize("answer", SET.answers, ids=[a["query"] for a in SET.answers])
def test_rows_taken_read_back_as_cassandra_answers(copies, copy, answer):
    ours = [[as_json(v) for v in row.values()] for row in copies[copy].execute(answer["query"])]
    theirs = [[sorted(row[c]) if c == "s" and row[c] else row[c] for c in answer["columns"]] for row in answer["rows"]]
    assert ours == theirs


@pytest.mark.parametrize("statement, markers", [
    ("INSERT INTO jsonblob.t JSON ?", 1),
    ("insert into jsonblob.kb json '{\"k\": \"0x01\", \"c\": \"(\", \"v\": 1}'", 0),
])
def test_prepare_reads_an_insert_json_by_its_keywords(halvex, tmp_path, statement, markers):
    # prepare() reads a write by its keywords alone (its kind, table and markers): an INSERT JSON's table is the name
    # before JSON, and a refusal of its values waits for a run, as any write's does.
    with halvex.open(str(tmp_path / "data"), schema=str(SET.corpus / "schema.cql"), writable=True,
                     write_dir=str(tmp_path)) as db:
        assert db.prepare(statement).parameter_count == markers

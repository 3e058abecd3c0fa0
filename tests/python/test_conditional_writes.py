"""Conditional writes against Cassandra's outcomes: tests/data/cassandra-generated/conditional-writes
(tools/cassandra-fixtures/conditional-writes.sh) holds UPDATE, DELETE, INSERT and BATCH statements with IF clauses
and Cassandra's outcome of each. The local write engine applies no condition (it writes without reading what the
table holds), so a statement Cassandra takes, or refuses for what it asks rather than for its syntax, is refused
here naming its clause ("IF EXISTS is not supported by the local write engine", and so IF NOT EXISTS and IF
conditions), alone and in a BATCH; one whose IF clause Cassandra's grammar does not take is a ParseError, as
Cassandra's is a SyntaxException. Nothing of either is written."""

import json
from pathlib import Path

import pytest

CORPUS = Path(__file__).resolve().parents[1] / "data" / "cassandra-generated" / "conditional-writes"
RESULTS = [json.loads(line) for line in (CORPUS / "results.jsonl").read_text().splitlines()]
# What the tool prints for a statement Cassandra parsed, prepared and validated (it applies only timestamped ones).
PREPARED = "IllegalStateException: corpus statements need USING TIMESTAMP: "


def our_refusal(statement):
    """Our refusal of a conditional write Cassandra's grammar takes: the first IF clause it holds, named."""
    for clause in ("IF NOT EXISTS", "IF EXISTS"):
        if clause in statement:
            return f"Invalid input: {clause} is not supported by the local write engine"
    return "Invalid input: IF conditions are not supported by the local write engine"


def test_cassandra_takes_conditional_writes_and_refuses_other_if_clauses_as_syntax():
    outcomes = [r["error"].split(":")[0] for r in RESULTS]
    assert outcomes.count("IllegalStateException") == 12
    assert outcomes.count("InvalidRequestException") == 2
    assert outcomes.count("SyntaxException") == 9
    assert all(r["error"].startswith(PREPARED) for r in RESULTS if r["error"].startswith("IllegalStateException"))


@pytest.fixture(scope="module")
def writer(halvex, tmp_path_factory):
    root = tmp_path_factory.mktemp("conditional-writes")
    db = halvex.open(str(root / "data"), schema=str(CORPUS / "schema.cql"), writable=True, write_dir=str(root))
    yield db
    db.close()


@pytest.mark.parametrize("result", RESULTS, ids=[r["statement"][:90] for r in RESULTS])
def test_refused_by_name_or_as_cassandras_syntax_error(halvex, writer, result):
    statement = result["statement"]
    before = writer.write_stats.to_dict()
    if result["error"].startswith("SyntaxException"):
        with pytest.raises(halvex.ParseError, match="^CQL parse error: Failed to parse"):
            writer.execute(statement)
    else:
        with pytest.raises(ValueError) as refused:
            writer.execute(statement)
        assert str(refused.value) == our_refusal(statement)
    assert writer.write_stats.to_dict() == before


def refusal(entry, statement):
    with pytest.raises(Exception) as refused:
        entry(statement)
    return type(refused.value), str(refused.value)


@pytest.mark.parametrize("result", RESULTS, ids=[r["statement"][:90] for r in RESULTS])
def test_prepare_refuses_as_execute_refuses(writer, result):
    # prepare() reads a write as execute() parses it, a BATCH too: one refusal, of one class and text, names the IF
    # clause (or is the parse error) in both.
    statement = result["statement"]
    assert refusal(writer.prepare, statement) == refusal(writer.execute, statement)


def test_prepare_reads_a_batch_by_its_keywords(writer):
    batch = ("BEGIN BATCH INSERT INTO cw.t (k, c, d) VALUES (?, ?, 1); UPDATE cw.t SET d = ? WHERE k = 1 AND c = 2; "
             "DELETE FROM cw.t WHERE k = 1 AND c = ? APPLY BATCH")
    prepared = writer.prepare(batch)
    assert prepared.parameter_count == 4
    assert prepared.stats()["plan_type"] == "TableScan"


def test_readme_not_yet_names_each_clause():
    readme = (Path(__file__).resolve().parents[2] / "README.md").read_text()
    not_yet = " ".join(readme.split("## Not yet", 1)[1].split("\n## ", 1)[0].split())
    for named in ("Conditional writes (`IF NOT EXISTS`, `IF EXISTS`, and `IF` conditions",
                  "IF EXISTS is not supported by the local write engine"):
        assert named in not_yet

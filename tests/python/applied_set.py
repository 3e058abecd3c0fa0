"""A set of writes and SELECTs that Cassandra applied and answered (tools/cassandra-fixtures/applied-set.sh):
tests/data/cassandra-generated/<name> holds schema.cql, statements.cql (the writes), queries.cql (the SELECTs),
results.jsonl (Cassandra's outcome of each write), answers.jsonl (Cassandra 5.0 on the rows it wrote as oa), and
<format>/data with <format>/answers.jsonl: the rows as Cassandra wrote them (oa and da by 5.0, nb by 4.1), answered
by the line that wrote them (nb/answers-c50.jsonl: 5.0 on 4.1's files). 4.1 has no vector type: its copy leaves out
the tables that have a vector column, with their writes and SELECTs."""

import json
import math
import re
from decimal import Decimal
from pathlib import Path

import pytest

NOW = 1717200000  # the writes' moment, as the fixture tool pins it
REFERENCE_NOW = 1735689600  # the moment the query command answers at
FORMATS = ("oa", "da", "nb")
GENERATED = Path(__file__).resolve().parents[1] / "data" / "cassandra-generated"


def cassandra_message(error):
    """A refusal's message without the kind before it (Cassandra's exception class, our error kind)."""
    return error.split(": ", 1)[1]


def canon(v):
    """A float value with its sign kept and a NaN as the null Cassandra's JSON writes for it, in lists and maps too."""
    if isinstance(v, (float, Decimal)):
        f = float(v)
        return None if math.isnan(f) else repr(f)
    if isinstance(v, (list, tuple)):
        return [canon(x) for x in v]
    if isinstance(v, dict):
        return {k: canon(x) for k, x in v.items()}
    return v


def cql_statements(path):
    """The statements of a CQL file, its `--` comment lines left out, each on one line (runs of blanks one blank)."""
    text = "\n".join(l for l in path.read_text(encoding="utf-8").splitlines() if not l.startswith("--"))
    return [" ".join(s.split()) for s in text.split(";") if s.strip()]


class AppliedSet:
    def __init__(self, name, keyspace):
        self.corpus = GENERATED / name
        self.keyspace = keyspace
        self.answers = self.json_lines("answers.jsonl")
        self.results = self.json_lines("results.jsonl")
        self.refused = [(s, r["error"]) for s, r in zip(self.statements("statements.cql"), self.results) if "error" in r]

    def statements(self, name):
        text = "\n".join(l for l in (self.corpus / name).read_text(encoding="utf-8").splitlines() if not l.startswith("--"))
        return [s.strip() for s in text.split(";") if s.strip()]

    def json_lines(self, name):
        # Decimals as written, so that their scale takes part in the comparison.
        text = (self.corpus / name).read_text(encoding="utf-8")
        return [json.loads(l, parse_float=Decimal) for l in text.splitlines() if l]

    def generations(self, table):
        """TABLE's writes, a list per generation (the fixture tool flushes at each `-- flush` of statements.cql)."""
        text = (self.corpus / "statements.cql").read_text(encoding="utf-8")
        out = []
        for block in text.split("-- flush\n"):
            body = "\n".join(l for l in block.splitlines() if not l.startswith("--"))
            out.append([s.strip() for s in body.split(";") if s.strip() and self.written_table(s.strip()) == table])
        return out

    def tables(self):
        return [s.split()[2].split(".")[1] for s in self.statements("schema.cql") if s.upper().startswith("CREATE TABLE")]

    def written_table(self, statement):
        """The table a write names (a BATCH's first statement's); None for an empty BATCH."""
        written = re.search(rf"(?:INSERT INTO|UPDATE|\bFROM)\s+{self.keyspace}\.(\w+)", statement)
        return written.group(1) if written else None

    def writable(self, testing, root, table):
        """A writable database of one table (a writable database takes one) in ROOT/w/TABLE."""
        schema = self.statements("schema.cql")
        prefix = f"CREATE TABLE {self.keyspace}.{table} ".upper()
        create = next(s for s in schema if s.upper().startswith(prefix))
        common = [s for s in schema if not s.upper().startswith("CREATE TABLE")]
        sch = root / f"{table}.cql"
        sch.write_text(";\n".join(common + [create]) + ";\n", encoding="utf-8")
        return testing.open_writable_at(str(root / "w" / table), NOW, str(sch))

    def written_in_generations(self, testing, root, table):
        """A writable database of TABLE in ROOT/w/TABLE holding its writes, each generation flushed and found by a
        refresh of its own."""
        db = self.writable(testing, root, table)
        for writes in self.generations(table):
            for s in writes:
                db.execute(s)
            db.flush_run()
            db.refresh()
        return db

    def written_by_us(self, testing, root, leave_out=(), at=NOW):
        """The writes Cassandra applied, written by our write path, a write directory per table (but the tables
        LEAVE_OUT names), the tables then gathered into one data directory, opened at the writes' moment (or AT)."""
        writes = list(zip(self.statements("statements.cql"), self.results))
        data = root / "data" / self.keyspace
        data.mkdir(parents=True)
        for table in self.tables():
            if table in leave_out:
                continue
            writer = self.writable(testing, root, table)
            for s, result in writes:
                if self.written_table(s) == table and "error" not in result:
                    writer.execute(s)
            writer.close()
            for d in (root / "w" / table / "data" / self.keyspace).iterdir():
                d.rename(data / d.name)
        return testing.open_at(str(root / "data"), at, str(self.corpus / "schema.cql"))

    def written_by_cassandra(self, testing):
        """Each copy of the rows as Cassandra wrote them, by format."""
        return {
            f: testing.open_at(str(self.corpus / f / "data"), REFERENCE_NOW, str(self.corpus / "schema.cql"))
            for f in FORMATS
        }

    def cassandra_answers(self, fmt):
        """Per query: the answer of the Cassandra line that wrote FMT, and Cassandra 5.0's answer on the same files."""
        own = self.json_lines(f"{fmt}/answers.jsonl")
        c50 = self.json_lines("nb/answers-c50.jsonl") if fmt == "nb" else own
        return [(fmt, a, b) for a, b in zip(own, c50)]

    def assert_every_statement_applied(self):
        """Cassandra applied every write of statements.cql."""
        assert [r["statement"].rstrip(";") for r in self.results] == self.statements("statements.cql")
        assert self.refused == []

    def assert_answered_alike(self):
        """Every SELECT of queries.cql has Cassandra's answer, and both lines give it on every format."""
        assert [a["query"] for a in self.answers] == [" ".join(q.split()) for q in self.statements("queries.cql")]
        for name in ("oa/answers.jsonl", "da/answers.jsonl", "nb/answers.jsonl", "nb/answers-c50.jsonl"):
            assert self.json_lines(name) == self.answers

    def copies(self):
        """The module fixtures of a test of this set's answers: `ours`, our writer's copy of the rows, and
        `cassandras`, each copy Cassandra wrote, by format (assign them to those names)."""

        @pytest.fixture(scope="module")
        def ours(testing, tmp_path_factory):
            return self.written_by_us(testing, tmp_path_factory.mktemp(self.corpus.name))

        @pytest.fixture(scope="module")
        def cassandras(testing):
            return self.written_by_cassandra(testing)

        return ours, cassandras

    def answer_cases(self):
        """Each copy of the rows ("ours", then Cassandra's formats) with each of Cassandra's answers, and their ids,
        for parametrize; copy_of gives a case's database."""
        cases = [(copy, a) for copy in ("ours",) + FORMATS for a in self.answers]
        return cases, [f"{c}-{a['query'][:100]}" for c, a in cases]

    def answers_test(self, ours_as_json=lambda v: v):
        """A test that every copy of the rows answers each query as Cassandra did (assign it to a test_ name, beside
        the fixtures of copies()), each of our values as ours_as_json writes it."""
        cases, ids = self.answer_cases()

        @pytest.mark.parametrize("copy,answer", cases, ids=ids)
        def test(request, copy, answer):
            assert_answers_as(copy_of(request, copy), answer, ours_as_json)

        return test

    def refused_as_cassandra(self, testing, root, statement, error):
        writer = self.writable(testing, root, self.written_table(statement))
        try:
            with pytest.raises(ValueError) as refused:
                writer.execute(statement)
        finally:
            writer.close()
        assert cassandra_message(str(refused.value)) == cassandra_message(error)


def copy_of(request, copy):
    """The database of a copy of an answer case: the module's `ours` fixture, or its `cassandras` one's format."""
    return request.getfixturevalue("ours") if copy == "ours" else request.getfixturevalue("cassandras")[copy]


def assert_answers_as(db, answer, ours_as_json, expected_as_json=lambda v: v):
    """Our answer to ANSWER's query equals Cassandra's: its refusal's message, or its rows in order, each of our
    values as ours_as_json writes it beside Cassandra's JSON value as expected_as_json reads it."""
    if "error" in answer:
        with pytest.raises(Exception) as refused:
            db.execute(answer["query"])
        assert cassandra_message(str(refused.value)) == cassandra_message(answer["error"])
        return
    ours = [[ours_as_json(v) for v in row.values()] for row in db.execute(answer["query"])]
    expected = [[expected_as_json(row[c]) for c in answer["columns"]] for row in answer["rows"]]
    assert ours == expected

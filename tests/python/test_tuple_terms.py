"""Terms a tuple column receives in a WHERE clause, against Cassandra 5.0.9's answers (the fixture tool's query command
over the same rows written by Cassandra): a tuple clustering column compared by a multi-column relation of that one
column, whose outermost parentheses are the relation's, so that ((0)) is the tuple (0) of one component, which orders
before every (0, ...) and equals (0, null). The rows are written through our own write path, and each answer is read
through execute, execute_streaming and prepare."""

import pytest

NOW = 1717200000

SCHEMA = """
CREATE KEYSPACE tt WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};
CREATE TABLE tt.t (p int, c frozen<tuple<int, text>>, c2 int, v int, PRIMARY KEY (p, c, c2));
"""

ROWS = [
    "INSERT INTO tt.t (p, c, c2, v) VALUES (1, (0, 'a'), 1, 1)",
    "INSERT INTO tt.t (p, c, c2, v) VALUES (1, (0, null), 1, 2)",
    "INSERT INTO tt.t (p, c, c2, v) VALUES (1, (1, 'a'), 2, 3)",
    "INSERT INTO tt.t (p, c, c2, v) VALUES (1, (-1, 'z'), 3, 4)",
]

# (WHERE clause after p = 1, Cassandra's v of each row in order)
ANSWERS = [
    ("(c) > ((0))", [1, 3]),
    ("(c) >= ((0))", [2, 1, 3]),
    ("(c) = ((0))", [2]),
    ("(c) IN (((0)), ((1, 'a')))", [2, 3]),
    ("(c) < (((1)))", [4, 2, 1]),
    ("(c) = ((0, 'a'))", [1]),
    ("(c, c2) > (((0)), 1)", [1, 3]),
]


@pytest.fixture(scope="module")
def db(tmp_path_factory, testing):
    root = tmp_path_factory.mktemp("tuple-terms")
    schema = root / "schema.cql"
    schema.write_text(SCHEMA)
    writer = testing.open_writable_at(str(root / "w"), NOW, str(schema))
    for statement in ROWS:
        writer.execute(statement)
    writer.close()
    return testing.open_at(str(root / "w" / "data"), NOW, str(schema))


@pytest.mark.parametrize("where,values", ANSWERS, ids=[w for w, _ in ANSWERS])
def test_answers_as_cassandra(db, where, values):
    query = f"SELECT v FROM tt.t WHERE p = 1 AND {where}"
    for rows in (db.execute(query), db.execute_streaming(query), db.execute(db.prepare(query).query)):
        assert [r["v"] for r in rows] == values

"""Terms a tuple column receives in a WHERE clause, against Cassandra 5.0.9's answers (the fixture tool's query command
over the same rows written by Cassandra): a tuple clustering column compared by a multi-column relation of that one
column, whose outermost parentheses are the relation's, so that ((0)) is the tuple (0) of one component, which orders
before every (0, ...) and equals (0, null). The rows are written through our own write path, and each answer is read
through execute, execute_streaming and prepare.

A constant that is no tuple literal where a tuple receives it Cassandra reads from its text, the components split on
':': c = 0 is c = (0), answered so here too; a text ('0:a', the tuple (0, 'a')) is refused here, never compared with
the tuple as a value of another kind (README's differences)."""

import re

import pytest

NOW = 1717200000

SCHEMA = """
CREATE KEYSPACE tt WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};
CREATE TABLE tt.t (p int, c frozen<tuple<int, text>>, c2 int, v int, m map<int, frozen<tuple<int, text>>>,
  PRIMARY KEY (p, c, c2));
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
    ("c > 0", [1, 3]),
    ("c = 0", [2]),
    ("(c) = (0)", [2]),
    ("(c) IN ((0), (1))", [2]),
    ("(c, c2) > (0, 1)", [1, 3]),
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


# (WHERE clause, the text, the receiver named and its type, as the refusal names them)
TEXT_FORMS = [
    ("p = 1 AND c = '0:a'", "(0:a) for \"c\" of type frozen<tuple<int, text>>"),
    ("p = 1 AND c > 'x'", "(x) for \"c\" of type frozen<tuple<int, text>>"),
    ("p = 1 AND (c) = ('0:a')", "(0:a) for \"c\" of type frozen<tuple<int, text>>"),
    ("m CONTAINS '1' ALLOW FILTERING", "(1) for \"value(m)\" of type frozen<tuple<int, text>>"),
]


@pytest.mark.parametrize("where,named", TEXT_FORMS, ids=[w for w, _ in TEXT_FORMS])
def test_a_tuple_written_as_a_text_constant_is_refused(db, where, named):
    query = f"SELECT v FROM tt.t WHERE {where}"
    message = f"Invalid STRING constant {named}: a tuple is read from a tuple literal here, not from a text"
    for door in (db.execute, db.prepare, lambda q: list(db.execute_streaming(q))):
        with pytest.raises(Exception, match="^Query execution error: " + re.escape(message) + "$"):
            door(query)

"""The test module's writable open at a fixed moment: statements, flushes and reads all take that moment as now,
so TTLs written through it count from it and expire at it, whatever the day the tests run."""

NOW = 1717200000  # 2024-06-01

SCHEMA = """
CREATE KEYSPACE ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};
CREATE TABLE ks.t (k int PRIMARY KEY, v int);
"""


def test_ttl_counts_from_the_fixed_moment(tmp_path, testing):
    schema = tmp_path / "schema.cql"
    schema.write_text(SCHEMA)
    wd = tmp_path / "w"
    db = testing.open_writable_at(str(wd), NOW, str(schema))
    assert repr(db) == "Database(open, writable)"
    db.execute("INSERT INTO ks.t (k, v) VALUES (1, 10) USING TTL 100")
    db.execute("INSERT INTO ks.t (k, v) VALUES (2, 20)")
    db.close()
    rows = lambda now: [tuple(r.values()) for r in testing.open_at(str(wd / "data"), now, str(schema)).execute(
        "SELECT k, v, ttl(v) FROM ks.t WHERE k IN (1, 2)")]
    assert sorted(rows(NOW + 40)) == [(1, 10, 60), (2, 20, None)]
    assert rows(NOW + 100) == [(2, 20, None)]

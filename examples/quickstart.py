"""Quickstart: open a Cassandra data directory and query it.

Runs on the SSTables that Apache Cassandra 5.0 wrote into this repository's
test data; point `DATA` at any Cassandra data directory of your own.
"""

from pathlib import Path

import halvex

SAMPLE = Path(__file__).resolve().parents[1] / "tests" / "data" / "cassandra-generated" / "oa"
DATA = SAMPLE / "set2_collections" / "data"
SCHEMA = SAMPLE / "set2_collections" / "schema.cql"

print(f"halvex {halvex.version()}")

with halvex.open(str(DATA), schema=str(SCHEMA)) as db:
    # A whole result: rows of plain Python values, read by column name.
    result = db.execute("SELECT * FROM set2_collections.statics")
    print(result)
    print("columns:", [c.name for c in result.columns])
    for row in result:
        print(f"  pk={row['pk']!r} ck={row['ck']!r} st={row['st']!r} sm={row['sm']!r} v={row.get('v')!r}")

    # One partition, with collections, tuples and user types.
    for row in db.execute("SELECT ck, l, m, t, fu FROM set2_collections.collections WHERE pk = 5 LIMIT 2"):
        print("  ", row.to_dict())

    # Rows one at a time, with at most buffer_size rows held in memory.
    stream = db.execute_streaming("SELECT * FROM set2_collections.collections",
                                  config=halvex.StreamingConfig(buffer_size=64))
    count = sum(1 for _ in stream)
    print(f"streamed {count} rows:", stream)

    # A statement parsed and planned once.
    stmt = db.prepare("SELECT * FROM set2_collections.statics WHERE pk = ?")
    print(stmt, stmt.stats())

    stats = db.stats()
    print("sstables:", stats.storage_stats["sstable_count"], "queries:", stats.query_stats["total_queries"])
    print(db.refresh())

print("closed:", db.is_closed)

-- Tables with storage-attached indexes (indexes.cql): Cassandra 5.0 wrote
-- statements.cql through its own statement execution and flushed each part
-- through the table store's writer, which writes the index components beside
-- the table's and lists them in TOC.txt: nb/ (the version a 5.0 node writes
-- under its default storage_compatibility_mode, CASSANDRA_4), oa/ (NONE) and
-- da/ (NONE, bti). Each holds data/ and dump/ (Cassandra's dump of it).

CREATE KEYSPACE sai WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TABLE sai.people (
  id int,
  seq int,
  name text,
  age int,
  city text,
  tags set<text>,
  PRIMARY KEY (id, seq)
) WITH ID = 5a1d0000-0000-4000-8000-000000000001;

CREATE TABLE sai.events (
  day int,
  at bigint,
  kind text,
  score double,
  PRIMARY KEY (day, at)
) WITH ID = 5a1d0000-0000-4000-8000-000000000002
  AND compression = {'enabled': 'false'};

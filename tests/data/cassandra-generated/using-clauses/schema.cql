-- The table of the USING clauses (statements.cql): items Cassandra's grammar takes and refuses, values it refuses,
-- bind markers, and INSERT JSON with a clause.

CREATE KEYSPACE uc WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TABLE uc.t (k int, c int, v text, ts timestamp, PRIMARY KEY (k, c));

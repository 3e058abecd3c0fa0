-- Two tables whose generations a compaction at gc_grace_seconds 0 merges into nothing (statements.cql).
CREATE KEYSPACE purged WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

-- Rows, a static row, a TTL that runs out, then a partition, a range and a row deletion: every row is purged.
CREATE TABLE purged.t (k int, c int, v int, s int static, PRIMARY KEY (k, c)) WITH ID = 5d1e7a1c-0b1f-4c55-9a2e-1f0000000001 AND gc_grace_seconds = 0;

-- Rows whose TTLs all run out: every generation is fully expired, dropped unread.
CREATE TABLE purged.expired (k int, c int, v int, PRIMARY KEY (k, c)) WITH ID = 5d1e7a1c-0b1f-4c55-9a2e-1f0000000002 AND gc_grace_seconds = 0;

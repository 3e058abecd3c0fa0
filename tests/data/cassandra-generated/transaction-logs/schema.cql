-- transaction_logs: a table compacted by Cassandra and stopped at a moment of the compaction (see ../README.md)
CREATE KEYSPACE transaction_logs WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};
CREATE TABLE transaction_logs.t (pk int, ck int, v text, PRIMARY KEY (pk, ck)) WITH ID = 15c4eb81-de53-300c-ada6-66bd9aef0310;

-- set5_sizes: a wide partition with a 1 KiB column index (many row index blocks) and a table of 20000 small partitions (index summary sampling, Partitions.db trie)
-- Written by Apache Cassandra 4.1.10 (format big)

CREATE KEYSPACE set5_sizes WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TABLE set5_sizes.wide (
  pk int,
  ck int,
  v text,
  PRIMARY KEY (pk, ck)
) WITH ID = 11e363d8-8048-382e-9a89-3386eb9ba517;

CREATE TABLE set5_sizes.many (
  pk text PRIMARY KEY,
  v int
) WITH ID = 0556c403-c584-3eea-acb8-16b9c1d2ccb4;


-- One clustering value written in several generations as values its type's order has equal though their bytes
-- differ (decimals of other scales, alone and in a frozen list): one row, whose clustering bytes the newest
-- generation that holds it gives.

CREATE KEYSPACE ec WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TABLE ec.a (k int, c frozen<list<decimal>>, v int, w int, PRIMARY KEY (k, c));

CREATE TABLE ec.b (k int, c frozen<list<decimal>>, v int, w int, PRIMARY KEY (k, c));

CREATE TABLE ec.c (k int, c frozen<list<decimal>>, v int, w int, PRIMARY KEY (k, c));

CREATE TABLE ec.d (k int, c frozen<list<decimal>>, v int, w int, PRIMARY KEY (k, c));

CREATE TABLE ec.e (k int, c decimal, v int, w int, PRIMARY KEY (k, c)) WITH CLUSTERING ORDER BY (c DESC);

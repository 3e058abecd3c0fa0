-- Columns, keys, collections, a tuple and a user type of the types whose values an integer literal's digits are read
-- for (tinyint, smallint, int, bigint, timestamp, date, time), written with literals at and past each type's limits.

CREATE KEYSPACE il WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TYPE il.u (t timestamp, d date, m time, b bigint);

CREATE TABLE il.n (pk int, ti tinyint, si smallint, i int, bi bigint, ts timestamp, dt date, tm time, l list<bigint>, s set<timestamp>, m map<date, time>, tp tuple<tinyint, smallint>, u frozen<u>, PRIMARY KEY (pk));

CREATE TABLE il.k (ts timestamp, dt date, c time, v int, PRIMARY KEY ((ts, dt), c));

CREATE TABLE il.c (pk bigint, c timestamp, v int, PRIMARY KEY (pk, c)) WITH CLUSTERING ORDER BY (c DESC);

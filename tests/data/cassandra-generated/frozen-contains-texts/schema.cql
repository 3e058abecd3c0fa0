-- Timestamps read from texts, in a WHERE clause and in INSERT JSON, and GROUP BY of a function.

CREATE KEYSPACE fct WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TABLE fct.t (p int, ts timestamp, r int, PRIMARY KEY (p, ts));

CREATE TABLE fct.j (p int, ts timestamp, PRIMARY KEY (p));

CREATE TABLE fct.ev (source text, at timestamp, v int, PRIMARY KEY (source, at));

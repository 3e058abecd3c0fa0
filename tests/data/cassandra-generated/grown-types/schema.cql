-- The tables after ALTER TYPE grown.pt ADD y text and ALTER TYPE grown.ver ADD
-- c boolean: the generation 2 rows were written so (statements-v2.cql), and
-- Cassandra answered queries.cql with it.

CREATE KEYSPACE grown WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TYPE grown.pt (x int, y text);

CREATE TYPE grown.ver (a int, b text, p frozen<pt>, c boolean);

CREATE TABLE grown.t (k int PRIMARY KEY, v ver, fv frozen<ver>, lv list<frozen<ver>>, sv set<frozen<ver>>, mv map<int, frozen<ver>>, tv tuple<int, frozen<ver>>, fl frozen<list<ver>>, fm frozen<map<ver, int>>, vp frozen<pt>) WITH ID = 5b0a3d10-0000-4000-8000-000000000001;

CREATE TABLE grown.c (k int, ck frozen<ver>, n int, PRIMARY KEY (k, ck)) WITH ID = 5b0a3d10-0000-4000-8000-000000000002;

CREATE TABLE grown.o (k int PRIMARY KEY, v ver, fv frozen<ver>) WITH ID = 5b0a3d10-0000-4000-8000-000000000003;

-- Rows whose primary-key liveness (the row marker an INSERT writes) expired by its TTL while cells of the row
-- stay live: which selections answer them. t keeps expired markers for ten years (gc_grace_seconds), so that a
-- compaction at the reference time keeps them; g has the default gc_grace_seconds, so that one purges them.

CREATE KEYSPACE sl WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TYPE sl.pt (x int, y int);

CREATE TABLE sl.t (pk int, ck int, v int, w text, s int STATIC, s2 text STATIC, l list<int>, st set<text>, m map<text, int>, u pt, fm frozen<map<text, int>>, PRIMARY KEY (pk, ck)) WITH gc_grace_seconds = 315360000 AND ID = 4b47738d-69b3-303b-b323-c68d3a691a63;

CREATE TABLE sl.g (pk int, ck int, v int, w text, s int STATIC, s2 text STATIC, l list<int>, st set<text>, m map<text, int>, u pt, fm frozen<map<text, int>>, PRIMARY KEY (pk, ck)) WITH ID = 4051e225-7fc7-3150-8e9f-053a11a052f1;

-- The same table with its user types under other names, their fields too: ud (a int, b text) is other (n int,
-- m text), box (u frozen<ud>, z int) is crate (o frozen<other>, y int). Cassandra answered queries.cql with it.

CREATE KEYSPACE rn WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TYPE rn.other (n int, m text);

CREATE TYPE rn.crate (o frozen<other>, y int);

CREATE TABLE rn.t (k frozen<other>, c frozen<other>, w frozen<other>, v other, l list<frozen<other>>, s set<frozen<other>>, mp map<frozen<other>, int>, tu tuple<int, frozen<other>>, bx frozen<crate>, ve vector<frozen<other>, 2>, PRIMARY KEY (k, c)) WITH ID = 7e4a3d10-0000-4000-8000-000000000001;

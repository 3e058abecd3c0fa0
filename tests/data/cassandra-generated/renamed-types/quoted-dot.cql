-- The table with w's type named in double quotes, a full stop in the name: "rn.ud" is the type of that name in the
-- table's keyspace, which this file declares, not the type ud. (Without its CREATE TYPE, Cassandra refuses the
-- schema: "Unknown type rn.rn.ud".) Cassandra answered queries-quoted-dot.cql with it.

CREATE KEYSPACE rn WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TYPE rn.ud (a int, b text);

CREATE TYPE rn."rn.ud" (d int, e text);

CREATE TYPE rn.box (u frozen<ud>, z int);

CREATE TABLE rn.t (k frozen<ud>, c frozen<ud>, w frozen<"rn.ud">, v ud, l list<frozen<ud>>, s set<frozen<ud>>, mp map<frozen<ud>, int>, tu tuple<int, frozen<ud>>, bx frozen<box>, ve vector<frozen<ud>, 2>, PRIMARY KEY (k, c)) WITH ID = 7e4a3d10-0000-4000-8000-000000000001;

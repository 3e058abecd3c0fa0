-- The table as its rows were written (statements.cql): user types ud and box, at every place a user type sits.

CREATE KEYSPACE rn WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TYPE rn.ud (a int, b text);

CREATE TYPE rn.box (u frozen<ud>, z int);

CREATE TABLE rn.t (k frozen<ud>, c frozen<ud>, w frozen<ud>, v ud, l list<frozen<ud>>, s set<frozen<ud>>, mp map<frozen<ud>, int>, tu tuple<int, frozen<ud>>, bx frozen<box>, ve vector<frozen<ud>, 2>, PRIMARY KEY (k, c)) WITH ID = 7e4a3d10-0000-4000-8000-000000000001;

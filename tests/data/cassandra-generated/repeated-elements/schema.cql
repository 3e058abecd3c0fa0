-- Tables of sets and maps, frozen and not, as regular, clustering and partition key columns, nested, and keyed by
-- doubles. Cassandra makes of a set or map literal the value its type's order sorts, each element or key once:
-- {1, 1, 2} is {1, 2}, {0.0, -0, -0.0} is {-0.0, 0.0}.

CREATE KEYSPACE rep WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TABLE rep.t (p int, s frozen<set<int>>, v int, f frozen<set<int>>, m frozen<map<int, text>>, PRIMARY KEY (p, s));

CREATE TABLE rep.fk (pk frozen<map<text, int>> PRIMARY KEY, v int);

CREATE TABLE rep.w (p int PRIMARY KEY, ss set<int>, fs frozen<set<int>>, mm map<int, text>, fm frozen<map<int, text>>, ns set<frozen<set<int>>>, nk map<frozen<set<int>>, int>, v int);

CREATE TABLE rep.z (p int, s frozen<set<double>>, ds set<double>, dm map<double, double>, fdm frozen<map<double, double>>, tk map<frozen<tuple<double, int>>, int>, v int, PRIMARY KEY (p, s));

-- Statements Cassandra refuses that are answered here: an expression on a relation's left side (Cassandra's grammar
-- takes a column there), and CONTAINS or CONTAINS KEY on a frozen collection clustering column stored DESC
-- (Cassandra 5.0.9 refuses them because the column's type is reversed), beside an ASC copy of the table.

CREATE KEYSPACE answered WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TABLE answered.t (pk int, c00 int, v int, PRIMARY KEY (pk, c00));

CREATE TABLE answered.d (pk int, l frozen<list<int>>, m frozen<map<int, text>>, v int, PRIMARY KEY (pk, l, m)) WITH CLUSTERING ORDER BY (l DESC, m DESC);

CREATE TABLE answered.a (pk int, l frozen<list<int>>, m frozen<map<int, text>>, v int, PRIMARY KEY (pk, l, m));

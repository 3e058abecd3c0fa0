-- A table whose columns every form of an IF condition can name: a regular column, a list, a set, a map, a user
-- type not frozen and a frozen one.

CREATE KEYSPACE cw WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TYPE cw.u (f int);

CREATE TABLE cw.t (k int, c int, d int, l list<int>, s set<int>, m map<int, int>, u u, fu frozen<u>, PRIMARY KEY (k, c));

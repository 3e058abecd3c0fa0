-- Tables whose values hold decimals, varints, timestamps, dates and floats inside frozen maps, lists, tuples and
-- user types, as clustering, partition key and regular columns; collection, tuple and user-type clustering and
-- partition keys a bind marker may stand beside in an IN list; and timestamp, bigint, time and counter columns.

CREATE KEYSPACE bl WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TYPE bl.ud (x decimal);
CREATE TYPE bl.uw (x decimal, n varint, t timestamp, d date, f float);
CREATE TYPE bl.ux (x int);

CREATE TABLE bl.mvd (pk int, c frozen<map<int, decimal>>, v int, m frozen<map<int, decimal>>, l list<frozen<map<int, decimal>>>, fl frozen<list<frozen<map<int, decimal>>>>, mk map<frozen<map<int, decimal>>, int>, PRIMARY KEY (pk, c));
CREATE TABLE bl.mkd (pk int, c frozen<map<decimal, int>>, v int, PRIMARY KEY (pk, c));
CREATE TABLE bl.mvdd (pk int, c frozen<map<int, decimal>>, v int, PRIMARY KEY (pk, c)) WITH CLUSTERING ORDER BY (c DESC);
CREATE TABLE bl.mvv (pk int, c frozen<map<int, varint>>, v int, PRIMARY KEY (pk, c));
CREATE TABLE bl.lm (pk int, c frozen<list<frozen<map<int, decimal>>>>, v int, PRIMARY KEY (pk, c));
CREATE TABLE bl.ut (pk int, a frozen<ud>, v int, PRIMARY KEY (pk, a));
CREATE TABLE bl.uw (pk int, a frozen<uw>, v int, PRIMARY KEY (pk, a));
CREATE TABLE bl.mt (pk int, c frozen<map<int, timestamp>>, d frozen<map<int, date>>, f frozen<map<int, float>>, v int, PRIMARY KEY (pk, c));
CREATE TABLE bl.tp (pk int, t frozen<tuple<decimal, varint>>, v int, PRIMARY KEY (pk, t));
CREATE TABLE bl.pkm (pk frozen<map<int, decimal>>, v int, PRIMARY KEY (pk));
CREATE TABLE bl.bl (pk int, b frozen<list<int>>, v int, PRIMARY KEY (pk, b));
CREATE TABLE bl.bm (pk int, c frozen<map<int, int>>, v int, PRIMARY KEY (pk, c));
CREATE TABLE bl.bt (pk int, t frozen<tuple<int, text>>, v int, PRIMARY KEY (pk, t));
CREATE TABLE bl.bu (pk int, u frozen<ux>, v int, PRIMARY KEY (pk, u));
CREATE TABLE bl.bs (pk frozen<set<decimal>>, c int, v int, PRIMARY KEY (pk, c));
CREATE TABLE bl.ts (pk timestamp, c timestamp, c3 timestamp, v int, m frozen<map<int, timestamp>>, tu frozen<tuple<timestamp, int>>, s set<timestamp>, mm map<int, timestamp>, mt map<timestamp, int>, PRIMARY KEY (pk, c, c3));
CREATE TABLE bl.nb (pk int, b bigint, t time, v int, PRIMARY KEY (pk, b));
CREATE TABLE bl.cn (pk int, n counter, PRIMARY KEY (pk));

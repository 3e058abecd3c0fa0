-- Tables that put 0.0, -0.0, NaN and 1.5 at every place a float or a double can stand: regular and static
-- columns, partition keys alone and as components, clustering columns ascending and descending, elements of
-- sets, lists and maps (keys and values), of frozen lists, sets, maps, tuples and user types, and of vectors,
-- also as partition and clustering keys. Cassandra compares these values with Float.compare / Double.compare:
-- -0.0 orders before 0.0 and is not equal to it, every NaN equals every NaN and orders after every number.

CREATE KEYSPACE zeros WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TYPE zeros.pt (x double, y float);

CREATE TABLE zeros.r (pk int, ck int, s double static, d double, f float, v int, PRIMARY KEY (pk, ck));

CREATE TABLE zeros.lit (k double, c float, d double, v int, PRIMARY KEY (k, c));

CREATE TABLE zeros.kd (k double PRIMARY KEY, v int);

CREATE TABLE zeros.kf (k float PRIMARY KEY, v int);

CREATE TABLE zeros.kc (k1 double, k2 float, c int, v int, PRIMARY KEY ((k1, k2), c));

CREATE TABLE zeros.c (p int, c1 double, c2 float, d double, v int, PRIMARY KEY (p, c1, c2));

CREATE TABLE zeros.cd (p int, c1 float, c2 double, v int, PRIMARY KEY (p, c1, c2)) WITH CLUSTERING ORDER BY (c1 DESC, c2 ASC);

CREATE TABLE zeros.coll (pk int PRIMARY KEY, sd set<double>, lf list<float>, md map<double, float>, fl frozen<list<double>>, fs frozen<set<float>>, fm frozen<map<float, double>>, tu frozen<tuple<double, float>>, ud frozen<pt>, vf vector<float, 2>, v int);

CREATE TABLE zeros.vk (k vector<float, 2> PRIMARY KEY, v int);

CREATE TABLE zeros.vc (k vector<float, 1>, c vector<float, 1>, v int, PRIMARY KEY (k, c));

CREATE TABLE zeros.vm (k double, k2 vector<float, 2>, c int, v int, PRIMARY KEY ((k, k2), c));

CREATE TABLE zeros.vcd (p int, c vector<float, 2>, v int, PRIMARY KEY (p, c));

CREATE TABLE zeros.fk (k frozen<tuple<double, float>>, c frozen<list<double>>, v int, PRIMARY KEY (k, c));

CREATE TABLE zeros.fu (p int, u frozen<pt>, v int, PRIMARY KEY (p, u));

CREATE TABLE zeros.fs (p int, s frozen<set<double>>, v int, PRIMARY KEY (p, s));

CREATE TABLE zeros.fm (p int, m frozen<map<float, double>>, v int, PRIMARY KEY (p, m));

-- -NaN, which CQL reads as one word that is NaN itself, at every place a constant stands in a write.
CREATE TABLE zeros.nn (k double, c float, d double, f float, s set<float>, l list<double>, m map<double, float>, tu frozen<tuple<double, float>>, u pt, fu frozen<pt>, v int, PRIMARY KEY (k, c));

CREATE TABLE zeros.vn (p int PRIMARY KEY, vf vector<float, 2>);

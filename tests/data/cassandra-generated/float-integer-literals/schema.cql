-- Float columns, keys and clustering columns (and doubles beside them) compared with, and written from, integer
-- literals no 64-bit integer holds, literals with a point or an exponent, and JSON values. Cassandra reads such a
-- literal for a float as Float.parseFloat reads its text: the float nearest its value, rounded once
-- (9223372586610589697 is 9.223373E18 and 1.00000005960464477539062500001 is 1.0000001, where a float rounded from
-- the nearest double would be 9.223372E18 and 1.0).

CREATE KEYSPACE fil WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TYPE fil.pt (x float, y float);

CREATE TABLE fil.t (p int, c int, f float, d double, s set<float>, m map<float, float>, tu frozen<tuple<float, float>>, u frozen<pt>, PRIMARY KEY (p, c));

CREATE TABLE fil.k (k float, c float, v int, PRIMARY KEY (k, c));

CREATE TABLE fil.dk (k double, c double, v int, PRIMARY KEY (k, c));

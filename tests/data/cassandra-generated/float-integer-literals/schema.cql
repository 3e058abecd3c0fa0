-- Float columns, keys and clustering columns (and doubles beside them) compared with, and written from, integer
-- literals no 64-bit integer holds, literals with a point or an exponent, and JSON values. Cassandra reads such a
-- literal for a float as Float.parseFloat reads its text: the float nearest its value, rounded once
-- (9223372586610589697 is 9.223373E18 and 1.00000005960464477539062500001 is 1.0000001, where a float rounded from
-- the nearest double would be 9.223372E18 and 1.0). A decimal reads a literal with a point or an exponent as
-- BigDecimal reads its text, every digit kept (1.00000000000000000001 is no double), and a varint an integer literal
-- as BigInteger does. A map's key in INSERT JSON is read as its type reads a string: "\"1.5\"" is no float.

CREATE KEYSPACE fil WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TYPE fil.pt (x float, y float);

CREATE TYPE fil.dv (x decimal, y varint);

CREATE TABLE fil.t (p int, c int, f float, d double, s set<float>, m map<float, float>, tu frozen<tuple<float, float>>, u frozen<pt>, PRIMARY KEY (p, c));

CREATE TABLE fil.k (k float, c float, v int, PRIMARY KEY (k, c));

CREATE TABLE fil.dk (k double, c double, v int, PRIMARY KEY (k, c));

CREATE TABLE fil.de (p int, c int, d decimal, s set<decimal>, m map<decimal, decimal>, tu frozen<tuple<decimal, varint>>, u frozen<dv>, sv set<varint>, PRIMARY KEY (p, c));

CREATE TABLE fil.dek (k decimal, a decimal, b decimal, v int, PRIMARY KEY (k, a, b)) WITH CLUSTERING ORDER BY (a DESC, b ASC);

CREATE TABLE fil.tk (k frozen<tuple<decimal, varint>>, c int, v int, PRIMARY KEY (k, c));

CREATE TABLE fil.mk (p int, c int, mf map<float, int>, md map<double, int>, mt map<tinyint, int>, ms map<smallint, int>, mi map<int, int>, mb map<bigint, int>, mv map<varint, int>, mde map<decimal, int>, PRIMARY KEY (p, c));

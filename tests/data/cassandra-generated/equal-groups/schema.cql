-- GROUP BY over clustering values its type's order has equal though their bytes differ (decimals of other scales,
-- varints with a leading zero byte, frozen sets, tuples and user types holding such decimals), doubles and floats
-- (-0.0 beside 0.0, NaNs of other bits), and partition keys of such values.

CREATE KEYSPACE gb WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TYPE gb.u (x decimal, y int);

CREATE TABLE gb.d (pk int, a decimal, b int, v int, PRIMARY KEY (pk, a, b));

CREATE TABLE gb.dd (pk int, a decimal, b int, v int, PRIMARY KEY (pk, a, b)) WITH CLUSTERING ORDER BY (a DESC, b ASC);

CREATE TABLE gb.vi (pk int, a varint, b int, v int, PRIMARY KEY (pk, a, b));

CREATE TABLE gb.fs (pk int, a frozen<set<decimal>>, b int, v int, PRIMARY KEY (pk, a, b));

CREATE TABLE gb.tu (pk int, a frozen<tuple<decimal, int>>, b int, v int, PRIMARY KEY (pk, a, b));

CREATE TABLE gb.ut (pk int, a frozen<u>, b int, v int, PRIMARY KEY (pk, a, b));

CREATE TABLE gb.two (pk int, a decimal, b decimal, c int, v int, PRIMARY KEY (pk, a, b, c));

CREATE TABLE gb.gen (pk int, a decimal, b int, v int, PRIMARY KEY (pk, a, b));

CREATE TABLE gb.fl (pk int, a double, b int, v int, PRIMARY KEY (pk, a, b));

CREATE TABLE gb.f4 (pk int, a float, b int, v int, PRIMARY KEY (pk, a, b));

CREATE TABLE gb.kd (pk decimal, a decimal, b int, v int, PRIMARY KEY (pk, a, b));

-- Partition keys whose values the key type's order has equal though their bytes differ (decimals of other scales,
-- 1.0, 1.00 and 1, alone, in a tuple and in a user type; NaNs of other bits), and a decimal regular column. A
-- relation of an OR on the key names the partition of its literal's bytes, as = does; a number literal no double
-- holds is refused.

CREATE KEYSPACE sok WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TYPE sok.td (t text, d decimal);

CREATE TABLE sok.dk (k decimal, c int, p decimal, r int, PRIMARY KEY (k, c));

CREATE TABLE sok.tk (k frozen<tuple<text, decimal>>, c int, r int, PRIMARY KEY (k, c));

CREATE TABLE sok.uk (k frozen<td>, c int, r int, PRIMARY KEY (k, c));

CREATE TABLE sok.nk (k double, c int, r int, PRIMARY KEY (k, c));

CREATE TABLE sok.ck (a decimal, b int, c int, r int, PRIMARY KEY ((a, b), c));

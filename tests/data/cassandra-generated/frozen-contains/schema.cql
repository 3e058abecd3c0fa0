-- Frozen collections holding values that their type's order has equal though Java's equality of the values
-- Cassandra deserialises has them apart: decimals of other scales (1, 1.0, 1.00), NaNs of other bits inside tuples,
-- -0.0 and 0.0, tuples and user types of such values, and collections of them.

CREATE KEYSPACE fc WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TYPE fc.du (a decimal, b int);

CREATE TABLE fc.r (k int, c int, fs frozen<set<decimal>>, fl frozen<list<decimal>>, fm frozen<map<decimal, decimal>>, flt frozen<list<frozen<tuple<double, int>>>>, fst frozen<set<frozen<tuple<decimal, int>>>>, fll frozen<list<frozen<list<decimal>>>>, fsu frozen<set<frozen<du>>>, fls frozen<list<frozen<set<decimal>>>>, flm frozen<list<frozen<map<int, decimal>>>>, fld frozen<list<double>>, fsf frozen<set<float>>, fsi frozen<set<inet>>, s set<decimal>, m map<decimal, decimal>, PRIMARY KEY (k, c));

CREATE TABLE fc.cl (k int, c frozen<list<decimal>>, r int, PRIMARY KEY (k, c));

CREATE TABLE fc.pk (k frozen<set<decimal>>, c int, r int, PRIMARY KEY (k, c));

CREATE TABLE fc.ck (a frozen<map<int, decimal>>, b int, c int, r int, PRIMARY KEY ((a, b), c));

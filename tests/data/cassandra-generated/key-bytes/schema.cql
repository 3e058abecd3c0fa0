-- Partition keys of collections, tuples and user types whose values are equal by their type's comparator but whose
-- bytes differ: decimals of other scales (1.0, 1.00, 1), varints of other lengths, NaNs of other bits. Cassandra
-- finds a partition by its key's bytes (the token, then the key); the comparator orders clustering values and
-- decides filters. A tuple literal of fewer components than its type is a value of that many components.

CREATE KEYSPACE kb WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TYPE kb.du (a decimal, b int);

CREATE TYPE kb.dd (a double, b int);

CREATE TABLE kb.sd (pk frozen<set<decimal>>, c int, r int, PRIMARY KEY (pk, c));

CREATE TABLE kb.ld (pk frozen<list<double>>, c int, r int, PRIMARY KEY (pk, c));

CREATE TABLE kb.td (pk frozen<tuple<decimal, int>>, c int, r int, PRIMARY KEY (pk, c));

CREATE TABLE kb.ud (pk frozen<du>, c int, r int, PRIMARY KEY (pk, c));

CREATE TABLE kb.cm (a frozen<map<int, decimal>>, b int, c int, r int, PRIMARY KEY ((a, b), c));

CREATE TABLE kb.lv (pk frozen<list<varint>>, c int, r int, PRIMARY KEY (pk, c));

CREATE TABLE kb.dk (k decimal, c int, r int, PRIMARY KEY (k, c));

CREATE TABLE kb.vk (k varint, c int, r int, PRIMARY KEY (k, c));

CREATE TABLE kb.nt (k frozen<tuple<double>>, c int, r int, PRIMARY KEY (k, c));

CREATE TABLE kb.nm (k frozen<map<double, int>>, c int, r int, PRIMARY KEY (k, c));

CREATE TABLE kb.nf (k frozen<set<float>>, c int, r int, PRIMARY KEY (k, c));

CREATE TABLE kb.nu (k frozen<dd>, c int, r int, PRIMARY KEY (k, c));

CREATE TABLE kb.nc (k1 frozen<tuple<double, int>>, k2 int, c int, r int, PRIMARY KEY ((k1, k2), c));

CREATE TABLE kb.tk (pk tuple<int, int>, r int, PRIMARY KEY (pk));

CREATE TABLE kb.tc (k int, c frozen<tuple<int, int>>, r int, PRIMARY KEY (k, c));

CREATE TABLE kb.m (a frozen<map<int, text>>, b int, r int, PRIMARY KEY ((a, b)));

CREATE TABLE kb.mt (a frozen<map<int, text>>, b frozen<tuple<int, int>>, r int, PRIMARY KEY ((a, b)));

CREATE TABLE kb.cs (k int, c frozen<set<decimal>>, v frozen<set<decimal>>, r int, PRIMARY KEY (k, c));

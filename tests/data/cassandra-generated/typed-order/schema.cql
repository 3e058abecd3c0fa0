-- Tables whose values order otherwise than their kinds alone say: timeuuids
-- that share a time and differ in the sign of their low bytes, alone and
-- inside tuples, collections and a user type; varints, decimals and inet
-- addresses; a reversed clustering column; a timeuuid partition key. Varints and
-- decimals written with literals wider than 64 bits or a double, as keys too.

CREATE KEYSPACE typed_order WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TYPE typed_order.stamp (at timeuuid, n int);

CREATE TABLE typed_order.t (pk int, ck timeuuid, u timeuuid, tu frozen<tuple<timeuuid, int>>, lu frozen<list<timeuuid>>, mu frozen<map<timeuuid, int>>, su frozen<stamp>, vi varint, de decimal, ip inet, v int, PRIMARY KEY (pk, ck));

CREATE TABLE typed_order.r (pk int, ck timeuuid, v int, PRIMARY KEY (pk, ck)) WITH CLUSTERING ORDER BY (ck DESC);

CREATE TABLE typed_order.k (pk timeuuid PRIMARY KEY, v int);

CREATE TABLE typed_order.n (pk int, ck varint, de decimal, vi varint, v int, PRIMARY KEY (pk, ck));

CREATE TABLE typed_order.dk (pk decimal, ck decimal, v int, PRIMARY KEY (pk, ck));

CREATE TABLE typed_order.vk (pk varint PRIMARY KEY, v int);

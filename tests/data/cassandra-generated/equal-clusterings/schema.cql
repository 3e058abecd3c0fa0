-- One clustering value written in several generations as values its type's order has equal though their bytes
-- differ (decimals of other scales, alone and in a frozen list): one row. Cassandra answers it with the clustering
-- bytes of the last version its merge takes up: the newest generation's (ec.a to ec.e), or an older one's where a
-- newer generation holds a deletion before it (ec.f to ec.h).

CREATE KEYSPACE ec WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TABLE ec.a (k int, c frozen<list<decimal>>, v int, w int, PRIMARY KEY (k, c));

CREATE TABLE ec.b (k int, c frozen<list<decimal>>, v int, w int, PRIMARY KEY (k, c));

CREATE TABLE ec.c (k int, c frozen<list<decimal>>, v int, w int, PRIMARY KEY (k, c));

CREATE TABLE ec.d (k int, c frozen<list<decimal>>, v int, w int, PRIMARY KEY (k, c));

CREATE TABLE ec.e (k int, c decimal, v int, w int, PRIMARY KEY (k, c)) WITH CLUSTERING ORDER BY (c DESC);

CREATE TABLE ec.f (k int, c decimal, v int, PRIMARY KEY (k, c));

CREATE TABLE ec.g (k int, c decimal, v int, PRIMARY KEY (k, c));

CREATE TABLE ec.h (k int, c decimal, v int, PRIMARY KEY (k, c));

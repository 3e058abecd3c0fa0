-- Blob columns, alone and inside collections, a tuple and user types, and as partition and clustering keys, which
-- INSERT JSON writes from JSON strings: Cassandra reads a blob's string as "0x" (lower case) and an even count of
-- hex digits, and refuses any other string naming the value and why.

CREATE KEYSPACE jsonblob WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TYPE jsonblob.holder (b blob, bs frozen<list<blob>>);

CREATE TABLE jsonblob.t (k int PRIMARY KEY, bl blob, l list<blob>, s set<blob>, m map<blob, blob>, fm frozen<map<blob, int>>, tp tuple<blob, int>, u frozen<holder>, un holder);

CREATE TABLE jsonblob.kb (k blob, c blob, v int, PRIMARY KEY (k, c));

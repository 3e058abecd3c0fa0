CREATE KEYSPACE ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};
CREATE TABLE ks.t (pk text, ck int, v text, w text, s set<int>, PRIMARY KEY (pk, ck));

-- ks.t as it stands after ALTER TABLE ks.t DROP w: no place for w.
CREATE KEYSPACE ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};
CREATE TABLE ks.t (pk text, ck int, v text, s set<int>, PRIMARY KEY (pk, ck));

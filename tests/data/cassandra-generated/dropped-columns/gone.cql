-- ks.t as the rows were written (schema.cql, with the id of its directory), then w dropped at 2000 and added again, and s
-- dropped at 2000 and not added again.
CREATE KEYSPACE ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};
CREATE TABLE ks.t (pk text, ck int, v text, w text, s set<int>, PRIMARY KEY (pk, ck))
    WITH ID = 57fd0000-c7d3-11ef-0000-000000000001;
ALTER TABLE ks.t DROP w USING TIMESTAMP 2000;
ALTER TABLE ks.t ADD w text;
ALTER TABLE ks.t DROP s USING TIMESTAMP 2000;

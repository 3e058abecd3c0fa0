-- Timestamps read from texts that end with a zone: a zone's name, a region id, UT, UTC or GMT with an offset, or an
-- offset alone; over a clustering column (ascending and descending), a regular column, a partition key, and the
-- keys and elements of a map and a set.

CREATE KEYSPACE zones WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TABLE zones.t (pk int, c3 timestamp, v int, w timestamp, PRIMARY KEY (pk, c3));

CREATE TABLE zones.d (pk int, c3 timestamp, v int, PRIMARY KEY (pk, c3)) WITH CLUSTERING ORDER BY (c3 DESC);

CREATE TABLE zones.k (k timestamp, c int, v int, PRIMARY KEY (k, c));

CREATE TABLE zones.m (pk int PRIMARY KEY, m map<timestamp, int>, s set<timestamp>);

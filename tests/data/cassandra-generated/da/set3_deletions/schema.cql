-- set3_deletions: TTLs (long, and short ones expired at the reference time); cell, row, range and partition deletions; collection element deletions; several generations where later ones overwrite and delete earlier data
-- Written by Apache Cassandra 5.0.9 (format bti)

CREATE KEYSPACE set3_deletions WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TABLE set3_deletions.events (
  pk text,
  ck int,
  v text,
  n int,
  s set<text>,
  m map<text, int>,
  st text STATIC,
  PRIMARY KEY (pk, ck)
) WITH ID = 0f211192-21fa-345e-9ded-7b12bc99c017;

CREATE TABLE set3_deletions.ranges (
  pk int,
  c1 int,
  c2 text,
  v int,
  PRIMARY KEY (pk, c1, c2)
) WITH ID = b7fa7c40-7c16-3554-b58e-1deab5a0fabb;

CREATE TABLE set3_deletions.ttl_cells (
  pk int PRIMARY KEY,
  a text,
  b int
) WITH ID = b592bbc5-d7cc-361e-9653-c7acd00014c0;

CREATE TABLE set3_deletions.ttl_default (
  pk int PRIMARY KEY,
  v text
) WITH ID = 5ba439f2-4823-3fa4-8489-ffb4119328a1
  AND default_time_to_live = 86400;


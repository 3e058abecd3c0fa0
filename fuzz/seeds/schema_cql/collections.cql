-- set2_collections: static columns; list, set and map, frozen and not; nested frozen collections; tuples; user types, frozen and not
-- Written by Apache Cassandra 5.0.9 (format big)

CREATE KEYSPACE set2_collections WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TYPE set2_collections.point (x double, y double);

CREATE TYPE set2_collections.address (street text, city text, zip int, tags frozen<set<text>>, location frozen<point>);

CREATE TABLE set2_collections.collections (
  pk int,
  ck int,
  l list<int>,
  s set<text>,
  m map<text, int>,
  fl frozen<list<text>>,
  fs frozen<set<int>>,
  fm frozen<map<int, text>>,
  nested frozen<map<text, frozen<list<frozen<set<int>>>>>>,
  lfm list<frozen<map<int, text>>>,
  sft set<frozen<tuple<int, text>>>,
  mp map<text, frozen<point>>,
  t tuple<int, text, double>,
  tn tuple<int, frozen<list<text>>, tuple<text, boolean>>,
  u address,
  fu frozen<address>,
  PRIMARY KEY (pk, ck)
) WITH ID = a0932b7e-e56c-39f4-ae9c-325e1034a782;

CREATE TABLE set2_collections.statics (
  pk text,
  ck int,
  st int STATIC,
  sm map<text, text> STATIC,
  sfs frozen<set<int>> STATIC,
  v text,
  PRIMARY KEY (pk, ck)
) WITH ID = 12b55fcb-fe50-3542-852f-bd40823f674f;

CREATE TABLE set2_collections.frozen_keys (
  pk frozen<map<text, int>>,
  ck1 frozen<list<text>>,
  ck2 frozen<address>,
  ck3 tuple<int, text>,
  v text,
  PRIMARY KEY (pk, ck1, ck2, ck3)
) WITH ID = 9aa4435d-6104-362c-88e2-4fa20ba76e52
  AND CLUSTERING ORDER BY (ck1 ASC, ck2 DESC, ck3 ASC);


-- set1_types: every CQL type as regular columns, composite partition key components and clustering columns (ASC and DESC), with nulls, empty values and extremes
-- Written by Apache Cassandra 5.0.9 (format bti)

CREATE KEYSPACE set1_types WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TABLE set1_types.scalars (
  pk int PRIMARY KEY,
  c_ascii ascii,
  c_bigint bigint,
  c_blob blob,
  c_boolean boolean,
  c_date date,
  c_decimal decimal,
  c_double double,
  c_float float,
  c_inet inet,
  c_int int,
  c_smallint smallint,
  c_text text,
  c_time time,
  c_timestamp timestamp,
  c_timeuuid timeuuid,
  c_tinyint tinyint,
  c_uuid uuid,
  c_varint varint,
  c_duration duration,
  c_varchar varchar
) WITH ID = 1e175ea1-a3b1-3db6-b4a7-c394ab5123d8;

CREATE TABLE set1_types.composite_key (
  k_ascii ascii,
  k_bigint bigint,
  k_blob blob,
  k_boolean boolean,
  k_date date,
  k_decimal decimal,
  k_double double,
  k_float float,
  k_inet inet,
  k_int int,
  k_smallint smallint,
  k_text text,
  k_time time,
  k_timestamp timestamp,
  k_timeuuid timeuuid,
  k_tinyint tinyint,
  k_uuid uuid,
  k_varint varint,
  v int,
  PRIMARY KEY ((k_ascii, k_bigint, k_blob, k_boolean, k_date, k_decimal, k_double, k_float, k_inet, k_int, k_smallint, k_text, k_time, k_timestamp, k_timeuuid, k_tinyint, k_uuid, k_varint))
) WITH ID = b74e8735-7263-3a7a-a76f-483c5a2ecb51;

CREATE TABLE set1_types.clustering_asc (
  pk text,
  c_ascii ascii,
  c_bigint bigint,
  c_blob blob,
  c_boolean boolean,
  c_date date,
  c_decimal decimal,
  c_double double,
  c_float float,
  c_inet inet,
  c_int int,
  c_smallint smallint,
  c_text text,
  c_time time,
  c_timestamp timestamp,
  c_timeuuid timeuuid,
  c_tinyint tinyint,
  c_uuid uuid,
  c_varint varint,
  v int,
  PRIMARY KEY (pk, c_ascii, c_bigint, c_blob, c_boolean, c_date, c_decimal, c_double, c_float, c_inet, c_int, c_smallint, c_text, c_time, c_timestamp, c_timeuuid, c_tinyint, c_uuid, c_varint)
) WITH ID = c95424e7-9d90-37bb-a5b5-ff9d3979139c
  AND CLUSTERING ORDER BY (c_ascii ASC, c_bigint ASC, c_blob ASC, c_boolean ASC, c_date ASC, c_decimal ASC, c_double ASC, c_float ASC, c_inet ASC, c_int ASC, c_smallint ASC, c_text ASC, c_time ASC, c_timestamp ASC, c_timeuuid ASC, c_tinyint ASC, c_uuid ASC, c_varint ASC);

CREATE TABLE set1_types.clustering_desc (
  pk text,
  c_ascii ascii,
  c_bigint bigint,
  c_blob blob,
  c_boolean boolean,
  c_date date,
  c_decimal decimal,
  c_double double,
  c_float float,
  c_inet inet,
  c_int int,
  c_smallint smallint,
  c_text text,
  c_time time,
  c_timestamp timestamp,
  c_timeuuid timeuuid,
  c_tinyint tinyint,
  c_uuid uuid,
  c_varint varint,
  v int,
  PRIMARY KEY (pk, c_ascii, c_bigint, c_blob, c_boolean, c_date, c_decimal, c_double, c_float, c_inet, c_int, c_smallint, c_text, c_time, c_timestamp, c_timeuuid, c_tinyint, c_uuid, c_varint)
) WITH ID = 9ea830d0-d571-378b-8a24-7cbfe8743dcb
  AND CLUSTERING ORDER BY (c_ascii DESC, c_bigint DESC, c_blob DESC, c_boolean DESC, c_date DESC, c_decimal DESC, c_double DESC, c_float DESC, c_inet DESC, c_int DESC, c_smallint DESC, c_text DESC, c_time DESC, c_timestamp DESC, c_timeuuid DESC, c_tinyint DESC, c_uuid DESC, c_varint DESC);

CREATE TABLE set1_types.clustering_mixed (
  pk int,
  a int,
  b text,
  c timestamp,
  v text,
  PRIMARY KEY (pk, a, b, c)
) WITH ID = 38d6525c-363f-3248-a3a1-efe5b806e3ed
  AND CLUSTERING ORDER BY (a ASC, b DESC, c ASC);

CREATE TABLE set1_types.counters (
  pk int,
  ck text,
  c counter,
  c2 counter,
  sc counter STATIC,
  PRIMARY KEY (pk, ck)
) WITH ID = 39940ca4-15c6-3230-b7e3-ecc387d31040;

CREATE TABLE set1_types.vectors (
  pk int PRIMARY KEY,
  vf vector<float, 3>,
  vd vector<double, 2>,
  vt vector<text, 2>,
  vb vector<bigint, 1>
) WITH ID = 29b47993-d63d-316c-8ec0-72e5d74e431d;


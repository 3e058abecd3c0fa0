-- Partition keys that are NaNs of different bits (a NaN whose sign or payload differs from Java's canonical NaN), as
-- a float or double key alone, as components of a composite key, inside a vector and inside a tuple. Each is a
-- partition of its own (Cassandra keys partitions by their bytes), though Double.compare has every NaN equal.

CREATE KEYSPACE nanbits WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TABLE nanbits.kd (k double, c int, v int, PRIMARY KEY (k, c));

CREATE TABLE nanbits.kf (k float, c double, v int, PRIMARY KEY (k, c));

CREATE TABLE nanbits.kc (k1 double, k2 float, c int, v int, PRIMARY KEY ((k1, k2), c));

CREATE TABLE nanbits.kv (k vector<float, 2>, c int, v int, PRIMARY KEY (k, c));

CREATE TABLE nanbits.kt (k frozen<tuple<double, float>>, c int, v int, PRIMARY KEY (k, c));

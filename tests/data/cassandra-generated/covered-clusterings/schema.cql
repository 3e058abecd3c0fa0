-- Range tombstones open at either end, inclusive and exclusive, on ascending and descending clustering columns
-- and over prefixes of two clustering columns, beside rows, static rows, partition, row and cell deletions and
-- expiring cells: what each generation's Statistics.db records of the clusterings it covers, its timestamps,
-- local deletion times and TTLs, and the answers of a node that reads the generations by those figures.

CREATE KEYSPACE cov WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TABLE cov.open_top (p int, c int, v int, PRIMARY KEY (p, c));

CREATE TABLE cov.gt_alone (p int, c int, v int, PRIMARY KEY (p, c));

CREATE TABLE cov.gt_rows (p int, c int, v int, PRIMARY KEY (p, c));

CREATE TABLE cov.ge_rows (p int, c int, v int, PRIMARY KEY (p, c));

CREATE TABLE cov.lt_rows (p int, c int, v int, PRIMARY KEY (p, c));

CREATE TABLE cov.le_alone (p int, c int, v int, PRIMARY KEY (p, c));

CREATE TABLE cov.between_exclusive (p int, c int, v int, PRIMARY KEY (p, c));

CREATE TABLE cov.between_inclusive (p int, c int, v int, PRIMARY KEY (p, c));

CREATE TABLE cov.desc_gt (p int, c int, v int, PRIMARY KEY (p, c)) WITH CLUSTERING ORDER BY (c DESC);

CREATE TABLE cov.desc_lt (p int, c int, v int, PRIMARY KEY (p, c)) WITH CLUSTERING ORDER BY (c DESC);

CREATE TABLE cov.desc_between (p int, c int, v int, PRIMARY KEY (p, c)) WITH CLUSTERING ORDER BY (c DESC);

CREATE TABLE cov.prefix (p int, a int, b int, v int, PRIMARY KEY (p, a, b));

CREATE TABLE cov.prefix_open (p int, a int, b int, v int, PRIMARY KEY (p, a, b));

CREATE TABLE cov.prefix_mixed (p int, a int, b text, v int, PRIMARY KEY (p, a, b)) WITH CLUSTERING ORDER BY (a ASC, b DESC);

CREATE TABLE cov.statics (p int, c int, s int static, v int, PRIMARY KEY (p, c));

CREATE TABLE cov.static_only (p int, c int, s int static, v int, PRIMARY KEY (p, c));

CREATE TABLE cov.partition_deletion (p int, c int, v int, PRIMARY KEY (p, c));

CREATE TABLE cov.partition_deletion_only (p int, c int, v int, PRIMARY KEY (p, c));

CREATE TABLE cov.row_deletion (p int, c int, v int, PRIMARY KEY (p, c));

CREATE TABLE cov.inet_key (p int, c inet, v int, PRIMARY KEY (p, c));

CREATE TABLE cov.float_key (p int, c float, v int, PRIMARY KEY (p, c));

CREATE TABLE cov.expiring (p int, c int, v int, w int, PRIMARY KEY (p, c));

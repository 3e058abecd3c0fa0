-- Partitions holding only their static columns beside partitions of rows, under clustering columns declared DESC
-- and ASC. A partition of static values only answers one row whose clustering columns are null; ORDER BY puts that
-- null first in the column's declared order (a DESC column's type is reversed), and reverses the whole order when it
-- runs against the clustering order.

CREATE KEYSPACE so WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TABLE so.sd (pk int, c1 int, c2 text, s int STATIC, r int, PRIMARY KEY (pk, c1, c2)) WITH CLUSTERING ORDER BY (c1 DESC, c2 ASC);

CREATE TABLE so.sa (pk int, c1 int, c2 text, s int STATIC, r int, PRIMARY KEY (pk, c1, c2));

CREATE TABLE so.ck (a int, b text, c int, s int STATIC, r int, PRIMARY KEY ((a, b), c)) WITH CLUSTERING ORDER BY (c DESC);

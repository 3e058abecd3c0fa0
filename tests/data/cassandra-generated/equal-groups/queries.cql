-- One group of the two forms, shown by its first row; SUM, MIN, MAX and COUNT over it.
SELECT pk, a, COUNT(*) FROM gb.d WHERE pk = 0 GROUP BY pk, a;
SELECT pk, a, SUM(v) FROM gb.d WHERE pk = 0 GROUP BY pk, a;
SELECT pk, a, b, COUNT(*), MIN(v), MAX(v) FROM gb.d GROUP BY pk, a;
SELECT * FROM gb.d WHERE pk = 0 GROUP BY pk, a;
SELECT a, b, v FROM gb.d WHERE pk = 1 GROUP BY pk, a;
SELECT a, COUNT(*) FROM gb.d GROUP BY pk, a;
SELECT pk, a, b, COUNT(*) FROM gb.d WHERE pk = 0 GROUP BY pk, a, b;
SELECT pk, COUNT(*) FROM gb.d GROUP BY pk;
-- IN, ORDER BY, slices, filters and limits.
SELECT pk, a, b, COUNT(*) FROM gb.d WHERE pk IN (1, 0) GROUP BY pk, a;
SELECT pk, a, b, COUNT(*) FROM gb.d WHERE pk = 0 GROUP BY pk, a ORDER BY a DESC;
SELECT pk, a, b, COUNT(*) FROM gb.d WHERE pk IN (0, 1) GROUP BY pk, a ORDER BY a DESC;
SELECT pk, a, b, COUNT(*) FROM gb.d WHERE pk IN (0, 1) GROUP BY pk, a ORDER BY a ASC;
SELECT pk, a, b, COUNT(*) FROM gb.d WHERE pk IN (0, 1) GROUP BY pk ORDER BY a DESC;
SELECT pk, a, b, COUNT(*) FROM gb.d WHERE pk = 0 AND a >= 1 GROUP BY pk, a;
SELECT pk, a, b, COUNT(*) FROM gb.d WHERE pk = 0 AND a > 0.5 AND a < 1.5 GROUP BY pk, a;
SELECT pk, a, b, COUNT(*) FROM gb.d WHERE pk = 1 AND a <= 1.000 GROUP BY pk, a;
SELECT pk, a, b, COUNT(*) FROM gb.d WHERE pk = 0 AND a IN (1, 2) GROUP BY pk, a;
SELECT pk, a, b, COUNT(*) FROM gb.d WHERE pk = 0 AND a = 1.00 GROUP BY pk, a;
SELECT pk, a, b, COUNT(*) FROM gb.d WHERE v > 1 GROUP BY pk, a ALLOW FILTERING;
SELECT pk, a, b, COUNT(*) FROM gb.d WHERE b > 1 GROUP BY pk, a ALLOW FILTERING;
SELECT pk, a, b, COUNT(*) FROM gb.d GROUP BY pk, a LIMIT 2;
SELECT pk, a, b, COUNT(*) FROM gb.d GROUP BY pk, a PER PARTITION LIMIT 1;
SELECT pk, a, b, v FROM gb.d WHERE pk = 0 GROUP BY pk, a;
SELECT JSON pk, a, COUNT(*) FROM gb.d WHERE pk = 0 GROUP BY pk, a;
-- A column declared DESC, read as declared and reversed.
SELECT pk, a, b, COUNT(*) FROM gb.dd GROUP BY pk, a;
SELECT pk, a, b, COUNT(*) FROM gb.dd WHERE pk = 0 GROUP BY pk, a ORDER BY a ASC;
SELECT pk, a, b, COUNT(*) FROM gb.dd WHERE pk IN (0, 1) GROUP BY pk, a ORDER BY a ASC;
-- Varints, frozen sets, tuples (one of fewer components) and user types (one of fewer fields).
SELECT pk, a, b, COUNT(*), SUM(v) FROM gb.vi GROUP BY pk, a;
SELECT pk, a, b, COUNT(*) FROM gb.vi WHERE pk = 0 AND a IN (1, -1) GROUP BY pk, a;
SELECT pk, a, b, COUNT(*), SUM(v) FROM gb.fs GROUP BY pk, a;
SELECT pk, a, b, COUNT(*) FROM gb.fs WHERE pk = 0 AND a >= {1} GROUP BY pk, a;
SELECT pk, a, b, COUNT(*), SUM(v) FROM gb.tu GROUP BY pk, a;
SELECT pk, a, b, COUNT(*) FROM gb.tu WHERE pk IN (1, 0) GROUP BY pk, a ORDER BY a DESC;
SELECT pk, a, b, COUNT(*), SUM(v) FROM gb.ut GROUP BY pk, a;
SELECT pk, a, b, COUNT(*) FROM gb.ut WHERE pk = 1 GROUP BY pk, a;
-- A prefix of two such columns.
SELECT pk, a, b, c, COUNT(*) FROM gb.two GROUP BY pk, a, b;
SELECT pk, a, b, c, COUNT(*) FROM gb.two GROUP BY pk, a;
-- Doubles and floats: -0.0 and 0.0 are two groups, the NaNs one.
SELECT pk, a, b, COUNT(*), SUM(v) FROM gb.fl GROUP BY pk, a;
SELECT pk, a, b, COUNT(*), SUM(v) FROM gb.f4 GROUP BY pk, a;
-- Partition keys equal by the type's order are two partitions, two groups.
SELECT pk, a, b, COUNT(*) FROM gb.kd GROUP BY pk, a;
-- The two forms in two generations.
SELECT pk, a, b, COUNT(*), SUM(v) FROM gb.gen GROUP BY pk, a;
SELECT pk, a, b, COUNT(*) FROM gb.gen WHERE pk = 1 GROUP BY pk, a;
SELECT pk, a, b, COUNT(*) FROM gb.gen WHERE pk IN (0, 1) GROUP BY pk, a ORDER BY a DESC;

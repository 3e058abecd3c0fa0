-- GROUP BY makes a group of each partition (by its key's bytes) and, within it, of each clustering prefix (by the
-- clustering comparator, which has every NaN equal). DISTINCT, PER PARTITION LIMIT and token() beside them.
SELECT k, c, v FROM nanbits.kd;
SELECT token(k), v FROM nanbits.kd;
SELECT DISTINCT k FROM nanbits.kd;
SELECT k, c, v FROM nanbits.kd PER PARTITION LIMIT 1;
SELECT k, COUNT(*), MIN(v), MAX(v) FROM nanbits.kd GROUP BY k;
SELECT k, c, v FROM nanbits.kd GROUP BY k, c;
SELECT k, COUNT(*) FROM nanbits.kd GROUP BY k LIMIT 4;
SELECT k, v FROM nanbits.kd GROUP BY k PER PARTITION LIMIT 1;
SELECT k, COUNT(*) FROM nanbits.kd WHERE v > 20 GROUP BY k ALLOW FILTERING;
SELECT k, COUNT(*), MIN(v) FROM nanbits.kd WHERE k IN (NaN, 1.5) GROUP BY k;
SELECT k, COUNT(*), MIN(v) FROM nanbits.kd WHERE k = NaN GROUP BY k;
SELECT COUNT(*) FROM nanbits.kd WHERE c = 1 ALLOW FILTERING;
SELECT k, c, v FROM nanbits.kf;
SELECT k, COUNT(*), MAX(v) FROM nanbits.kf GROUP BY k;
SELECT k, c, COUNT(*), MAX(v) FROM nanbits.kf GROUP BY k, c;
SELECT DISTINCT k FROM nanbits.kf;
SELECT k, c, COUNT(*) FROM nanbits.kf WHERE c = NaN GROUP BY k, c ALLOW FILTERING;
-- A clustering NaN of other bits is the NaN of a slice's bound, after every number, by the clustering comparator.
SELECT k, c, v FROM nanbits.kf WHERE k = 1.5 AND c = NaN;
SELECT k, c, v FROM nanbits.kf WHERE k = 1.5 AND c > 2;
SELECT k, c, v FROM nanbits.kf WHERE k = 1.5 AND c >= NaN;
SELECT k, c, v FROM nanbits.kf WHERE k = -0.0 AND c = NaN;
SELECT k, c, v FROM nanbits.kf WHERE k = -0.0 AND c < NaN;
SELECT k, c, v FROM nanbits.kf WHERE k = 1.5 AND c > 1.5 AND c <= NaN;
SELECT k1, k2, COUNT(*), MIN(v) FROM nanbits.kc GROUP BY k1, k2;
SELECT k1, k2, c, v FROM nanbits.kc GROUP BY k1, k2, c;
SELECT DISTINCT k1, k2 FROM nanbits.kc;
SELECT k1, k2, COUNT(*) FROM nanbits.kc WHERE k1 = NaN AND k2 = NaN GROUP BY k1, k2;
SELECT k, COUNT(*), MIN(v) FROM nanbits.kv GROUP BY k;
SELECT k, c, v FROM nanbits.kv GROUP BY k, c;
SELECT DISTINCT k FROM nanbits.kv;
SELECT k, COUNT(*), MIN(v) FROM nanbits.kt GROUP BY k;
SELECT k, c, v FROM nanbits.kt GROUP BY k, c;
SELECT DISTINCT k FROM nanbits.kt;

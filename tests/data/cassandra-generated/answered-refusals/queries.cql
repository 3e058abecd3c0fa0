-- Each statement Cassandra refuses, then one it answers that asks the same of the rows: the filter the expression
-- works out to (an int negated wraps, as Java's does: -c00 of -2147483648 is itself), the same CONTAINS on the
-- ASC copy.
SELECT pk, c00, v FROM answered.t WHERE c00 + 1 > 0 ALLOW FILTERING;
SELECT pk, c00, v FROM answered.t WHERE c00 >= 0 ALLOW FILTERING;
SELECT pk, c00, v FROM answered.t WHERE -c00 > 0 ALLOW FILTERING;
SELECT pk, c00, v FROM answered.t WHERE c00 < 0 AND c00 > -2147483648 ALLOW FILTERING;
SELECT pk, c00, v FROM answered.t WHERE intAsBlob(c00) > 0x80 ALLOW FILTERING;
SELECT pk, c00, v FROM answered.t WHERE c00 < 0 ALLOW FILTERING;
SELECT pk, c00, v FROM answered.t WHERE CAST(c00 AS bigint) > 0 ALLOW FILTERING;
SELECT pk, c00, v FROM answered.t WHERE c00 > 0 ALLOW FILTERING;
SELECT pk, c00, v FROM answered.t WHERE pk = 1 AND c00 + 1 > 0 ALLOW FILTERING;
SELECT pk, c00, v FROM answered.t WHERE pk = 1 AND c00 >= 0 ALLOW FILTERING;
SELECT pk, l, m, v FROM answered.d WHERE l CONTAINS 2 ALLOW FILTERING;
SELECT pk, l, m, v FROM answered.a WHERE l CONTAINS 2 ALLOW FILTERING;
SELECT pk, l, m, v FROM answered.d WHERE pk = 0 AND l CONTAINS 2 ALLOW FILTERING;
SELECT pk, l, m, v FROM answered.a WHERE pk = 0 AND l CONTAINS 2 ALLOW FILTERING;
SELECT pk, l, m, v FROM answered.d WHERE m CONTAINS 'c' ALLOW FILTERING;
SELECT pk, l, m, v FROM answered.a WHERE m CONTAINS 'c' ALLOW FILTERING;
SELECT pk, l, m, v FROM answered.d WHERE pk = 1 AND m CONTAINS KEY 5 ALLOW FILTERING;
SELECT pk, l, m, v FROM answered.a WHERE pk = 1 AND m CONTAINS KEY 5 ALLOW FILTERING;

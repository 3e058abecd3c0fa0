-- SELECTs over the rows statements.cql wrote, answered by Cassandra into answers.jsonl.
SELECT pk, ti, si, i, bi, l, tp FROM il.n;
SELECT COUNT(*) FROM il.k WHERE ts = 9223372036854775807 AND dt = 0;
SELECT pk, v FROM il.c;

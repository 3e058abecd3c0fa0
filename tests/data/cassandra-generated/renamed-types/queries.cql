-- SELECTs answered by Cassandra 5.0 with schema.cql into answers.jsonl.
SELECT * FROM rn.t;
SELECT JSON * FROM rn.t;
SELECT k, c, w.n, w.m, v.m, bx.o FROM rn.t;
SELECT w, tu FROM rn.t WHERE k = {n: 1, m: 'x'} AND c = {n: 2, m: 'y'};
SELECT k FROM rn.t WHERE w = {n: 4, m: null} ALLOW FILTERING;

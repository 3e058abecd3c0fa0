-- = and IN on each key, each answering the partition of its literal's bytes.
SELECT k, c, r FROM sok.dk WHERE k = 1.0;
SELECT k, c, r FROM sok.dk WHERE k = 1.00;
SELECT k, c, r FROM sok.dk WHERE k = 1;
SELECT k, c, r FROM sok.dk WHERE k = 2.5;
SELECT k, c, r FROM sok.dk WHERE k IN (1.0, 1.0);
SELECT COUNT(*) FROM sok.dk WHERE k = 1.0;
SELECT k, c, r FROM sok.tk WHERE k = ('a', 1.0);
SELECT k, c, r FROM sok.tk WHERE k = ('a', 1.00);
SELECT k, c, r FROM sok.tk WHERE k = ('b', 2.5);
SELECT k, c, r FROM sok.uk WHERE k = {t: 'a', d: 1.0};
SELECT k, c, r FROM sok.uk WHERE k = {t: 'a', d: 1};
SELECT k, c, r FROM sok.uk WHERE k = {t: 'b', d: 2.5};
SELECT c, r FROM sok.nk WHERE k = NaN;
SELECT COUNT(*) FROM sok.nk WHERE k = NaN;
SELECT c, r FROM sok.nk WHERE k = 1.5;
SELECT a, b, c, r FROM sok.ck WHERE a = 1.0 AND b = 1;
SELECT a, b, c, r FROM sok.ck WHERE a = 2.5 AND b = 1;
SELECT a, b, c, r FROM sok.ck WHERE a = 1.0 AND b = 2;
-- A part of a composite key restricted alone is a filter its type's order decides.
SELECT a, b, c, r FROM sok.ck WHERE a = 1.0 ALLOW FILTERING;
SELECT a, b, c, r FROM sok.ck WHERE a = 2.5 ALLOW FILTERING;
-- OR, which Cassandra refuses (answered here: README).
SELECT k, c, r FROM sok.dk WHERE k = 1.0 OR k = 1.0;
SELECT k, c, r FROM sok.dk WHERE k = 1.0 OR k = 2.5;
SELECT k, c, r FROM sok.dk WHERE k = 1.0 OR k = 1.00;
SELECT k, c, r FROM sok.dk WHERE k IN (1.0, 2.5) OR k = 1;
SELECT k, c, r FROM sok.dk WHERE (k = 1.0 OR k = 2.5) AND c = 1 ALLOW FILTERING;
SELECT COUNT(*) FROM sok.dk WHERE k = 1.0 OR k = 1.0;
SELECT k, c, r FROM sok.tk WHERE k = ('a', 1.0) OR k = ('a', 1.0);
SELECT k, c, r FROM sok.tk WHERE k = ('a', 1.0) OR k = ('b', 2.5);
SELECT k, c, r FROM sok.uk WHERE k = {t: 'a', d: 1.0} OR k = {t: 'a', d: 1.0};
SELECT k, c, r FROM sok.uk WHERE k = {t: 'a', d: 1} OR k = {t: 'b', d: 2.5};
SELECT c, r FROM sok.nk WHERE k = NaN OR k = NaN;
SELECT COUNT(*) FROM sok.nk WHERE k = NaN OR k = NaN;
SELECT c, r FROM sok.nk WHERE k = NaN OR k = 1.5;
SELECT a, b, c, r FROM sok.ck WHERE (a = 1.0 AND b = 1) OR (a = 2.5 AND b = 1);
SELECT a, b, c, r FROM sok.ck WHERE (a = 1.0 AND b = 1) OR (a = 1.0 AND b = 2);
SELECT a, b, c, r FROM sok.ck WHERE a = 1.0 OR a = 2.5 ALLOW FILTERING;
-- Number literals no double holds, which Cassandra refuses as it parses them; one that a double holds.
SELECT k, c, r FROM sok.dk WHERE k = 1e309;
SELECT k, c, r FROM sok.dk WHERE k = 1E+309;
SELECT k, c, r FROM sok.dk WHERE k = -1.5e400;
SELECT k, c, r FROM sok.dk WHERE k IN (1.0, 1e309);
SELECT k, c, r FROM sok.dk WHERE p = 1e400 ALLOW FILTERING;
SELECT k, c, r FROM sok.dk WHERE k = 1.0 AND c = 1 AND p > 1e400 ALLOW FILTERING;
SELECT k, 1e309 FROM sok.dk WHERE k = 1.0;
SELECT k, c, r FROM sok.dk WHERE k = 1e308;
SELECT k, c, r FROM sok.dk WHERE p = 1e308 ALLOW FILTERING;

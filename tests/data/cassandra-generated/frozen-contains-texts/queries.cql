-- A fraction follows the seconds only: H:m.fraction is refused (java.time leaves a fraction without seconds
-- unresolved), H:m:s.fraction and H:m read.
SELECT r FROM fct.t WHERE p = 1 AND ts = '2024-01-01 16:01.8';
SELECT r FROM fct.t WHERE p = 1 AND ts = '2024-01-01 16:01.8Z';
SELECT r FROM fct.t WHERE p = 1 AND ts = '2024-01-01 16:01.8 UTC';
SELECT r FROM fct.t WHERE p = 1 AND ts = '2024-01-01 16:01.8+0000';
SELECT r FROM fct.t WHERE p = 1 AND ts = '2024-01-01T16:01.8';
SELECT r FROM fct.t WHERE p = 1 AND ts = '2024-01-01 16:01.';
SELECT r FROM fct.t WHERE p = 1 AND ts = '2024-01-01 16:01:00.8';
SELECT r FROM fct.t WHERE p = 1 AND ts = '2024-01-01 16:01:00.8Z';
SELECT r FROM fct.t WHERE p = 1 AND ts = '2024-01-01 16:01';
SELECT r FROM fct.t WHERE p = 1 AND ts IN ('2024-01-01 16:01:00.', '2024-01-01 16:01 UTC');
-- Milliseconds as digits, a minus sign before them only, to the least a long holds.
SELECT r FROM fct.t WHERE p = 1 AND ts = '-9223372036854775808';
SELECT r FROM fct.t WHERE p = 1 AND ts = '9223372036854775807';
SELECT r FROM fct.t WHERE p = 1 AND ts = '-0';
SELECT r FROM fct.t WHERE p = 1 AND ts = '+1';
SELECT r FROM fct.t WHERE p = 1 AND ts < '-9223372036854775807';
-- The timestamps INSERT JSON took.
SELECT p, ts FROM fct.j;
-- GROUP BY of a function of the last clustering column.
SELECT source, toDate(at), count(*) FROM fct.ev GROUP BY source, toDate(at);
SELECT source, sum(v) FROM fct.ev WHERE source = 'a' GROUP BY source, floor(at, 1h);

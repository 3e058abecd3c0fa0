-- Taken: any number of TTL and TIMESTAMP items, each an integer literal, a later item of a keyword replacing an
-- earlier one, in an INSERT, an INSERT JSON, an UPDATE, a BATCH and a BATCH's statements; timestamps at both ends
-- of a long but its smallest value; integer literals with leading zeros and a negative zero.
INSERT INTO uc.t (k, c, v) VALUES (1, 1, 'a') USING TTL 5 AND TTL 100000000 AND TIMESTAMP 10 AND TIMESTAMP 11;
UPDATE uc.t USING TIMESTAMP 20 AND TTL 200000000 AND TIMESTAMP 21 SET v = 'b' WHERE k = 1 AND c = 2;
INSERT INTO uc.t JSON '{"k": 1, "c": 3, "v": "j"}' USING TTL 100000000 AND TIMESTAMP 30;
INSERT INTO uc.t JSON '{"k": 1, "c": 4, "v": "j2", "ts": 2147483648}' USING TIMESTAMP 31 AND TTL 0 AND TIMESTAMP 32;
INSERT INTO uc.t (k, c, v) VALUES (1, 5, 'zeros') USING TTL 0100000000 AND TIMESTAMP -0;
INSERT INTO uc.t (k, c, v) VALUES (1, 6, 'largest') USING TIMESTAMP 9223372036854775807;
INSERT INTO uc.t (k, c, v) VALUES (1, 7, 'smallest') USING TIMESTAMP -9223372036854775807;
BEGIN UNLOGGED BATCH USING TIMESTAMP 50 AND TIMESTAMP 51 INSERT INTO uc.t (k, c, v) VALUES (2, 1, 'batch') USING TTL 1 AND TTL 100000000 UPDATE uc.t SET v = 'u' WHERE k = 2 AND c = 2 APPLY BATCH;
BEGIN BATCH INSERT INTO uc.t (k, c, v) VALUES (2, 3, 'own') USING TIMESTAMP 60 AND TIMESTAMP 61 DELETE FROM uc.t USING TIMESTAMP 62 WHERE k = 2 AND c = 4 APPLY BATCH;
DELETE FROM uc.t USING TIMESTAMP 70 WHERE k = 2 AND c = 5;
BEGIN BATCH USING TIMESTAMP -9223372036854775808 APPLY BATCH;
-- The JSON text right after JSON, and a clause right after the text, with no space between.
INSERT INTO uc.t JSON'{"k": 1, "c": 8, "v": "nospace"}'USING TIMESTAMP 33;
-- Refused by Cassandra's grammar: an item that is no integer literal or bind marker (a string, a float, a hexadecimal
-- number, a duration, null, a name), whatever comes after it, and BEGIN LOGGED BATCH.
INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TIMESTAMP '5' AND TIMESTAMP 2147483647;
INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TIMESTAMP 1.5 AND TIMESTAMP 3;
INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TTL 'x' AND TTL 5 AND TIMESTAMP 1;
INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TTL 1 AND timestamp 0x10 AND TIMESTAMP 1;
UPDATE uc.t USING TIMESTAMP '5' AND timestamp 630720000 SET v = 'x' WHERE k = 3 AND c = 1;
INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TIMESTAMP '5';
INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TTL 5e2 AND TIMESTAMP 1;
INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TTL 1h AND TIMESTAMP 1;
INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TTL null AND TIMESTAMP 1;
INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TIMESTAMP x;
INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TIMESTAMP -1.5;
INSERT INTO uc.t JSON '{"k": 3, "c": 1}' USING TIMESTAMP 1.5;
DELETE FROM uc.t USING TIMESTAMP '5' WHERE k = 3 AND c = 1;
BEGIN BATCH USING TIMESTAMP 0x10 INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') APPLY BATCH;
BEGIN BATCH INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TIMESTAMP '5' AND TIMESTAMP 1 APPLY BATCH;
BEGIN LOGGED BATCH USING TIMESTAMP 1 INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') APPLY BATCH;
BEGIN LOGGED BATCH INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TIMESTAMP 1 APPLY BATCH;
-- A DELETE's clause is one TIMESTAMP item: its grammar has no TTL there ("mismatched input 'TTL' expecting
-- K_TIMESTAMP"), alone, after the TIMESTAMP, as a marker and in a BATCH.
DELETE FROM uc.t USING TTL 5 WHERE k = 3 AND c = 1;
DELETE FROM uc.t USING TIMESTAMP 1 AND TTL 5 WHERE k = 3 AND c = 1;
DELETE FROM uc.t USING TTL ? WHERE k = 3 AND c = 1;
BEGIN BATCH USING TIMESTAMP 1 DELETE FROM uc.t USING TTL 5 WHERE k = 3 AND c = 1 APPLY BATCH;
-- Refused for their values: a TTL below 0 or over Cassandra's largest, or beyond an int; a timestamp beyond a long
-- or its smallest value; on a statement, on a BATCH and on a BATCH's statement.
INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TTL -1 AND TIMESTAMP 1;
INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TTL 630720001 AND TIMESTAMP 1;
INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TTL 2147483648 AND TIMESTAMP 1;
UPDATE uc.t USING TTL -2147483649 AND TIMESTAMP 1 SET v = 'x' WHERE k = 3 AND c = 1;
INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TIMESTAMP 9223372036854775808;
INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TIMESTAMP -9223372036854775808;
DELETE FROM uc.t USING TIMESTAMP 9223372036854775808 WHERE k = 3 AND c = 1;
DELETE FROM uc.t USING TIMESTAMP -9223372036854775808 WHERE k = 3 AND c = 1;
INSERT INTO uc.t JSON '{"k": 3, "c": 1}' USING TTL 2147483648 AND TIMESTAMP 1;
BEGIN BATCH USING TIMESTAMP 9223372036854775808 INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') APPLY BATCH;
BEGIN BATCH USING TIMESTAMP -9223372036854775808 INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') APPLY BATCH;
BEGIN BATCH INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TTL -1 AND TIMESTAMP 1 APPLY BATCH;
BEGIN BATCH INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TTL 2147483648 AND TIMESTAMP 1 APPLY BATCH;
-- Two refusals in one statement: Cassandra's first, as it types the items (when it prepares the statement, its
-- BATCH's statements first), checks the BATCH, then runs each statement (its TTL, then its timestamp).
INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TTL -1 AND TIMESTAMP -9223372036854775808;
INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TTL 2147483648 AND TIMESTAMP 9223372036854775808;
BEGIN BATCH USING TIMESTAMP -9223372036854775808 INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TIMESTAMP 5 APPLY BATCH;
BEGIN BATCH USING TIMESTAMP 9223372036854775808 INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TIMESTAMP 5 APPLY BATCH;
BEGIN BATCH USING TTL 2147483648 INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TIMESTAMP 5 APPLY BATCH;
BEGIN BATCH USING TTL -1 AND TIMESTAMP 5 INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TTL 2147483648 APPLY BATCH;
BEGIN BATCH INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TTL -1 AND TIMESTAMP 1 INSERT INTO uc.t (k, c, v) VALUES (3, 2, 'x') USING TTL 2147483648 AND TIMESTAMP 1 APPLY BATCH;
BEGIN BATCH USING TIMESTAMP -9223372036854775808 INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TTL -1 APPLY BATCH;
-- Bind markers, which Cassandra prepares (the fixture tool then refuses them: it binds no value).
INSERT INTO uc.t JSON ? USING TTL 86400;
INSERT INTO uc.t JSON ? USING TTL ? AND TIMESTAMP ?;
INSERT INTO uc.t JSON :row;
INSERT INTO uc.t JSON :row USING TTL :ttl;
INSERT INTO uc.t JSON ?;
INSERT INTO uc.t JSON? USING TTL 86400;
INSERT INTO uc.t JSON : row;
INSERT INTO uc.t (k, c, v) VALUES (:k, :c, ?) USING TTL :ttl;
UPDATE uc.t USING TTL ? SET v = :v WHERE k = :k AND c = ?;
DELETE FROM uc.t USING TIMESTAMP :ts WHERE k = :k AND c = :k;
BEGIN BATCH USING TIMESTAMP ? INSERT INTO uc.t JSON ? UPDATE uc.t USING TTL :ttl SET v = ? WHERE k = 1 AND c = 1 APPLY BATCH;
-- A marker a later item of its keyword replaces is still a bind variable: a node runs none of these without its value.
INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TTL ? AND TTL 5 AND TIMESTAMP 1;
UPDATE uc.t USING TIMESTAMP :ts AND TIMESTAMP 1 SET v = 'x' WHERE k = 3 AND c = 1;
INSERT INTO uc.t JSON '{"k": 3, "c": 1}' USING TTL :ttl AND TIMESTAMP ? AND TTL 5 AND TIMESTAMP 1;
BEGIN BATCH USING TIMESTAMP ? AND TIMESTAMP 1 INSERT INTO uc.t (k, c, v) VALUES (3, 1, 'x') USING TTL ? AND TTL 5 APPLY BATCH;
-- INSERT JSON of a timestamp given as a JSON number that fits an int, which Cassandra refuses.
INSERT INTO uc.t JSON '{"k": 4, "c": 1, "ts": 1}' USING TIMESTAMP 80;
INSERT INTO uc.t JSON '{"k": 4, "c": 2, "ts": -1}' USING TIMESTAMP 81;

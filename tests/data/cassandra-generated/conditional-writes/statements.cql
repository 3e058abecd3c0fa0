-- Conditional writes, each without USING TIMESTAMP: a statement Cassandra parses, prepares and validates reaches
-- the fixture tool's own refusal ("corpus statements need USING TIMESTAMP": a conditional write goes through
-- Paxos on a node, which the tool does not run), or Cassandra's refusal of what it asks (a custom timestamp, a
-- condition on a partition deletion); one whose IF clause Cassandra's grammar does not take is its SyntaxException.
-- Taken: IF EXISTS, IF conditions of every form, IF NOT EXISTS, in a BATCH too.
UPDATE cw.t SET d = 1 WHERE k = 1 AND c = 10 IF EXISTS;
DELETE FROM cw.t WHERE k = 1 AND c = 1 IF EXISTS;
DELETE d FROM cw.t WHERE k = 1 AND c = 1 IF EXISTS;
UPDATE cw.t SET d = 1 WHERE k = 1 AND c = 10 IF d = 2;
UPDATE cw.t SET d = 1 WHERE k = 1 AND c = 10 IF d = 2 AND d > 1 AND d != 5;
UPDATE cw.t SET d = 1 WHERE k = 1 AND c = 10 IF d IN (1, 2) AND l[0] = 1 AND m[1] IN (1, 2) AND u.f >= 3 AND fu.f IN (1);
UPDATE cw.t SET d = 1 WHERE k = 1 AND c = 10 IF s CONTAINS 1 AND m CONTAINS KEY 1;
DELETE FROM cw.t WHERE k = 1 AND c = 1 IF d IN ();
INSERT INTO cw.t (k, c, d) VALUES (1, 1, 1) IF NOT EXISTS;
INSERT INTO cw.t JSON '{"k": 1, "c": 1}' IF NOT EXISTS;
BEGIN BATCH UPDATE cw.t SET d = 1 WHERE k = 1 AND c = 10 IF EXISTS; APPLY BATCH;
BEGIN BATCH INSERT INTO cw.t (k, c, d) VALUES (1, 2, 1) IF NOT EXISTS; DELETE FROM cw.t WHERE k = 1 AND c = 1 IF d = 1; APPLY BATCH;
-- Refused for what they ask, not for their syntax.
UPDATE cw.t USING TIMESTAMP 1717200000000001 SET d = 1 WHERE k = 1 AND c = 10 IF EXISTS;
DELETE FROM cw.t WHERE k = 1 IF d = 1;
-- IF clauses Cassandra's grammar does not take.
INSERT INTO cw.t (k, c, d) VALUES (1, 1, 1) IF EXISTS;
INSERT INTO cw.t (k, c, d) VALUES (1, 1, 1) USING TTL 5 IF NOT EXISTS;
UPDATE cw.t SET d = 1 WHERE k = 1 AND c = 10 IF NOT EXISTS;
UPDATE cw.t SET d = 1 WHERE k = 1 AND c = 10 IF;
UPDATE cw.t SET d = 1 WHERE k = 1 AND c = 10 IF EXISTS AND d = 1;
UPDATE cw.t SET d = 1 WHERE k = 1 AND c = 10 IF d = 1 AND;
UPDATE cw.t SET d = 1 WHERE k = 1 AND c = 10 IF m[1] CONTAINS 1;
DELETE FROM cw.t WHERE k = 1 AND c = 1 IF d = 1 IF EXISTS;
BEGIN BATCH UPDATE cw.t SET d = 1 WHERE k = 1 AND c = 10 IF NOT EXISTS; APPLY BATCH;

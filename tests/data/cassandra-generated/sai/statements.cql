-- Two flushes of rows, overwrites and deletions of indexed values.
INSERT INTO sai.people (id, seq, name, age, city, tags) VALUES (1, 1, 'Ada', 36, 'London', {'math', 'engines'}) USING TIMESTAMP 1717200000000001;
INSERT INTO sai.people (id, seq, name, age, city, tags) VALUES (1, 2, 'Ada', 37, 'Paris', {'math'}) USING TIMESTAMP 1717200000000002;
INSERT INTO sai.people (id, seq, name, age, city) VALUES (2, 1, 'Grace', 85, 'Arlington') USING TIMESTAMP 1717200000000003;
INSERT INTO sai.people (id, seq, name, age) VALUES (3, 1, 'Alan', 41) USING TIMESTAMP 1717200000000004;
INSERT INTO sai.people (id, seq, name, city, tags) VALUES (4, 1, 'Edsger', 'Austin', {'graphs'}) USING TIMESTAMP 1717200000000005;
INSERT INTO sai.people (id, seq, name, age, city) VALUES (5, 1, 'Barbara', 36, 'London') USING TIMESTAMP 1717200000000006;
INSERT INTO sai.events (day, at, kind, score) VALUES (1, 100, 'open', 1.5) USING TIMESTAMP 1717200000000007;
INSERT INTO sai.events (day, at, kind, score) VALUES (1, 200, 'close', 2.5) USING TIMESTAMP 1717200000000008;
INSERT INTO sai.events (day, at, kind) VALUES (2, 100, 'open') USING TIMESTAMP 1717200000000009;
INSERT INTO sai.events (day, at, score) VALUES (3, 50, -4.0) USING TIMESTAMP 1717200000000010;
-- flush
UPDATE sai.people USING TIMESTAMP 1717200000000011 SET age = 38, city = 'London' WHERE id = 1 AND seq = 2;
DELETE city FROM sai.people USING TIMESTAMP 1717200000000012 WHERE id = 2 AND seq = 1;
DELETE FROM sai.people USING TIMESTAMP 1717200000000013 WHERE id = 3 AND seq = 1;
UPDATE sai.people USING TIMESTAMP 1717200000000014 SET tags = tags + {'proofs'} WHERE id = 4 AND seq = 1;
INSERT INTO sai.people (id, seq, name, age, city) VALUES (6, 1, 'Frances', 36, 'Paris') USING TIMESTAMP 1717200000000015;
DELETE FROM sai.events USING TIMESTAMP 1717200000000016 WHERE day = 2;
INSERT INTO sai.events (day, at, kind, score) VALUES (1, 300, 'open', 2.5) USING TIMESTAMP 1717200000000017;

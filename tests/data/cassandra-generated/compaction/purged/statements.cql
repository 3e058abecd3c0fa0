-- Four generations of each table, written at 2024-06-01T00:00:00Z (the apply command's clock).
INSERT INTO purged.t (k, c, v, s) VALUES (1, 1, 1, 1) USING TIMESTAMP 10
INSERT INTO purged.t (k, c, v) VALUES (1, 2, 2) USING TIMESTAMP 10
INSERT INTO purged.t (k, c, v) VALUES (2, 1, 1) USING TIMESTAMP 10
INSERT INTO purged.t (k, c, v) VALUES (2, 2, 2) USING TIMESTAMP 10
INSERT INTO purged.t (k, c, v) VALUES (3, 1, 1) USING TIMESTAMP 10
INSERT INTO purged.t (k, c, v) VALUES (4, 1, 1) USING TTL 30 AND TIMESTAMP 10
INSERT INTO purged.expired (k, c, v) VALUES (1, 1, 1) USING TTL 30 AND TIMESTAMP 10
INSERT INTO purged.expired (k, c, v) VALUES (1, 2, 2) USING TTL 30 AND TIMESTAMP 10
-- flush
DELETE FROM purged.t USING TIMESTAMP 20 WHERE k = 1
INSERT INTO purged.expired (k, c, v) VALUES (1, 1, 3) USING TTL 30 AND TIMESTAMP 11
INSERT INTO purged.expired (k, c, v) VALUES (2, 1, 1) USING TTL 30 AND TIMESTAMP 11
-- flush
DELETE FROM purged.t USING TIMESTAMP 20 WHERE k = 2 AND c >= 1
INSERT INTO purged.expired (k, c, v) VALUES (2, 2, 2) USING TTL 30 AND TIMESTAMP 12
-- flush
DELETE FROM purged.t USING TIMESTAMP 20 WHERE k = 3 AND c = 1
INSERT INTO purged.expired (k, c, v) VALUES (3, 1, 1) USING TTL 30 AND TIMESTAMP 13
-- flush

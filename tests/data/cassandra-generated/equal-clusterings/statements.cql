-- Three generations. ec.a: the newest generation's cells are the older; ec.b: an older generation holds the whole
-- row, newer; ec.c: each generation holds other columns; ec.d: the newest generation holds the newest cells; ec.e: a
-- decimal clustering column declared DESC, rows of two partitions, one of them in the newest generation by an
-- UPDATE and one by a cell's deletion alone. ec.f: the newest generation deletes another row, before it; ec.g: it
-- deletes a range before it; ec.h: that, and the middle generation deletes another row.
INSERT INTO ec.a (k, c, v) VALUES (0, [1], 30) USING TIMESTAMP 30;
INSERT INTO ec.b (k, c, v, w) VALUES (0, [1], 30, 30) USING TIMESTAMP 30;
INSERT INTO ec.c (k, c, v) VALUES (0, [1.0], 10) USING TIMESTAMP 10;
INSERT INTO ec.d (k, c, v) VALUES (0, [1.00], 10) USING TIMESTAMP 10;
INSERT INTO ec.e (k, c, v) VALUES (0, 1, 30) USING TIMESTAMP 30;
INSERT INTO ec.e (k, c, v) VALUES (0, 2.0, 30) USING TIMESTAMP 30;
INSERT INTO ec.e (k, c, v, w) VALUES (1, 5, 1, 1) USING TIMESTAMP 1;
INSERT INTO ec.f (k, c, v) VALUES (0, 0.5, 0) USING TIMESTAMP 1;
INSERT INTO ec.f (k, c, v) VALUES (0, 1, 1) USING TIMESTAMP 1;
INSERT INTO ec.g (k, c, v) VALUES (0, 0.5, 0) USING TIMESTAMP 1;
INSERT INTO ec.g (k, c, v) VALUES (0, 1, 1) USING TIMESTAMP 1;
INSERT INTO ec.h (k, c, v) VALUES (0, 1, 1) USING TIMESTAMP 1;
-- flush
INSERT INTO ec.a (k, c, v) VALUES (0, [1.0], 20) USING TIMESTAMP 20;
INSERT INTO ec.b (k, c, v, w) VALUES (0, [1.0], 20, 20) USING TIMESTAMP 20;
INSERT INTO ec.c (k, c, w) VALUES (0, [1], 30) USING TIMESTAMP 30;
INSERT INTO ec.d (k, c, w) VALUES (0, [1], 20) USING TIMESTAMP 20;
INSERT INTO ec.e (k, c, w) VALUES (0, 1.0, 20) USING TIMESTAMP 20;
INSERT INTO ec.e (k, c, w) VALUES (0, 2, 40) USING TIMESTAMP 40;
INSERT INTO ec.e (k, c, v) VALUES (1, 5.0, 2) USING TIMESTAMP 2;
INSERT INTO ec.f (k, c, v) VALUES (0, 1.0, 2) USING TIMESTAMP 2;
INSERT INTO ec.g (k, c, v) VALUES (0, 1.0, 2) USING TIMESTAMP 2;
INSERT INTO ec.h (k, c, v) VALUES (0, 1.0, 2) USING TIMESTAMP 2;
DELETE FROM ec.h USING TIMESTAMP 2 WHERE k = 0 AND c = 0.5;
-- flush
INSERT INTO ec.c (k, c, v) VALUES (0, [1.00], 20) USING TIMESTAMP 20;
INSERT INTO ec.d (k, c, v) VALUES (0, [1.0], 30) USING TIMESTAMP 30;
INSERT INTO ec.e (k, c, v) VALUES (0, 1.00, 10) USING TIMESTAMP 10;
UPDATE ec.e USING TIMESTAMP 50 SET w = 50 WHERE k = 0 AND c = 2.00;
DELETE w FROM ec.e USING TIMESTAMP 60 WHERE k = 1 AND c = 5.00;
INSERT INTO ec.f (k, c, v) VALUES (0, 1.00, 3) USING TIMESTAMP 3;
DELETE FROM ec.f USING TIMESTAMP 3 WHERE k = 0 AND c = 0.5;
INSERT INTO ec.g (k, c, v) VALUES (0, 1.00, 3) USING TIMESTAMP 3;
DELETE FROM ec.g USING TIMESTAMP 3 WHERE k = 0 AND c > 0 AND c < 0.9;
INSERT INTO ec.h (k, c, v) VALUES (0, 1.00, 3) USING TIMESTAMP 3;
DELETE FROM ec.h USING TIMESTAMP 3 WHERE k = 0 AND c > 0 AND c < 0.9;

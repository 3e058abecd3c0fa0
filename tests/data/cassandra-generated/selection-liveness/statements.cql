-- Each INSERT (pk, ck) writes the row marker at 2016 with a TTL of 2 seconds: expired at the reference time.
-- pk 1, ck 0: w older than the marker
UPDATE sl.t USING TIMESTAMP 1998 SET w = 'a' WHERE pk = 1 AND ck = 0;
UPDATE sl.g USING TIMESTAMP 1998 SET w = 'a' WHERE pk = 1 AND ck = 0;
INSERT INTO sl.t (pk, ck) VALUES (1, 0) USING TIMESTAMP 2016 AND TTL 2;
INSERT INTO sl.g (pk, ck) VALUES (1, 0) USING TIMESTAMP 2016 AND TTL 2;
-- ck 1: w newer than the marker
UPDATE sl.t USING TIMESTAMP 2020 SET w = 'b' WHERE pk = 1 AND ck = 1;
UPDATE sl.g USING TIMESTAMP 2020 SET w = 'b' WHERE pk = 1 AND ck = 1;
INSERT INTO sl.t (pk, ck) VALUES (1, 1) USING TIMESTAMP 2016 AND TTL 2;
INSERT INTO sl.g (pk, ck) VALUES (1, 1) USING TIMESTAMP 2016 AND TTL 2;
-- ck 2: w as old as the marker
UPDATE sl.t USING TIMESTAMP 2016 SET w = 'c' WHERE pk = 1 AND ck = 2;
UPDATE sl.g USING TIMESTAMP 2016 SET w = 'c' WHERE pk = 1 AND ck = 2;
INSERT INTO sl.t (pk, ck) VALUES (1, 2) USING TIMESTAMP 2016 AND TTL 2;
INSERT INTO sl.g (pk, ck) VALUES (1, 2) USING TIMESTAMP 2016 AND TTL 2;
-- ck 3: v older than the marker
UPDATE sl.t USING TIMESTAMP 1998 SET v = 3 WHERE pk = 1 AND ck = 3;
UPDATE sl.g USING TIMESTAMP 1998 SET v = 3 WHERE pk = 1 AND ck = 3;
INSERT INTO sl.t (pk, ck) VALUES (1, 3) USING TIMESTAMP 2016 AND TTL 2;
INSERT INTO sl.g (pk, ck) VALUES (1, 3) USING TIMESTAMP 2016 AND TTL 2;
-- flush
-- ck 4: a map entry older than the marker; ck 5: one older, one newer
UPDATE sl.t USING TIMESTAMP 1998 SET m['a'] = 1 WHERE pk = 1 AND ck = 4;
UPDATE sl.g USING TIMESTAMP 1998 SET m['a'] = 1 WHERE pk = 1 AND ck = 4;
INSERT INTO sl.t (pk, ck) VALUES (1, 4) USING TIMESTAMP 2016 AND TTL 2;
INSERT INTO sl.g (pk, ck) VALUES (1, 4) USING TIMESTAMP 2016 AND TTL 2;
UPDATE sl.t USING TIMESTAMP 1998 SET m['a'] = 1 WHERE pk = 1 AND ck = 5;
UPDATE sl.g USING TIMESTAMP 1998 SET m['a'] = 1 WHERE pk = 1 AND ck = 5;
UPDATE sl.t USING TIMESTAMP 2020 SET m['b'] = 2 WHERE pk = 1 AND ck = 5;
UPDATE sl.g USING TIMESTAMP 2020 SET m['b'] = 2 WHERE pk = 1 AND ck = 5;
INSERT INTO sl.t (pk, ck) VALUES (1, 5) USING TIMESTAMP 2016 AND TTL 2;
INSERT INTO sl.g (pk, ck) VALUES (1, 5) USING TIMESTAMP 2016 AND TTL 2;
-- ck 6: a field of a user type that is not frozen; ck 7: a list; ck 8: a set; ck 11: a frozen map; all older
UPDATE sl.t USING TIMESTAMP 1998 SET u.x = 6 WHERE pk = 1 AND ck = 6;
UPDATE sl.g USING TIMESTAMP 1998 SET u.x = 6 WHERE pk = 1 AND ck = 6;
INSERT INTO sl.t (pk, ck) VALUES (1, 6) USING TIMESTAMP 2016 AND TTL 2;
INSERT INTO sl.g (pk, ck) VALUES (1, 6) USING TIMESTAMP 2016 AND TTL 2;
UPDATE sl.t USING TIMESTAMP 1998 SET l = [7] WHERE pk = 1 AND ck = 7;
UPDATE sl.g USING TIMESTAMP 1998 SET l = [7] WHERE pk = 1 AND ck = 7;
INSERT INTO sl.t (pk, ck) VALUES (1, 7) USING TIMESTAMP 2016 AND TTL 2;
INSERT INTO sl.g (pk, ck) VALUES (1, 7) USING TIMESTAMP 2016 AND TTL 2;
UPDATE sl.t USING TIMESTAMP 1998 SET st = st + {'x'} WHERE pk = 1 AND ck = 8;
UPDATE sl.g USING TIMESTAMP 1998 SET st = st + {'x'} WHERE pk = 1 AND ck = 8;
INSERT INTO sl.t (pk, ck) VALUES (1, 8) USING TIMESTAMP 2016 AND TTL 2;
INSERT INTO sl.g (pk, ck) VALUES (1, 8) USING TIMESTAMP 2016 AND TTL 2;
UPDATE sl.t USING TIMESTAMP 1998 SET fm = {'f': 11} WHERE pk = 1 AND ck = 11;
UPDATE sl.g USING TIMESTAMP 1998 SET fm = {'f': 11} WHERE pk = 1 AND ck = 11;
INSERT INTO sl.t (pk, ck) VALUES (1, 11) USING TIMESTAMP 2016 AND TTL 2;
INSERT INTO sl.g (pk, ck) VALUES (1, 11) USING TIMESTAMP 2016 AND TTL 2;
-- ck 9: no marker at all; ck 10: a marker without TTL
UPDATE sl.t USING TIMESTAMP 1998 SET w = 'i' WHERE pk = 1 AND ck = 9;
UPDATE sl.g USING TIMESTAMP 1998 SET w = 'i' WHERE pk = 1 AND ck = 9;
INSERT INTO sl.t (pk, ck, w) VALUES (1, 10, 'j') USING TIMESTAMP 1998;
INSERT INTO sl.g (pk, ck, w) VALUES (1, 10, 'j') USING TIMESTAMP 1998;
-- ck 12: v expired with the marker, w older and live
INSERT INTO sl.t (pk, ck, v) VALUES (1, 12, 12) USING TIMESTAMP 2016 AND TTL 2;
INSERT INTO sl.g (pk, ck, v) VALUES (1, 12, 12) USING TIMESTAMP 2016 AND TTL 2;
UPDATE sl.t USING TIMESTAMP 1998 SET w = 'l' WHERE pk = 1 AND ck = 12;
UPDATE sl.g USING TIMESTAMP 1998 SET w = 'l' WHERE pk = 1 AND ck = 12;
-- flush
-- pk 2: a static value, and a row kept by an older w alone
UPDATE sl.t USING TIMESTAMP 1998 SET s = 2 WHERE pk = 2;
UPDATE sl.g USING TIMESTAMP 1998 SET s = 2 WHERE pk = 2;
UPDATE sl.t USING TIMESTAMP 1998 SET w = 'x' WHERE pk = 2 AND ck = 0;
UPDATE sl.g USING TIMESTAMP 1998 SET w = 'x' WHERE pk = 2 AND ck = 0;
INSERT INTO sl.t (pk, ck) VALUES (2, 0) USING TIMESTAMP 2016 AND TTL 2;
INSERT INTO sl.g (pk, ck) VALUES (2, 0) USING TIMESTAMP 2016 AND TTL 2;
-- pk 3: another static column only, and such a row
UPDATE sl.t USING TIMESTAMP 1998 SET s2 = 'z' WHERE pk = 3;
UPDATE sl.g USING TIMESTAMP 1998 SET s2 = 'z' WHERE pk = 3;
UPDATE sl.t USING TIMESTAMP 1998 SET w = 'y' WHERE pk = 3 AND ck = 0;
UPDATE sl.g USING TIMESTAMP 1998 SET w = 'y' WHERE pk = 3 AND ck = 0;
INSERT INTO sl.t (pk, ck) VALUES (3, 0) USING TIMESTAMP 2016 AND TTL 2;
INSERT INTO sl.g (pk, ck) VALUES (3, 0) USING TIMESTAMP 2016 AND TTL 2;
-- pk 4: w in this generation, the marker in the next
UPDATE sl.t USING TIMESTAMP 1998 SET w = 'd' WHERE pk = 4 AND ck = 0;
UPDATE sl.g USING TIMESTAMP 1998 SET w = 'd' WHERE pk = 4 AND ck = 0;
-- flush
INSERT INTO sl.t (pk, ck) VALUES (4, 0) USING TIMESTAMP 2016 AND TTL 2;
INSERT INTO sl.g (pk, ck) VALUES (4, 0) USING TIMESTAMP 2016 AND TTL 2;
-- pk 5: a row deletion older than w, w older than the marker
DELETE FROM sl.t USING TIMESTAMP 2000 WHERE pk = 5 AND ck = 0;
DELETE FROM sl.g USING TIMESTAMP 2000 WHERE pk = 5 AND ck = 0;
UPDATE sl.t USING TIMESTAMP 2010 SET w = 'e' WHERE pk = 5 AND ck = 0;
UPDATE sl.g USING TIMESTAMP 2010 SET w = 'e' WHERE pk = 5 AND ck = 0;
INSERT INTO sl.t (pk, ck) VALUES (5, 0) USING TIMESTAMP 2016 AND TTL 2;
INSERT INTO sl.g (pk, ck) VALUES (5, 0) USING TIMESTAMP 2016 AND TTL 2;
-- pk 6: a live row beside one kept by an older w alone
INSERT INTO sl.t (pk, ck, v, w) VALUES (6, 0, 60, 'f') USING TIMESTAMP 2016;
INSERT INTO sl.g (pk, ck, v, w) VALUES (6, 0, 60, 'f') USING TIMESTAMP 2016;
UPDATE sl.t USING TIMESTAMP 1998 SET w = 'g' WHERE pk = 6 AND ck = 1;
UPDATE sl.g USING TIMESTAMP 1998 SET w = 'g' WHERE pk = 6 AND ck = 1;
INSERT INTO sl.t (pk, ck) VALUES (6, 1) USING TIMESTAMP 2016 AND TTL 2;
INSERT INTO sl.g (pk, ck) VALUES (6, 1) USING TIMESTAMP 2016 AND TTL 2;

INSERT INTO ks.t (pk, ck, v, w) VALUES ('a', 1, 'va', 'wa') USING TIMESTAMP 1000;
UPDATE ks.t USING TIMESTAMP 1000 SET w = 'wb' WHERE pk = 'b' AND ck = 1;
INSERT INTO ks.t (pk, ck, v, w) VALUES ('e', 1, 've', 'we') USING TIMESTAMP 1000;
UPDATE ks.t USING TIMESTAMP 1000 SET v = 've2', w = 'we2' WHERE pk = 'e' AND ck = 2;
UPDATE ks.t USING TIMESTAMP 1000 SET s = {1, 2} WHERE pk = 'f' AND ck = 1;
UPDATE ks.t USING TIMESTAMP 1000 SET s = s + {4} WHERE pk = 'f' AND ck = 2;
UPDATE ks.t USING TIMESTAMP 1000 SET s = s + {6} WHERE pk = 'f' AND ck = 3;
UPDATE ks.t USING TIMESTAMP 1000 AND TTL 86400 SET v = 'vj', w = 'wj' WHERE pk = 'j' AND ck = 2;
-- flush
UPDATE ks.t USING TIMESTAMP 2000 SET w = 'wd' WHERE pk = 'd' AND ck = 1;
UPDATE ks.t USING TIMESTAMP 2000 SET w = 'wc0' WHERE pk = 'c' AND ck = 1;
-- flush
UPDATE ks.t USING TIMESTAMP 3000 SET w = 'wc' WHERE pk = 'c' AND ck = 1;
UPDATE ks.t USING TIMESTAMP 3000 SET w = 'we3' WHERE pk = 'e' AND ck = 1;
UPDATE ks.t USING TIMESTAMP 3000 SET s = s + {3} WHERE pk = 'f' AND ck = 2;
UPDATE ks.t USING TIMESTAMP 3000 SET s = {5} WHERE pk = 'f' AND ck = 3;
UPDATE ks.t USING TIMESTAMP 3000 AND TTL 86400 SET w = 'wj' WHERE pk = 'j' AND ck = 1;

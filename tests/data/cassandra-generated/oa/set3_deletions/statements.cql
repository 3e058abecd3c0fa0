-- Statements applied to set3_deletions, one SSTable generation per block.
-- Write time (TTLs count from it): 1717200000 s since the epoch.

-- events, generation 1
UPDATE set3_deletions.events USING TIMESTAMP 1717200000001000 SET st = 'static 0' WHERE pk = 'p0';
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p0', 0, 'v0.0', 0, {'x', 'y', 'c0'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001001;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p0', 1, 'v0.1', 1, {'x', 'y', 'c1'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001002;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p0', 2, 'v0.2', 2, {'x', 'y', 'c2'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001003;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p0', 3, 'v0.3', 3, {'x', 'y', 'c3'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001004;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p0', 4, 'v0.4', 4, {'x', 'y', 'c4'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001005;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p0', 5, 'v0.5', 5, {'x', 'y', 'c5'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001006;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p0', 6, 'v0.6', 6, {'x', 'y', 'c6'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001007;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p0', 7, 'v0.7', 7, {'x', 'y', 'c7'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001008;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p0', 8, 'v0.8', 8, {'x', 'y', 'c8'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001009;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p0', 9, 'v0.9', 9, {'x', 'y', 'c9'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001010;
UPDATE set3_deletions.events USING TIMESTAMP 1717200000001011 SET st = 'static 1' WHERE pk = 'p1';
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p1', 0, 'v1.0', 100, {'x', 'y', 'c0'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001012;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p1', 1, 'v1.1', 101, {'x', 'y', 'c1'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001013;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p1', 2, 'v1.2', 102, {'x', 'y', 'c2'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001014;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p1', 3, 'v1.3', 103, {'x', 'y', 'c3'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001015;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p1', 4, 'v1.4', 104, {'x', 'y', 'c4'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001016;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p1', 5, 'v1.5', 105, {'x', 'y', 'c5'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001017;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p1', 6, 'v1.6', 106, {'x', 'y', 'c6'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001018;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p1', 7, 'v1.7', 107, {'x', 'y', 'c7'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001019;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p1', 8, 'v1.8', 108, {'x', 'y', 'c8'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001020;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p1', 9, 'v1.9', 109, {'x', 'y', 'c9'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001021;
UPDATE set3_deletions.events USING TIMESTAMP 1717200000001022 SET st = 'static 2' WHERE pk = 'p2';
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p2', 0, 'v2.0', 200, {'x', 'y', 'c0'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001023;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p2', 1, 'v2.1', 201, {'x', 'y', 'c1'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001024;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p2', 2, 'v2.2', 202, {'x', 'y', 'c2'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001025;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p2', 3, 'v2.3', 203, {'x', 'y', 'c3'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001026;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p2', 4, 'v2.4', 204, {'x', 'y', 'c4'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001027;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p2', 5, 'v2.5', 205, {'x', 'y', 'c5'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001028;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p2', 6, 'v2.6', 206, {'x', 'y', 'c6'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001029;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p2', 7, 'v2.7', 207, {'x', 'y', 'c7'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001030;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p2', 8, 'v2.8', 208, {'x', 'y', 'c8'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001031;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p2', 9, 'v2.9', 209, {'x', 'y', 'c9'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001032;
UPDATE set3_deletions.events USING TIMESTAMP 1717200000001033 SET st = 'static 3' WHERE pk = 'p3';
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p3', 0, 'v3.0', 300, {'x', 'y', 'c0'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001034;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p3', 1, 'v3.1', 301, {'x', 'y', 'c1'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001035;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p3', 2, 'v3.2', 302, {'x', 'y', 'c2'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001036;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p3', 3, 'v3.3', 303, {'x', 'y', 'c3'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001037;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p3', 4, 'v3.4', 304, {'x', 'y', 'c4'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001038;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p3', 5, 'v3.5', 305, {'x', 'y', 'c5'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001039;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p3', 6, 'v3.6', 306, {'x', 'y', 'c6'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001040;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p3', 7, 'v3.7', 307, {'x', 'y', 'c7'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001041;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p3', 8, 'v3.8', 308, {'x', 'y', 'c8'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001042;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p3', 9, 'v3.9', 309, {'x', 'y', 'c9'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001043;
UPDATE set3_deletions.events USING TIMESTAMP 1717200000001044 SET st = 'static 4' WHERE pk = 'p4';
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p4', 0, 'v4.0', 400, {'x', 'y', 'c0'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001045;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p4', 1, 'v4.1', 401, {'x', 'y', 'c1'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001046;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p4', 2, 'v4.2', 402, {'x', 'y', 'c2'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001047;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p4', 3, 'v4.3', 403, {'x', 'y', 'c3'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001048;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p4', 4, 'v4.4', 404, {'x', 'y', 'c4'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001049;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p4', 5, 'v4.5', 405, {'x', 'y', 'c5'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001050;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p4', 6, 'v4.6', 406, {'x', 'y', 'c6'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001051;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p4', 7, 'v4.7', 407, {'x', 'y', 'c7'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001052;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p4', 8, 'v4.8', 408, {'x', 'y', 'c8'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001053;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p4', 9, 'v4.9', 409, {'x', 'y', 'c9'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001054;
UPDATE set3_deletions.events USING TIMESTAMP 1717200000001055 AND TTL 60 SET st = 'static 5' WHERE pk = 'p5';
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p5', 0, 'v5.0', 500, {'x', 'y', 'c0'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001056 AND TTL 60;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p5', 1, 'v5.1', 501, {'x', 'y', 'c1'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001057 AND TTL 60;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p5', 2, 'v5.2', 502, {'x', 'y', 'c2'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001058 AND TTL 60;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p5', 3, 'v5.3', 503, {'x', 'y', 'c3'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001059 AND TTL 60;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p5', 4, 'v5.4', 504, {'x', 'y', 'c4'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001060 AND TTL 60;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p5', 5, 'v5.5', 505, {'x', 'y', 'c5'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001061 AND TTL 60;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p5', 6, 'v5.6', 506, {'x', 'y', 'c6'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001062 AND TTL 60;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p5', 7, 'v5.7', 507, {'x', 'y', 'c7'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001063 AND TTL 60;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p5', 8, 'v5.8', 508, {'x', 'y', 'c8'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001064 AND TTL 60;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p5', 9, 'v5.9', 509, {'x', 'y', 'c9'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001065 AND TTL 60;
UPDATE set3_deletions.events USING TIMESTAMP 1717200000001066 AND TTL 630720000 SET st = 'static 6' WHERE pk = 'p6';
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p6', 0, 'v6.0', 600, {'x', 'y', 'c0'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001067 AND TTL 630720000;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p6', 1, 'v6.1', 601, {'x', 'y', 'c1'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001068 AND TTL 630720000;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p6', 2, 'v6.2', 602, {'x', 'y', 'c2'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001069 AND TTL 630720000;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p6', 3, 'v6.3', 603, {'x', 'y', 'c3'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001070 AND TTL 630720000;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p6', 4, 'v6.4', 604, {'x', 'y', 'c4'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001071 AND TTL 630720000;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p6', 5, 'v6.5', 605, {'x', 'y', 'c5'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001072 AND TTL 630720000;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p6', 6, 'v6.6', 606, {'x', 'y', 'c6'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001073 AND TTL 630720000;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p6', 7, 'v6.7', 607, {'x', 'y', 'c7'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001074 AND TTL 630720000;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p6', 8, 'v6.8', 608, {'x', 'y', 'c8'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001075 AND TTL 630720000;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p6', 9, 'v6.9', 609, {'x', 'y', 'c9'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001076 AND TTL 630720000;
UPDATE set3_deletions.events USING TIMESTAMP 1717200000001077 SET st = 'static 7' WHERE pk = 'p7';
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p7', 0, 'v7.0', 700, {'x', 'y', 'c0'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001078;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p7', 1, 'v7.1', 701, {'x', 'y', 'c1'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001079;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p7', 2, 'v7.2', 702, {'x', 'y', 'c2'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001080;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p7', 3, 'v7.3', 703, {'x', 'y', 'c3'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001081;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p7', 4, 'v7.4', 704, {'x', 'y', 'c4'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001082;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p7', 5, 'v7.5', 705, {'x', 'y', 'c5'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001083;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p7', 6, 'v7.6', 706, {'x', 'y', 'c6'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001084;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p7', 7, 'v7.7', 707, {'x', 'y', 'c7'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001085;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p7', 8, 'v7.8', 708, {'x', 'y', 'c8'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001086;
INSERT INTO set3_deletions.events (pk, ck, v, n, s, m) VALUES ('p7', 9, 'v7.9', 709, {'x', 'y', 'c9'}, {'a': 1, 'b': 2}) USING TIMESTAMP 1717200000001087;
UPDATE set3_deletions.events USING TIMESTAMP 1717200000001088 AND TTL 60 SET v = 'short-lived cell' WHERE pk = 'p7' AND ck IN (0, 1);
UPDATE set3_deletions.events USING TIMESTAMP 1717200000001089 AND TTL 31536000 SET n = -1 WHERE pk = 'p7' AND ck = 2;

-- events, generation 2
UPDATE set3_deletions.events USING TIMESTAMP 1717200000002000 SET v = 'overwritten' WHERE pk = 'p0' AND ck IN (1, 2);
DELETE n FROM set3_deletions.events USING TIMESTAMP 1717200000002001 WHERE pk = 'p0' AND ck = 3;
DELETE FROM set3_deletions.events USING TIMESTAMP 1717200000002002 WHERE pk = 'p0' AND ck = 4;
DELETE m['a'] FROM set3_deletions.events USING TIMESTAMP 1717200000002003 WHERE pk = 'p0' AND ck = 5;
UPDATE set3_deletions.events USING TIMESTAMP 1717200000002004 SET s = s - {'x'} WHERE pk = 'p0' AND ck = 6;
DELETE s FROM set3_deletions.events USING TIMESTAMP 1717200000002005 WHERE pk = 'p0' AND ck = 7;
UPDATE set3_deletions.events USING TIMESTAMP 1717200000002006 SET m = {'replaced': 1} WHERE pk = 'p0' AND ck = 8;
DELETE FROM set3_deletions.events USING TIMESTAMP 1717200000000999 WHERE pk = 'p0' AND ck = 9;
DELETE FROM set3_deletions.events USING TIMESTAMP 1717200000002007 WHERE pk = 'p1' AND ck >= 2 AND ck < 5;
DELETE FROM set3_deletions.events USING TIMESTAMP 1717200000002008 WHERE pk = 'p1' AND ck > 7;
DELETE st FROM set3_deletions.events USING TIMESTAMP 1717200000002009 WHERE pk = 'p1';
DELETE FROM set3_deletions.events USING TIMESTAMP 1717200000002010 WHERE pk = 'p2' AND ck <= 1;
DELETE FROM set3_deletions.events USING TIMESTAMP 1717200000002011 WHERE pk = 'p3';
DELETE FROM set3_deletions.events USING TIMESTAMP 1717200000002012 WHERE pk = 'p4';
INSERT INTO set3_deletions.events (pk, ck, v) VALUES ('p4', 100, 'after partition delete') USING TIMESTAMP 1717200000002013;
UPDATE set3_deletions.events USING TIMESTAMP 1717200000002014 AND TTL 60 SET v = 'expires' WHERE pk = 'p6' AND ck = 0;
INSERT INTO set3_deletions.events (pk, ck, v) VALUES ('p8', 0, 'new partition') USING TIMESTAMP 1717200000002015;

-- events, generation 3
INSERT INTO set3_deletions.events (pk, ck, v) VALUES ('p3', 1, 'back after partition delete') USING TIMESTAMP 1717200000003000;
DELETE FROM set3_deletions.events USING TIMESTAMP 1717200000003001 WHERE pk = 'p1' AND ck >= 3 AND ck < 9;
INSERT INTO set3_deletions.events (pk, ck, v) VALUES ('p1', 3, 'newer than the range delete') USING TIMESTAMP 1717200000003002;
DELETE FROM set3_deletions.events USING TIMESTAMP 1717200000001500 WHERE pk = 'p2';
UPDATE set3_deletions.events USING TIMESTAMP 1717200000003003 SET m['a'] = 100, s = s + {'added'} WHERE pk = 'p0' AND ck = 5;
DELETE FROM set3_deletions.events USING TIMESTAMP 1717200000003004 WHERE pk = 'p8';
UPDATE set3_deletions.events USING TIMESTAMP 1717200000003005 AND TTL 630720000 SET v = 'long ttl' WHERE pk = 'p0' AND ck = 0;

-- ranges, generation 1
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 0, 'a', 0) USING TIMESTAMP 1717200000001000;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 0, 'b', 0) USING TIMESTAMP 1717200000001001;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 0, 'c', 0) USING TIMESTAMP 1717200000001002;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 0, 'd', 0) USING TIMESTAMP 1717200000001003;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 1, 'a', 1) USING TIMESTAMP 1717200000001004;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 1, 'b', 1) USING TIMESTAMP 1717200000001005;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 1, 'c', 1) USING TIMESTAMP 1717200000001006;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 1, 'd', 1) USING TIMESTAMP 1717200000001007;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 2, 'a', 2) USING TIMESTAMP 1717200000001008;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 2, 'b', 2) USING TIMESTAMP 1717200000001009;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 2, 'c', 2) USING TIMESTAMP 1717200000001010;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 2, 'd', 2) USING TIMESTAMP 1717200000001011;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 3, 'a', 3) USING TIMESTAMP 1717200000001012;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 3, 'b', 3) USING TIMESTAMP 1717200000001013;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 3, 'c', 3) USING TIMESTAMP 1717200000001014;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 3, 'd', 3) USING TIMESTAMP 1717200000001015;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 4, 'a', 4) USING TIMESTAMP 1717200000001016;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 4, 'b', 4) USING TIMESTAMP 1717200000001017;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 4, 'c', 4) USING TIMESTAMP 1717200000001018;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 4, 'd', 4) USING TIMESTAMP 1717200000001019;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 5, 'a', 5) USING TIMESTAMP 1717200000001020;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 5, 'b', 5) USING TIMESTAMP 1717200000001021;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 5, 'c', 5) USING TIMESTAMP 1717200000001022;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 5, 'd', 5) USING TIMESTAMP 1717200000001023;

-- ranges, generation 2
DELETE FROM set3_deletions.ranges USING TIMESTAMP 1717200000002000 WHERE pk = 1 AND c1 = 1;
DELETE FROM set3_deletions.ranges USING TIMESTAMP 1717200000002001 WHERE pk = 1 AND c1 = 2 AND c2 > 'b';
DELETE FROM set3_deletions.ranges USING TIMESTAMP 1717200000002002 WHERE pk = 1 AND (c1, c2) >= (3, 'c') AND (c1, c2) < (4, 'b');
DELETE FROM set3_deletions.ranges USING TIMESTAMP 1717200000002003 WHERE pk = 1 AND c1 >= 4 AND c1 <= 4;
DELETE FROM set3_deletions.ranges USING TIMESTAMP 1717200000002004 WHERE pk = 1 AND c1 = 5 AND c2 < 'c';
DELETE FROM set3_deletions.ranges USING TIMESTAMP 1717200000002005 WHERE pk = 1 AND c1 = 5 AND c2 >= 'c';
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 1, 'b', 11) USING TIMESTAMP 1717200000002006;

-- ranges, generation 3
DELETE FROM set3_deletions.ranges USING TIMESTAMP 1717200000003000 WHERE pk = 1 AND c1 > 0 AND c1 < 2;
INSERT INTO set3_deletions.ranges (pk, c1, c2, v) VALUES (1, 2, 'z', 22) USING TIMESTAMP 1717200000003001;

-- ttl_cells, generation 1
INSERT INTO set3_deletions.ttl_cells (pk, a, b) VALUES (0, 'ttl 1', 0) USING TIMESTAMP 1717200000001000 AND TTL 1;
INSERT INTO set3_deletions.ttl_cells (pk, a, b) VALUES (1, 'ttl 60', 1) USING TIMESTAMP 1717200000001001 AND TTL 60;
INSERT INTO set3_deletions.ttl_cells (pk, a, b) VALUES (2, 'ttl 86400', 2) USING TIMESTAMP 1717200000001002 AND TTL 86400;
INSERT INTO set3_deletions.ttl_cells (pk, a, b) VALUES (3, 'ttl 31536000', 3) USING TIMESTAMP 1717200000001003 AND TTL 31536000;
INSERT INTO set3_deletions.ttl_cells (pk, a, b) VALUES (4, 'ttl 630720000', 4) USING TIMESTAMP 1717200000001004 AND TTL 630720000;
INSERT INTO set3_deletions.ttl_cells (pk, a, b) VALUES (10, 'no ttl', 10) USING TIMESTAMP 1717200000001005;
INSERT INTO set3_deletions.ttl_cells (pk, a, b) VALUES (11, 'to be deleted', 11) USING TIMESTAMP 1717200000001006;

-- ttl_cells, generation 2
UPDATE set3_deletions.ttl_cells USING TIMESTAMP 1717200000002000 AND TTL 60 SET a = 'expiring update' WHERE pk = 10;
UPDATE set3_deletions.ttl_cells USING TIMESTAMP 1717200000002001 AND TTL 31536000 SET b = 3 WHERE pk = 3;
DELETE FROM set3_deletions.ttl_cells USING TIMESTAMP 1717200000002002 WHERE pk = 11;
DELETE b FROM set3_deletions.ttl_cells USING TIMESTAMP 1717200000002003 WHERE pk = 4;

-- ttl_default, generation 1
INSERT INTO set3_deletions.ttl_default (pk, v) VALUES (1, 'default ttl, expired') USING TIMESTAMP 1717200000001000;
INSERT INTO set3_deletions.ttl_default (pk, v) VALUES (2, 'ttl 0 overrides the default') USING TIMESTAMP 1717200000001001 AND TTL 0;
INSERT INTO set3_deletions.ttl_default (pk, v) VALUES (3, 'explicit year ttl') USING TIMESTAMP 1717200000001002 AND TTL 31536000;

-- it.p, k 1: an embedded IPv4 part with leading zeros (1.2.3.4) and a numeric scope (fe80::1) in every place a
-- value stands: a clustering column, a regular column, a set, a frozen set, a list, a map's keys, a frozen map's
-- keys, a tuple; then the same rows written, updated and deleted by the other forms of their addresses.
INSERT INTO it.p (k, c, d, a, s, fs, l, m, fm, tp) VALUES (1, '::ffff:01.02.03.04', 0, '::ffff:1.2.3.04', {'::ffff:001.002.003.004', '1.2.3.4', 'fe80::1%1'}, {'::ffff:1.2.3.04', 'fe80::1%99', 'fe80::1'}, ['::ffff:0001.2.3.4', 'fe80::1%2147483647'], {'::ffff:1.2.3.04': 1, 'fe80::1%1': 2}, {'fe80::1%99': 3, '::ffff:01.02.03.04': 4}, ('fe80::1%1', 5)) USING TIMESTAMP 1717200000000001;
INSERT INTO it.p (k, c, d, a) VALUES (1, 'fe80::1%1', 0, 'fe80::1%0') USING TIMESTAMP 1717200000000002;
INSERT INTO it.p (k, c, d, a) VALUES (1, '[fe80::1%99]', 1, '[::ffff:1.2.3.04]') USING TIMESTAMP 1717200000000003;
INSERT INTO it.p (k, c, d, a) VALUES (1, '0000fe80::00001', 2, '::000001') USING TIMESTAMP 1717200000000004;
INSERT INTO it.p (k, c, d, a) VALUES (1, '1.2.3.4', 3, '1.2.3.4') USING TIMESTAMP 1717200000000004;
UPDATE it.p USING TIMESTAMP 1717200000000005 SET a = '2001:db8::1%5', s = {'::ffff:1.2.3.004', 'fe80::1%3'} WHERE k = 1 AND c = '1.2.3.4' AND d = 0;
UPDATE it.p USING TIMESTAMP 1717200000000006 SET m = {'fe80::1%01': 6, '1.2.3.4': 7}, l = ['1:2:3:4:5:6:1.02.3.4'] WHERE k = 1 AND c = '::ffff:1.2.3.4' AND d = 0;
DELETE a FROM it.p USING TIMESTAMP 1717200000000007 WHERE k = 1 AND c = 'fe80::1%00000000001' AND d = 0;
DELETE FROM it.p USING TIMESTAMP 1717200000000008 WHERE k = 1 AND c = '::ffff:01.02.03.04' AND d = 3;
-- k 2: INSERT JSON, a map's keys in the short IPv4 forms ("1" is 0.0.0.1, "127.1" 127.0.0.1, "16777217" 1.0.0.1),
-- and the forms above in every place.
INSERT INTO it.p JSON '{"k": 2, "c": "::ffff:01.02.03.04", "d": 0, "a": "fe80::1%3", "s": ["::ffff:1.2.3.04", "fe80::1%1"], "fs": ["::ffff:001.002.003.004"], "l": ["fe80::1%99"], "m": {"1": 1, "127.1": 2, "16777217": 3, "::ffff:01.02.03.04": 4, "fe80::1%5": 5}, "fm": {"1": 1, "10.1.258": 2, "fe80::1%5": 3}, "tp": ["::ffff:1.2.3.04", 1]}' USING TIMESTAMP 1717200000000009;
INSERT INTO it.p JSON '{"k": 2, "c": "fe80::1%42", "d": 1, "m": {"0": 0, " 1": 1}}' USING TIMESTAMP 1717200000000010;
-- it.pk: partition keys of the same forms; the second write of each address overwrites the first.
INSERT INTO it.pk (k, c, v) VALUES ('::ffff:01.02.03.04', 0, 1) USING TIMESTAMP 1717200000000011;
INSERT INTO it.pk (k, c, v) VALUES ('1.2.3.4', 0, 2) USING TIMESTAMP 1717200000000012;
INSERT INTO it.pk (k, c, v) VALUES ('fe80::1%1', 0, 3) USING TIMESTAMP 1717200000000013;
INSERT INTO it.pk (k, c, v) VALUES ('fe80::1%2', 1, 4) USING TIMESTAMP 1717200000000014;
INSERT INTO it.pk JSON '{"k": "::ffff:1.2.3.04", "c": 1, "v": 5}' USING TIMESTAMP 1717200000000015;
-- Refused: a scope with nothing after it, an IPv4-mapped address with a scope, an embedded IPv4 part of fewer than
-- four parts or a part past 255, a scope past an int (read as an interface's name, which no host has), and the same
-- in INSERT JSON.
INSERT INTO it.p (k, c, d) VALUES (3, 'fe80::1%', 0) USING TIMESTAMP 1717200000000016;
INSERT INTO it.p (k, c, d) VALUES (3, '::ffff:1.2.3.4%1', 0) USING TIMESTAMP 1717200000000017;
INSERT INTO it.p (k, c, d, a) VALUES (3, '1.2.3.4', 0, '::ffff:1.2.3') USING TIMESTAMP 1717200000000018;
INSERT INTO it.p (k, c, d, s) VALUES (3, '1.2.3.4', 0, {'::ffff:1.2.3.256'}) USING TIMESTAMP 1717200000000019;
INSERT INTO it.p (k, c, d, a) VALUES (3, '1.2.3.4', 0, 'fe80::1%2147483648') USING TIMESTAMP 1717200000000020;
INSERT INTO it.p JSON '{"k": 3, "c": "1.2.3.4", "d": 0, "m": {"fe80::1%": 1}}' USING TIMESTAMP 1717200000000021;
INSERT INTO it.p JSON '{"k": 3, "c": "1.2.3.4", "d": 0, "m": {"1.2.3.4%1": 1}}' USING TIMESTAMP 1717200000000022;

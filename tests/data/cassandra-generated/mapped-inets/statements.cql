-- mi.t: an IPv4-mapped key, its set of the mapped and the plain form, flushed; then the plain form of the key,
-- which overwrites the same row. mi.first holds the first write alone (the row as the flush left it).
INSERT INTO mi.t (k, c, v, s) VALUES ('::ffff:1.2.3.4', 0, 31, {'::ffff:1.2.3.4', '1.2.3.4'}) USING TIMESTAMP 1;
INSERT INTO mi.first (k, c, v, s) VALUES ('::ffff:1.2.3.4', 0, 31, {'::ffff:1.2.3.4', '1.2.3.4'}) USING TIMESTAMP 1;
-- flush
INSERT INTO mi.t (k, c, v) VALUES ('1.2.3.4', 0, 36) USING TIMESTAMP 2;
-- mi.p, k 1: one clustering address written in five forms (one row), and a mapped address in every place a value
-- stands: a regular column, a set's elements, a frozen set, a list, a map's keys and values, a frozen map's keys, a
-- tuple's and a user type's fields, an UPDATE's key.
INSERT INTO mi.p (k, c, a) VALUES (1, '::ffff:1.2.3.4', '::ffff:5.6.7.8') USING TIMESTAMP 1717200000000001;
INSERT INTO mi.p (k, c, ss) VALUES (1, '1.2.3.4', {'::ffff:5.6.7.8', '5.6.7.8', '9.9.9.9'}) USING TIMESTAMP 1717200000000002;
INSERT INTO mi.p (k, c, fs, l) VALUES (1, '::FFFF:0102:0304', {'::ffff:5.6.7.8', '5.6.7.8', '::FFFF:0506:0708'}, ['::ffff:5.6.7.8', '5.6.7.8', '::5.6.7.8']) USING TIMESTAMP 1717200000000003;
INSERT INTO mi.p (k, c, m, fm) VALUES (1, '0:0:0:0:0:ffff:102:304', {'::ffff:5.6.7.8': '::ffff:9.9.9.9', '6.6.6.6': '0000:0000:0000:0000:0000:FFFF:0808:0808'}, {'::ffff:5.6.7.8': 1, '6.6.6.6': 2}) USING TIMESTAMP 1717200000000004;
INSERT INTO mi.p (k, c, tp, u, fu) VALUES (1, '[::ffff:1.2.3.4]', ('::ffff:5.6.7.8', 1), {addr: '::ffff:5.6.7.8', port: 2}, {addr: '::FFFF:5.6.7.8', port: 3}) USING TIMESTAMP 1717200000000005;
UPDATE mi.p USING TIMESTAMP 1717200000000007 SET a = '::ffff:7.7.7.7' WHERE k = 1 AND c = '::ffff:1.2.3.4';
-- k 2: an IPv4-compatible (::1.2.3.4) and a translated (::ffff:0:1.2.3.4) address stay IPv6 addresses, rows
-- and values of their own.
INSERT INTO mi.p (k, c, a) VALUES (2, '::1.2.3.4', '::1.2.3.4') USING TIMESTAMP 1717200000000008;
INSERT INTO mi.p (k, c, a) VALUES (2, '::ffff:0:1.2.3.4', '::ffff:0:1.2.3.4') USING TIMESTAMP 1717200000000009;
INSERT INTO mi.p (k, c, a) VALUES (2, '1.2.3.4', '::1') USING TIMESTAMP 1717200000000010;
-- k 3: the short IPv4 forms Java reads (the last part fills the bytes the others leave).
INSERT INTO mi.p (k, c, a) VALUES (3, '127.1', '16777217') USING TIMESTAMP 1717200000000011;
INSERT INTO mi.p (k, c, a) VALUES (3, '10.1.258', '1.2.3') USING TIMESTAMP 1717200000000012;
INSERT INTO mi.p (k, c, a) VALUES (3, '::ffff:127.0.0.1', '01.02.03.04') USING TIMESTAMP 1717200000000013;
-- k 4: a row and a cell deleted by the mapped form of the address they were written with.
INSERT INTO mi.p (k, c, a) VALUES (4, '1.2.3.4', '1.1.1.1') USING TIMESTAMP 1717200000000014;
INSERT INTO mi.p (k, c, a, tp) VALUES (4, '5.6.7.8', '2.2.2.2', ('1.2.3.4', 4)) USING TIMESTAMP 1717200000000015;
DELETE FROM mi.p USING TIMESTAMP 1717200000000016 WHERE k = 4 AND c = '::ffff:1.2.3.4';
DELETE a FROM mi.p USING TIMESTAMP 1717200000000017 WHERE k = 4 AND c = '::ffff:5.6.7.8';
-- k 5: INSERT JSON, the mapped form in every place, then the plain form of its clustering address.
INSERT INTO mi.p JSON '{"k": 5, "c": "::ffff:1.2.3.4", "a": "::ffff:5.6.7.8", "ss": ["::ffff:5.6.7.8", "5.6.7.8"], "fs": ["::FFFF:0506:0708", "5.6.7.8", "::5.6.7.8"], "l": ["::ffff:5.6.7.8"], "m": {"::ffff:5.6.7.8": "::ffff:9.9.9.9"}, "fm": {"::ffff:5.6.7.8": 1, "6.6.6.6": 2}, "tp": ["::ffff:5.6.7.8", 1], "u": {"addr": "::ffff:5.6.7.8", "port": 2}, "fu": {"addr": "::ffff:5.6.7.8", "port": 3}}' USING TIMESTAMP 1717200000000018;
UPDATE mi.p USING TIMESTAMP 1717200000000019 SET a = '9.9.9.9' WHERE k = 5 AND c = '1.2.3.4';

-- The rows of schema.cql's tables, written by INSERT JSON. Cassandra takes the blob strings of the first
-- statements of each table ("0x" and an even count of hex digits, of either case) and refuses the others:
-- without the prefix, with "0X", empty, an odd count of digits, a character no hex digit, inside a collection,
-- a map key, a tuple or a user type too.
INSERT INTO jsonblob.t JSON '{"k": 1, "bl": "0xff"}' USING TIMESTAMP 1717200000000001;
INSERT INTO jsonblob.t JSON '{"k": 2, "bl": "0x"}' USING TIMESTAMP 1717200000000002;
INSERT INTO jsonblob.t JSON '{"k": 3, "bl": "0x00FFaB"}' USING TIMESTAMP 1717200000000003;
INSERT INTO jsonblob.t JSON '{"k": 4, "l": ["0x01", "0x"], "s": ["0x02", "0x01"], "m": {"0x01": "0x0a", "0x": "0x"}, "fm": {"0x0b": 1}, "tp": ["0x0c", 1], "u": {"b": "0x0d", "bs": ["0x0e", "0x"]}, "un": {"b": "0x0f"}}' USING TIMESTAMP 1717200000000004;
INSERT INTO jsonblob.t JSON '{"k": 10, "bl": "00ff"}' USING TIMESTAMP 1717200000000005;
INSERT INTO jsonblob.t JSON '{"k": 11, "bl": "ff"}' USING TIMESTAMP 1717200000000006;
INSERT INTO jsonblob.t JSON '{"k": 12, "bl": "0Xff"}' USING TIMESTAMP 1717200000000007;
INSERT INTO jsonblob.t JSON '{"k": 13, "bl": "0X"}' USING TIMESTAMP 1717200000000008;
INSERT INTO jsonblob.t JSON '{"k": 14, "bl": ""}' USING TIMESTAMP 1717200000000009;
INSERT INTO jsonblob.t JSON '{"k": 15, "bl": "0x0"}' USING TIMESTAMP 1717200000000010;
INSERT INTO jsonblob.t JSON '{"k": 16, "bl": "0xfff"}' USING TIMESTAMP 1717200000000011;
INSERT INTO jsonblob.t JSON '{"k": 17, "bl": "0xzz"}' USING TIMESTAMP 1717200000000012;
INSERT INTO jsonblob.t JSON '{"k": 18, "bl": " 0xff"}' USING TIMESTAMP 1717200000000013;
INSERT INTO jsonblob.t JSON '{"k": 19, "bl": "0x 0f"}' USING TIMESTAMP 1717200000000014;
INSERT INTO jsonblob.t JSON '{"k": 20, "bl": "0x0x01"}' USING TIMESTAMP 1717200000000015;
INSERT INTO jsonblob.t JSON '{"k": 21, "bl": "0xé"}' USING TIMESTAMP 1717200000000016;
INSERT INTO jsonblob.t JSON '{"k": 22, "l": ["0x01", "ff"]}' USING TIMESTAMP 1717200000000017;
INSERT INTO jsonblob.t JSON '{"k": 23, "s": ["ff"]}' USING TIMESTAMP 1717200000000018;
INSERT INTO jsonblob.t JSON '{"k": 24, "m": {"ff": "0x01"}}' USING TIMESTAMP 1717200000000019;
INSERT INTO jsonblob.t JSON '{"k": 25, "m": {"0x01": "ff"}}' USING TIMESTAMP 1717200000000020;
INSERT INTO jsonblob.t JSON '{"k": 26, "m": {"\"0x01\"": "0x02"}}' USING TIMESTAMP 1717200000000021;
INSERT INTO jsonblob.t JSON '{"k": 27, "fm": {"0Xab": 1}}' USING TIMESTAMP 1717200000000022;
INSERT INTO jsonblob.t JSON '{"k": 28, "tp": ["ff", 1]}' USING TIMESTAMP 1717200000000023;
INSERT INTO jsonblob.t JSON '{"k": 29, "u": {"b": "ff"}}' USING TIMESTAMP 1717200000000024;
INSERT INTO jsonblob.t JSON '{"k": 30, "u": {"bs": ["0x01", "0X02"]}}' USING TIMESTAMP 1717200000000025;
INSERT INTO jsonblob.t JSON '{"k": 31, "un": {"b": ""}}' USING TIMESTAMP 1717200000000026;
INSERT INTO jsonblob.kb JSON '{"k": "0x01", "c": "0x", "v": 1}' USING TIMESTAMP 1717200000000027;
INSERT INTO jsonblob.kb JSON '{"k": "0x02", "c": "0xAB", "v": 2}' USING TIMESTAMP 1717200000000028;
INSERT INTO jsonblob.kb JSON '{"k": "01", "c": "0x", "v": 3}' USING TIMESTAMP 1717200000000029;
INSERT INTO jsonblob.kb JSON '{"k": "0x01", "c": "0X", "v": 4}' USING TIMESTAMP 1717200000000030;
INSERT INTO jsonblob.kb JSON '{"k": "0x01", "c": "0x1", "v": 5}' USING TIMESTAMP 1717200000000031;

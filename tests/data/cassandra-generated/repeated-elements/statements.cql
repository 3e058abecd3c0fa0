-- The rows of schema.cql's tables; v names each row. Literals name an element, or a key with its one value,
-- more than once: Cassandra keeps each once, in INSERT, UPDATE ... SET, DELETE and INSERT JSON, frozen or not. (A
-- key named twice with two values keeps one of them, which Cassandra leaves undefined: not here; but a JSON object
-- whose key text repeats keeps its last value, as Cassandra's JSON reader does.)
INSERT INTO rep.t (p, s, v, f, m) VALUES (1, {1, 2, 3}, 123, {1, 2, 3}, {1: 'a', 2: 'b', 3: 'c'}) USING TIMESTAMP 1717200000000001;
INSERT INTO rep.t (p, s, v, f, m) VALUES (1, {1, 2}, 12, {1, 2}, {1: 'a', 2: 'b'}) USING TIMESTAMP 1717200000000002;
INSERT INTO rep.t (p, s, v, f, m) VALUES (1, {1, 2, 4}, 124, {1, 2, 4}, {1: 'a', 2: 'b', 4: 'd'}) USING TIMESTAMP 1717200000000003;
INSERT INTO rep.t (p, s, v, f, m) VALUES (2, {2, 1, 2, 1}, 21, {2, 2, 1}, {2: 'b', 1: 'a', 2: 'b'}) USING TIMESTAMP 1717200000000004;
UPDATE rep.t USING TIMESTAMP 1717200000000005 SET f = {3, 3}, m = {3: 'c', 3: 'c'} WHERE p = 2 AND s = {1, 1, 2};
INSERT INTO rep.t (p, s, v) VALUES (3, {5}, 5) USING TIMESTAMP 1717200000000015;
INSERT INTO rep.t (p, s, v) VALUES (3, {5, 6}, 56) USING TIMESTAMP 1717200000000016;
DELETE FROM rep.t USING TIMESTAMP 1717200000000017 WHERE p = 3 AND s = {5, 5, 5};
INSERT INTO rep.fk (pk, v) VALUES ({'a': 1, 'b': 2}, 1) USING TIMESTAMP 1717200000000006;
INSERT INTO rep.fk (pk, v) VALUES ({'a': 1, 'a': 1}, 2) USING TIMESTAMP 1717200000000007;
INSERT INTO rep.fk (pk, v) VALUES ({'b': 2, 'c': 3, 'b': 2}, 3) USING TIMESTAMP 1717200000000008;
INSERT INTO rep.w (p, ss, fs, mm, fm, ns, nk, v) VALUES (1, {3, 1, 3}, {3, 1, 3}, {5: 'b', 6: 'c', 5: 'b'}, {5: 'b', 6: 'c', 5: 'b'}, {{1, 1}, {1}, {2, 1, 2}}, {{1, 1}: 1, {1}: 1, {2, 2}: 2}, 1) USING TIMESTAMP 1717200000000009;
UPDATE rep.w USING TIMESTAMP 1717200000000010 SET ss = {2, 2}, fs = {2, 2}, mm = {7: 'x', 7: 'x'}, fm = {7: 'x', 7: 'x'}, v = 2 WHERE p = 2;
UPDATE rep.w USING TIMESTAMP 1717200000000011 SET ns = {{3, 3}, {3}}, nk = {{4, 4}: 4, {4}: 4} WHERE p = 2;
INSERT INTO rep.w JSON '{"p": 3, "ss": [3, 1, 3], "fs": [3, 1, 3], "mm": {"5": "b", "5": "a"}, "fm": {"5": "a", "5": "b"}, "nk": {"[2, 2]": 2}}' USING TIMESTAMP 1717200000000018;
INSERT INTO rep.z (p, s, ds, dm, fdm, tk, v) VALUES (1, {0.0, -0, -0.0}, {0.0, -0, -0.0}, {-0.0: -0.0, 0.0: 1.5, -0: -0.0}, {-0.0: -0.0, 0.0: 1.5, -0: -0.0}, {(0.0, 1): 1, (-0.0, 1): 2}, 1) USING TIMESTAMP 1717200000000012;
INSERT INTO rep.z (p, s, v) VALUES (1, {0.0, 0}, 2) USING TIMESTAMP 1717200000000013;
INSERT INTO rep.z (p, s, v) VALUES (1, {-0.0, -0}, 3) USING TIMESTAMP 1717200000000014;

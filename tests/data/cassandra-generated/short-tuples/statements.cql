-- k 1: a short tuple in every place a value stands: a tuple column (the issue's (1.5, 2.5) for a tuple of three),
-- a list's elements, a frozen list's, a set's, a map's keys and values, a tuple inside a tuple, a user type's field,
-- and (7) and SET rd = (3, 4) for a tuple of three.
INSERT INTO st.t (k, c, v, t) VALUES (1, (1, 2, 3), 13, (1.5, 2.5)) USING TIMESTAMP 1717200000000001;
INSERT INTO st.t (k, c, v, l, fl) VALUES (1, (1, 2, 4), 14, [(1), (2, 3)], [(1), (2, 3)]) USING TIMESTAMP 1717200000000002;
INSERT INTO st.t (k, c, v, fl) VALUES (1, (1, 2, 5), 15, [(1, null), (2, 3)]) USING TIMESTAMP 1717200000000003;
INSERT INTO st.t (k, c, v, s, m) VALUES (1, (1, 2, 6), 16, {(1), (2, 3), (4, null)}, {(1): (2), (3, 4): (5)}) USING TIMESTAMP 1717200000000004;
INSERT INTO st.t (k, c, v, rd, nt, u) VALUES (1, (1, 2, 7), 17, (7), (1, (2)), {tp: (3), n: 4}) USING TIMESTAMP 1717200000000005;
UPDATE st.t USING TIMESTAMP 1717200000000006 SET rd = (3, 4) WHERE k = 1 AND c = (1, 2, 7);
UPDATE st.t USING TIMESTAMP 1717200000000007 SET t = (0.5), v = 18 WHERE k = 1 AND c = (1, 2, 8);
-- k 2: short clustering values, which order before every longer one that is not null after them.
INSERT INTO st.t (k, c, v) VALUES (2, (1), 21) USING TIMESTAMP 1717200000000008;
INSERT INTO st.t (k, c, v) VALUES (2, (1, 2), 22) USING TIMESTAMP 1717200000000009;
INSERT INTO st.t (k, c, v) VALUES (2, (0, 9, 9), 23) USING TIMESTAMP 1717200000000010;
INSERT INTO st.t (k, c, v) VALUES (2, (1, 1, 1), 24) USING TIMESTAMP 1717200000000011;
INSERT INTO st.t (k, c, v) VALUES (2, (2), 25) USING TIMESTAMP 1717200000000012;
DELETE FROM st.t USING TIMESTAMP 1717200000000013 WHERE k = 2 AND c = (2, null);
-- Refused: a tuple of more elements than its type; INSERT JSON takes no tuple of fewer or more elements.
INSERT INTO st.t (k, c, rd) VALUES (3, (1, 2, 3), (1, 2, 3, 4)) USING TIMESTAMP 1717200000000014;
INSERT INTO st.t JSON '{"k": 3, "c": [1, 2], "v": 1}' USING TIMESTAMP 1717200000000015;
INSERT INTO st.t JSON '{"k": 3, "c": [1, 2, 3], "t": [1.5, 2.5]}' USING TIMESTAMP 1717200000000016;
INSERT INTO st.t JSON '{"k": 3, "c": [1, 2, 3], "t": [1.5, 1e2, "1.2.3.4", 4]}' USING TIMESTAMP 1717200000000017;
INSERT INTO st.t JSON '{"k": 3, "c": [1, 2, 3], "l": [[1]]}' USING TIMESTAMP 1717200000000018;

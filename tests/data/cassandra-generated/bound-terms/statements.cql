-- The rows of schema.cql's tables: user-type values written with fields left out, and keys a date, a timestamp
-- and integers restrict.
INSERT INTO bound_terms.k (p, c, v, f) VALUES (1, {a: 0}, 1, {a: 0}) USING TIMESTAMP 1717200000000001;
INSERT INTO bound_terms.k (p, c, v, f) VALUES (1, {a: 0, b: 'x'}, 2, {a: 0, b: 'x'}) USING TIMESTAMP 1717200000000002;
INSERT INTO bound_terms.k (p, c, v, f) VALUES (1, {a: 1}, 3, {a: 1}) USING TIMESTAMP 1717200000000003;
INSERT INTO bound_terms.n (p, c, v) VALUES (1, {n: {a: 0}, m: 1}, 1) USING TIMESTAMP 1717200000000011;
INSERT INTO bound_terms.n (p, c, v) VALUES (1, {n: {a: 0, b: 'x'}, m: 1}, 2) USING TIMESTAMP 1717200000000012;
INSERT INTO bound_terms.n (p, c, v) VALUES (1, {n: {a: 0}}, 3) USING TIMESTAMP 1717200000000013;
INSERT INTO bound_terms.uk (k, v) VALUES ({a: 1, f2: 'k1'}, 1) USING TIMESTAMP 1717200000000021;
INSERT INTO bound_terms.uk (k, v) VALUES ({a: 2, f2: 'k2'}, 2) USING TIMESTAMP 1717200000000022;
INSERT INTO bound_terms.uk (k, v) VALUES ({a: 3}, 3) USING TIMESTAMP 1717200000000023;
INSERT INTO bound_terms.uk (k, v) VALUES ({a: 4, f2: 'k4'}, 4) USING TIMESTAMP 1717200000000024;
INSERT INTO bound_terms.e (k, day, c_int, c3, c4, v) VALUES (1, '2024-05-01', 7, '2024-05-01 10:00:00+0000', 1, 1) USING TIMESTAMP 1717200000000031;
INSERT INTO bound_terms.e (k, day, c_int, c3, c4, v) VALUES (1, '2024-05-01', 7, '1969-12-31 00:00:00+0000', 2, 2) USING TIMESTAMP 1717200000000032;
INSERT INTO bound_terms.e (k, day, c_int, c3, c4, v) VALUES (1, '2024-05-01', 8, '2024-05-01 11:00:00+0000', 3, 3) USING TIMESTAMP 1717200000000033;
INSERT INTO bound_terms.e (k, day, c_int, c3, c4, v) VALUES (1, '2024-05-02', 7, '2024-05-02 10:00:00+0000', 4, 4) USING TIMESTAMP 1717200000000034;

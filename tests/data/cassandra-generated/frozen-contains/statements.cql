-- The rows of schema.cql's tables. Row c of fc.r holds x = 1, 1.0, 1.00 (c = 0, 1, 2) in each decimal place;
-- blobAsDouble, blobAsFloat and blobAsInet give values bytes no literal makes (NaNs of other bits, an IPv4
-- address as its IPv4-mapped IPv6 form).
INSERT INTO fc.r (k, c, fs, fl, fm, flt, fst, fll, fsu, fls, flm, fld, fsf, fsi, s, m) VALUES (1, 0, {1, 2}, [1, 2], {1: 1, 2: 2}, [(NaN, 1), (2, 2)], {(1, 1), (2, 2)}, [[1], [2]], {{a: 1, b: 1}}, [{1, 2}], [{1: 1}], [0.0, 2], {NaN}, {'1.2.3.4'}, {1, 2}, {1: 1}) USING TIMESTAMP 1717200000000001;
INSERT INTO fc.r (k, c, fs, fl, fm, flt, fst, fll, fsu, fls, flm, fld, fsf, fsi, s, m) VALUES (1, 1, {1.0, 2}, [1.0, 2], {1.0: 1.0, 2: 2}, [(blobAsDouble(0x7ff8000000000001), 1), (2, 2)], {(1.0, 1), (2, 2)}, [[1.0], [2]], {{a: 1.0, b: 1}}, [{1.0, 2}], [{1: 1.0}], [-0.0, 2], {blobAsFloat(0x7fc00001)}, {blobAsInet(0x00000000000000000000ffff01020304)}, {1.0, 2}, {1.0: 1.0}) USING TIMESTAMP 1717200000000002;
INSERT INTO fc.r (k, c, fs, fl, fm, flt, fst, fll, fsu, fls, flm, fld, fsf, fsi, s, m) VALUES (1, 2, {1.00, 2}, [1.00, 2], {1.00: 1.00, 2: 2}, [(blobAsDouble(0xfff8000000000000), 1), (2, 2)], {(1.00, 1), (2, 2)}, [[1.00], [2]], {{a: 1.00, b: 1}}, [{1.00, 2}], [{1: 1.00}], [blobAsDouble(0x7ff0000000000001), 2], {-0.0}, {'::1'}, {1.00, 2}, {1.00: 1.00}) USING TIMESTAMP 1717200000000003;
INSERT INTO fc.cl (k, c, r) VALUES (0, [1, 2], 0) USING TIMESTAMP 1717200000000004;
INSERT INTO fc.cl (k, c, r) VALUES (1, [1.0, 2], 1) USING TIMESTAMP 1717200000000005;
INSERT INTO fc.cl (k, c, r) VALUES (2, [1.00, 2], 2) USING TIMESTAMP 1717200000000006;
INSERT INTO fc.pk (k, c, r) VALUES ({1, 2}, 1, 0) USING TIMESTAMP 1717200000000007;
INSERT INTO fc.pk (k, c, r) VALUES ({1.0, 2}, 1, 1) USING TIMESTAMP 1717200000000008;
INSERT INTO fc.pk (k, c, r) VALUES ({1.00, 2}, 1, 2) USING TIMESTAMP 1717200000000009;
INSERT INTO fc.ck (a, b, c, r) VALUES ({1: 1}, 1, 1, 0) USING TIMESTAMP 1717200000000010;
INSERT INTO fc.ck (a, b, c, r) VALUES ({1: 1.0}, 1, 1, 1) USING TIMESTAMP 1717200000000011;
INSERT INTO fc.ck (a, b, c, r) VALUES ({1: 1.00}, 1, 1, 2) USING TIMESTAMP 1717200000000012;

-- fj.t, k 1: the forms of the issue in every place: white space, a suffix, a hexadecimal number.
INSERT INTO fj.t JSON '{"k": 1, "f": " 1.5", "d": "1.5 ", "lf": ["\t2.5\n", "1.5f", "2.5d", "0x1p3"], "ld": ["\t2.5\n", "1.5F", "2.5D", "0X1P3"], "sf": [" 1.5", "1.5f", "0x1.8p0"], "mf": {"1": " 1.5", "2": "0x1p3", "3": "2.5d"}, "md": {"1": "1.5 ", "2": "0x1p3d", "3": "2.5f"}, "kf": {" 1.5 ": 1, "0x1p3": 2, "2.5d": 3}, "kd": {"\n1.5": 1, "0x1P3": 2, "2.5F": 3}, "tu": ["1.5f", " 2.5d "]}' USING TIMESTAMP 1717200000000001;
-- k 2: hexadecimal numbers rounded once to a float and to a double: ties to even, past the largest value, below the
-- smallest, subnormals, a zero of each sign, a point at either end.
INSERT INTO fj.t JSON '{"k": 2, "lf": ["0x1.000001p0", "0x1.0000011p0", "0x1.fffffeP127f", "0x1.ffffffp127", "0x1p-149", "0x1p-150", "0x1.8p-150", "-0x0p0", "0x.8p1", "0x1.p1", "0X.1P4d", "0x1p99999999999", "-0x1p-99999999999"], "ld": ["0x1.00000000000008p0", "0x1.fffffffffffff8p1023", "0x1p-1074", "0x1p-1075", "0x1.8p-1075", "-0x0.0p0", "0x1.fffffep127", "0x1p99999999999", "+0x1p-99999999999"]}' USING TIMESTAMP 1717200000000002;
-- k 3: decimal texts: signs, a point at either end, exponents, the words, a float's text rounded once (not as the
-- double nearest it), beyond a float's range and a double's.
INSERT INTO fj.t JSON '{"k": 3, "lf": ["+1.5", "-.5", "5.", "1e3f", "1E+3D", "  -Infinity ", "+NaN", "Infinity", "1e309", "1e39", "1.00000005960464477539062500001", "0001.5000", "1e-46f", "-1e-50"], "ld": ["+1.5", "-.5", "5.", "1e3f", " -Infinity\t", "-NaN", "1e309", "1e39", "1.00000005960464477539062500001", "4.9e-324", "2e-324", "1e-400d"]}' USING TIMESTAMP 1717200000000003;
-- k 4 and 5: JSON numbers no double holds (Infinity), in every place; an integer of 400 digits too.
INSERT INTO fj.t JSON '{"k": 4, "f": 1e309, "d": 1e309, "lf": [1e309, -1e309, 1.5], "ld": [-1E+400, 1e309], "sf": [1e309, 1], "mf": {"1": 1e309}, "md": {"1": -1e309}, "tu": [1e309, -1e999]}' USING TIMESTAMP 1717200000000004;
INSERT INTO fj.t JSON '{"k": 5, "f": -1e309, "d": 10000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000, "lf": [-10000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000]}' USING TIMESTAMP 1717200000000005;
-- fj.ck: clustering values from the same strings and numbers; the second write of each is the same row.
INSERT INTO fj.ck JSON '{"k": 1, "c": " 1.5", "e": "0x1p3d", "v": 1}' USING TIMESTAMP 1717200000000006;
INSERT INTO fj.ck JSON '{"k": 1, "c": "1.5f", "e": "8.0 ", "v": 2}' USING TIMESTAMP 1717200000000007;
INSERT INTO fj.ck JSON '{"k": 1, "c": 1e309, "e": -1e309, "v": 3}' USING TIMESTAMP 1717200000000008;
INSERT INTO fj.ck JSON '{"k": 1, "c": "Infinity", "e": "-Infinity", "v": 4}' USING TIMESTAMP 1717200000000009;
INSERT INTO fj.ck JSON '{"k": 1, "c": "0x1p-149", "e": "4.9e-324d", "v": 5}' USING TIMESTAMP 1717200000000010;
-- Refused: texts Java reads as no number, in a column, a list, a map's values and keys, a tuple; a decimal and an
-- int with white space around them.
INSERT INTO fj.t JSON '{"k": 6, "f": "1.5 f"}' USING TIMESTAMP 1717200000000011;
INSERT INTO fj.t JSON '{"k": 6, "d": "0x1.8"}' USING TIMESTAMP 1717200000000012;
INSERT INTO fj.t JSON '{"k": 6, "lf": ["1.5e"]}' USING TIMESTAMP 1717200000000013;
INSERT INTO fj.t JSON '{"k": 6, "ld": ["NaNd"]}' USING TIMESTAMP 1717200000000014;
INSERT INTO fj.t JSON '{"k": 6, "mf": {"1": "infinity"}}' USING TIMESTAMP 1717200000000015;
INSERT INTO fj.t JSON '{"k": 6, "md": {"1": "1.5ff"}}' USING TIMESTAMP 1717200000000016;
INSERT INTO fj.t JSON '{"k": 6, "kf": {"0x1p": 1}}' USING TIMESTAMP 1717200000000017;
INSERT INTO fj.t JSON '{"k": 6, "kd": {"+-1": 1}}' USING TIMESTAMP 1717200000000018;
INSERT INTO fj.t JSON '{"k": 6, "tu": ["1e5e5", "1"]}' USING TIMESTAMP 1717200000000019;
INSERT INTO fj.t JSON '{"k": 6, "f": "."}' USING TIMESTAMP 1717200000000020;
INSERT INTO fj.t JSON '{"k": 6, "d": "0x.p1"}' USING TIMESTAMP 1717200000000021;
INSERT INTO fj.t JSON '{"k": 6, "f": "1,5"}' USING TIMESTAMP 1717200000000022;
INSERT INTO fj.other JSON '{"k": 0, "i": "1"}' USING TIMESTAMP 1717200000000022;
INSERT INTO fj.other JSON '{"k": 1, "de": " 1.5"}' USING TIMESTAMP 1717200000000023;
INSERT INTO fj.other JSON '{"k": 1, "i": " 1"}' USING TIMESTAMP 1717200000000024;

-- A key of a collection, tuple or user type names the partition of its own bytes: = and IN, with ALLOW FILTERING,
-- toJson, ORDER BY, GROUP BY and COUNT(*) beside them. Equal by the comparator is not the same key.
SELECT pk, c, r FROM kb.sd;
SELECT pk, c, r FROM kb.sd WHERE pk = {1.0, 2};
SELECT pk, c, r FROM kb.sd WHERE pk = {2, 1.00};
SELECT pk, c, r FROM kb.sd WHERE pk = {1, 2};
SELECT pk, c, r FROM kb.sd WHERE pk = {1.0, 2} ALLOW FILTERING;
SELECT pk, c, r FROM kb.sd WHERE pk = {1, 2} ALLOW FILTERING;
SELECT toJson(pk), r FROM kb.sd WHERE pk = {1.0, 2};
SELECT toJson(pk), r FROM kb.sd WHERE pk = {1.00, 2} ALLOW FILTERING;
SELECT pk, c, r FROM kb.sd WHERE pk IN ({1.0, 2}, {2.5});
SELECT pk, c, r FROM kb.sd WHERE pk IN ({1, 2}, {2.5});
SELECT pk, c, r FROM kb.sd WHERE pk = {1.0, 2} ORDER BY c DESC;
SELECT pk, c, r FROM kb.sd WHERE pk IN ({1.00, 2}, {2.5}) ORDER BY c DESC;
SELECT COUNT(*) FROM kb.sd WHERE pk = {1.0, 2};
SELECT pk, COUNT(*), MAX(r) FROM kb.sd WHERE pk = {1.00, 2} GROUP BY pk;
SELECT pk, c, r FROM kb.sd WHERE pk = {1.0, 2} AND c = 2;
SELECT pk, c, r FROM kb.sd WHERE pk = {1.0, 2} AND r > 11 ALLOW FILTERING;
SELECT pk, c, r FROM kb.sd WHERE pk = {1.0, 2} AND token(pk) = token({1.0, 2});
SELECT pk, c, r FROM kb.sd WHERE pk = {1, 2} AND token(pk) = token({1.0, 2});
-- What stays: token() of such literals, GROUP BY and DISTINCT over such keys.
SELECT pk, c, r FROM kb.sd WHERE token(pk) = token({1.0, 2});
SELECT pk, c, r FROM kb.sd WHERE token(pk) = token({1, 2});
SELECT pk, COUNT(*) FROM kb.sd GROUP BY pk;
SELECT DISTINCT pk FROM kb.sd;
SELECT pk, c, r FROM kb.ld WHERE pk = [NaN];
SELECT pk, c, r FROM kb.ld WHERE pk = [NaN] ALLOW FILTERING;
SELECT COUNT(*) FROM kb.ld WHERE pk = [NaN];
SELECT pk, COUNT(*) FROM kb.ld WHERE pk IN ([NaN], [1.5]) GROUP BY pk;
SELECT pk, c, r FROM kb.ld WHERE pk IN ([NaN], [1.5]) ORDER BY c DESC;
SELECT pk, COUNT(*) FROM kb.ld GROUP BY pk;
SELECT pk, c, r FROM kb.td WHERE pk = (1, 1);
SELECT pk, c, r FROM kb.td WHERE pk = (1.00, 1);
SELECT pk, c, r FROM kb.td WHERE pk = (1.0, 1);
SELECT pk, c, r FROM kb.td WHERE pk = (1.0, 1) ALLOW FILTERING;
SELECT pk, c, r FROM kb.ud WHERE pk = {a: 1.0, b: 1};
SELECT pk, c, r FROM kb.ud WHERE pk = {b: 1, a: 1.00};
SELECT pk, c, r FROM kb.ud WHERE pk = {a: 1, b: 1};
SELECT pk, c, r FROM kb.ud WHERE pk IN ({a: 1, b: 1}, {a: 1.00, b: 1});
SELECT a, b, c, r FROM kb.cm WHERE a = {1: 1.0} AND b = 1;
SELECT a, b, c, r FROM kb.cm WHERE a = {1: 1.00} AND b = 1;
SELECT a, b, c, r FROM kb.cm WHERE a = {1: 1} AND b = 1;
SELECT a, b, c, r FROM kb.cm WHERE a = {1: 1.00} AND b IN (1, 2);
SELECT a, b, c, r FROM kb.cm WHERE a = {1: 1} AND b = 1 ALLOW FILTERING;
SELECT a, b, COUNT(*) FROM kb.cm WHERE a = {1: 1.0} AND b = 1 GROUP BY a, b;
-- A part of the key restricted alone is a filter: the comparator decides it.
SELECT a, b, c, r FROM kb.cm WHERE a = {1: 1} ALLOW FILTERING;
SELECT a, b, c, r FROM kb.cm WHERE a = {1: 1.00} ALLOW FILTERING;
SELECT a, b, c, r FROM kb.cm WHERE b = 1 ALLOW FILTERING;
-- Such a filter reads the table as a scan does: the partitions come in token order, not in the order of their keys.
SELECT a, b, c, r FROM kb.cm WHERE a IN ({1: 2}, {1: 1.00}) ALLOW FILTERING;
SELECT a, b, r FROM kb.m WHERE a IN ({3: 'c'}, {1: 'a', 2: 'b'}, {1: 'a'}) ALLOW FILTERING;
SELECT a, b, r FROM kb.m WHERE a IN ({3: 'c'}, {1: 'a', 2: 'b'}, {1: 'a'}) LIMIT 2 ALLOW FILTERING;
SELECT a, b, COUNT(*) FROM kb.m WHERE a IN ({3: 'c'}, {1: 'a', 2: 'b'}, {1: 'a'}) GROUP BY a, b ALLOW FILTERING;
SELECT pk, c, r FROM kb.lv WHERE pk = [1];
SELECT pk, c, r FROM kb.lv WHERE pk IN ([1], [2]);
SELECT pk, COUNT(*) FROM kb.lv GROUP BY pk;
-- More keys than are looked up one by one: the table is scanned, and the keys are still the named ones by their bytes.
SELECT a, b, c, r FROM kb.cm WHERE a IN ({1: 1.0}, {1: 1}, {1: 2}, {1: 3}, {1: 4}, {1: 5}, {1: 6}, {1: 7}, {1: 8}) AND b IN (1, 2, 3, 4, 5, 6, 7, 8);
-- The partitions so named come in the order of their keys, as those looked up one by one do: LIMIT, PER PARTITION
-- LIMIT, DISTINCT, GROUP BY and ORDER BY take them in that order.
SELECT k, c, r FROM kb.dk WHERE k IN (2.5, 1.00, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65);
SELECT k, c, r FROM kb.dk WHERE k IN (2.5, 1.00, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65) LIMIT 3;
SELECT k, c, r FROM kb.dk WHERE k IN (2.5, 1.00, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65) PER PARTITION LIMIT 1;
SELECT DISTINCT k FROM kb.dk WHERE k IN (2.5, 1.00, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65) LIMIT 1;
SELECT k, COUNT(*) FROM kb.dk WHERE k IN (2.5, 1.00, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65) GROUP BY k;
SELECT k, c, r FROM kb.dk WHERE k IN (2.5, 1.00, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65) ORDER BY c DESC;
SELECT a, b, r FROM kb.m WHERE a IN ({3: 'c'}, {1: 'a', 2: 'b'}, {1: 'a'}) AND b IN (7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
SELECT a, b, r FROM kb.m WHERE a IN ({3: 'c'}, {1: 'a', 2: 'b'}, {1: 'a'}) AND b IN (7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31) LIMIT 2;
-- Scalar decimal and varint keys, by their bytes too; token() of a decimal literal is the token of its bytes, its
-- scale kept.
SELECT k, c, r FROM kb.dk WHERE k = 1.0;
SELECT k, c, r FROM kb.dk WHERE k = 1.00;
SELECT k, c, r FROM kb.dk WHERE k = 1;
SELECT k, c, r FROM kb.dk WHERE k IN (1.0, 1.00, 1);
SELECT k, c, r FROM kb.dk WHERE token(k) = token(1.0);
SELECT k, c, r FROM kb.dk WHERE token(k) = token(1.00);
SELECT k, c, r FROM kb.dk WHERE token(k) = token(2.50);
SELECT k, c, r FROM kb.dk WHERE token(k) = token(2.5);
SELECT k, c, r FROM kb.dk WHERE token(k) > token(1.0);
SELECT k, c, r FROM kb.dk WHERE token(k) <= token(1.00);
SELECT k, c, r FROM kb.dk WHERE k = 1.0 AND token(k) = token(1.0);
SELECT k, c, r FROM kb.dk WHERE k = 1.0 AND token(k) = token(1);
SELECT k, c, r FROM kb.dk WHERE k IN (1.00, 2.50, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65);
SELECT k, c, r FROM kb.vk WHERE k = 1;
SELECT k, COUNT(*) FROM kb.vk GROUP BY k;
-- Keys holding NaNs of other bits beside the literal's NaN.
SELECT k, c, r FROM kb.nt WHERE k = (NaN);
SELECT COUNT(*) FROM kb.nt WHERE k = (NaN);
SELECT k, c, r FROM kb.nt WHERE k = (NaN) ALLOW FILTERING;
SELECT k, c, r FROM kb.nt WHERE k = (NaN) ORDER BY c DESC;
SELECT k, COUNT(*) FROM kb.nt WHERE k IN ((NaN), (1.5)) GROUP BY k;
SELECT k, c, r FROM kb.nt WHERE token(k) = token((NaN));
SELECT k, COUNT(*) FROM kb.nt GROUP BY k;
SELECT k, c, r FROM kb.nm WHERE k = {NaN: 1};
SELECT COUNT(*) FROM kb.nm WHERE k = {NaN: 1};
SELECT k, c, r FROM kb.nf WHERE k = {NaN};
SELECT k, c, r FROM kb.nf WHERE k IN ({NaN}, {1.5});
SELECT k, c, r FROM kb.nu WHERE k = {a: NaN, b: 1};
SELECT k, COUNT(*) FROM kb.nu WHERE k = {a: NaN, b: 1} GROUP BY k;
SELECT k1, k2, c, r FROM kb.nc WHERE k1 = (NaN, 1) AND k2 = 1;
SELECT k1, k2, c, r FROM kb.nc WHERE k1 = (NaN, 0) AND k2 = 1;
SELECT k1, k2, COUNT(*) FROM kb.nc WHERE k1 IN ((NaN, 0), (NaN, 1), (1.5, 1)) AND k2 = 1 GROUP BY k1, k2;
SELECT k1, k2, c, r FROM kb.nc WHERE k1 = (NaN, 1) ALLOW FILTERING;
-- A tuple literal of one component for a tuple key is a key of one component. Cassandra's JSON of a key stored with
-- one component fails (TupleType.toJSONString reads a second): where such a key is answered, only r is selected.
SELECT token(pk), r FROM kb.tk;
SELECT pk, r FROM kb.tk WHERE pk = (3);
SELECT pk, r FROM kb.tk WHERE pk = (3) ALLOW FILTERING;
SELECT pk, r FROM kb.tk WHERE pk = (3, null);
SELECT r FROM kb.tk WHERE pk = (5);
SELECT pk, r FROM kb.tk WHERE pk = (5, null);
SELECT pk, r FROM kb.tk WHERE pk IN ((3), (4, 5));
SELECT r FROM kb.tk WHERE pk IN ((5), (3, null));
SELECT pk, r FROM kb.tk WHERE token(pk) = token((3));
SELECT pk, r FROM kb.tk WHERE token(pk) = token((3, null));
SELECT r FROM kb.tk WHERE token(pk) = token((5));
SELECT r FROM kb.tk WHERE pk IN ((3), (5), (4, 5), (100, 0), (101, 0), (102, 0), (103, 0), (104, 0), (105, 0), (106, 0), (107, 0), (108, 0), (109, 0), (110, 0), (111, 0), (112, 0), (113, 0), (114, 0), (115, 0), (116, 0), (117, 0), (118, 0), (119, 0), (120, 0), (121, 0), (122, 0), (123, 0), (124, 0), (125, 0), (126, 0), (127, 0), (128, 0), (129, 0), (130, 0), (131, 0), (132, 0), (133, 0), (134, 0), (135, 0), (136, 0), (137, 0), (138, 0), (139, 0), (140, 0), (141, 0), (142, 0), (143, 0), (144, 0), (145, 0), (146, 0), (147, 0), (148, 0), (149, 0), (150, 0), (151, 0), (152, 0), (153, 0), (154, 0), (155, 0), (156, 0), (157, 0), (158, 0), (159, 0), (160, 0), (161, 0));
SELECT k, c, r FROM kb.tc WHERE k = 1 AND c = (3);
SELECT k, c, r FROM kb.tc WHERE k = 1 AND c = (3, null);
SELECT k, c, r FROM kb.tc WHERE k = 1 AND c >= (4);
SELECT r FROM kb.mt WHERE a = {2: 'b'} AND b = (1);
SELECT a, b, r FROM kb.mt WHERE a = {2: 'b'} AND b = (1, null);
SELECT r FROM kb.mt WHERE a = {2: 'b'} AND b IN ((1), (1, 2));
-- token() of several key columns, a collection or tuple literal among its arguments.
SELECT a, b, r FROM kb.m WHERE token(a, b) = token({1: 'a', 2: 'b'}, 7);
SELECT a, b, r FROM kb.m WHERE token(a, b) = token({2: 'b', 1: 'a'}, 7);
SELECT a, b, r FROM kb.m WHERE token(a, b) >= token({1: 'a'}, 7);
SELECT a, b, r FROM kb.m WHERE token(a, b) < token({3: 'c'}, 8);
SELECT a, b, r FROM kb.m WHERE a = {1: 'a', 2: 'b'} AND b = 7 AND token(a, b) = token({2: 'b', 1: 'a'}, 7);
SELECT a, b, r FROM kb.mt WHERE token(a, b) = token({2: 'b', 1: 'a'}, (1, 2));
SELECT r FROM kb.mt WHERE token(a, b) = token({2: 'b'}, (1));
SELECT a, b, r FROM kb.mt WHERE token(a, b) = token({2: 'b'}, (1, null));
-- The comparator decides clustering values and filters on regular columns.
SELECT k, c, v, r FROM kb.cs WHERE k = 1 AND c = {1.00, 2};
SELECT k, c, v, r FROM kb.cs WHERE k = 1 AND c IN ({1, 2}, {2.50});
SELECT k, c, v, r FROM kb.cs WHERE c = {1, 2} ALLOW FILTERING;
SELECT k, c, v, r FROM kb.cs WHERE v = {1, 2} ALLOW FILTERING;
SELECT k, c, v, r FROM kb.cs WHERE k = 1 AND v = {1.0, 2} ALLOW FILTERING;

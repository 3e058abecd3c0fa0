-- One statement per line; "-- flush" ends a generation of every table.
-- Written by tools/cassandra-fixtures/compaction_set.py. Every group of tables (c_*, and c41_* in
-- nb) gets the same statements under its own names.
INSERT INTO set6_compaction.c_none (pk, v) VALUES (1, 'one') USING TIMESTAMP 1717200000000001
INSERT INTO set6_compaction.c_none (pk, v) VALUES (2, 'two') USING TIMESTAMP 1717200000000002
INSERT INTO set6_compaction.c_none (pk, v) VALUES (3, 'three') USING TIMESTAMP 1717200000000003
INSERT INTO set6_compaction.c_lz4 (pk, v) VALUES (1, 'one') USING TIMESTAMP 1717200000000001
INSERT INTO set6_compaction.c_lz4 (pk, v) VALUES (2, 'two') USING TIMESTAMP 1717200000000002
INSERT INTO set6_compaction.c_lz4 (pk, v) VALUES (3, 'three') USING TIMESTAMP 1717200000000003
INSERT INTO set6_compaction.c_zstd (pk, v) VALUES (1, 'one') USING TIMESTAMP 1717200000000001
INSERT INTO set6_compaction.c_zstd (pk, v) VALUES (2, 'two') USING TIMESTAMP 1717200000000002
INSERT INTO set6_compaction.c_zstd (pk, v) VALUES (3, 'three') USING TIMESTAMP 1717200000000003
INSERT INTO set6_compaction.c_snappy (pk, v) VALUES (1, 'one') USING TIMESTAMP 1717200000000001
INSERT INTO set6_compaction.c_snappy (pk, v) VALUES (2, 'two') USING TIMESTAMP 1717200000000002
INSERT INTO set6_compaction.c_snappy (pk, v) VALUES (3, 'three') USING TIMESTAMP 1717200000000003
INSERT INTO set6_compaction.c_deflate (pk, v) VALUES (1, 'one') USING TIMESTAMP 1717200000000001
INSERT INTO set6_compaction.c_deflate (pk, v) VALUES (2, 'two') USING TIMESTAMP 1717200000000002
INSERT INTO set6_compaction.c_deflate (pk, v) VALUES (3, 'three') USING TIMESTAMP 1717200000000003
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (0, 0, 'ut amet amet tempor ut consectetur') USING TIMESTAMP 1717200000000001
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (0, 1, 'sed adipiscing dolor amet elit amet') USING TIMESTAMP 1717200000000002
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (0, 2, 'sed labore consectetur sed sed eiusmod ut ut') USING TIMESTAMP 1717200000000003
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (0, 3, 'ut dolor incididunt consectetur sed labore eiusmod lorem sit') USING TIMESTAMP 1717200000000004
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (0, 4, 'lorem ipsum incididunt amet eiusmod tempor') USING TIMESTAMP 1717200000000005
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (0, 5, 'amet do labore adipiscing ut sit adipiscing adipiscing sed') USING TIMESTAMP 1717200000000006
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (0, 6, 'sit incididunt incididunt do do ipsum elit') USING TIMESTAMP 1717200000000007
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (0, 7, 'tempor do tempor sed adipiscing lorem elit adipiscing consectetur dolor') USING TIMESTAMP 1717200000000008
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (0, 8, 'adipiscing labore do ipsum eiusmod amet lorem incididunt amet incididunt') USING TIMESTAMP 1717200000000009
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (0, 9, 'ipsum sit consectetur labore labore tempor elit tempor') USING TIMESTAMP 1717200000000010
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (0, 10, 'elit labore elit sit dolor eiusmod sit') USING TIMESTAMP 1717200000000011
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (0, 11, 'incididunt consectetur amet sed sit lorem adipiscing elit do eiusmod') USING TIMESTAMP 1717200000000012
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (1, 0, 'incididunt ipsum tempor amet tempor sit incididunt ut dolor sit amet amet') USING TIMESTAMP 1717200000000013
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (1, 1, 'elit sed adipiscing lorem eiusmod do elit sed incididunt ut sit') USING TIMESTAMP 1717200000000014
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (1, 2, 'amet incididunt adipiscing labore consectetur lorem') USING TIMESTAMP 1717200000000015
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (1, 3, 'dolor sed labore elit dolor dolor do incididunt sit elit sit') USING TIMESTAMP 1717200000000016
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (1, 4, 'dolor ut ut ut dolor amet dolor sit incididunt tempor incididunt sit') USING TIMESTAMP 1717200000000017
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (1, 5, 'dolor sed sit adipiscing ipsum eiusmod ipsum ipsum eiusmod do adipiscing dolor') USING TIMESTAMP 1717200000000018
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (1, 6, 'lorem consectetur tempor lorem labore labore sed eiusmod') USING TIMESTAMP 1717200000000019
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (1, 7, 'elit ipsum dolor incididunt ipsum elit labore elit do consectetur consectetur') USING TIMESTAMP 1717200000000020
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (1, 8, 'sit ipsum consectetur adipiscing tempor sed amet dolor lorem elit labore') USING TIMESTAMP 1717200000000021
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (1, 9, 'labore dolor eiusmod ipsum eiusmod labore lorem sit eiusmod ut labore amet') USING TIMESTAMP 1717200000000022
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (1, 10, 'incididunt do lorem dolor labore adipiscing dolor elit') USING TIMESTAMP 1717200000000023
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (1, 11, 'ut sit elit elit consectetur do do sit do dolor') USING TIMESTAMP 1717200000000024
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (2, 0, 'incididunt elit do ut dolor labore consectetur amet tempor lorem ut') USING TIMESTAMP 1717200000000025
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (2, 1, 'consectetur eiusmod ut dolor lorem dolor do incididunt elit amet') USING TIMESTAMP 1717200000000026
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (2, 2, 'sit amet elit incididunt consectetur adipiscing sit') USING TIMESTAMP 1717200000000027
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (2, 3, 'ut sed ipsum sit consectetur amet') USING TIMESTAMP 1717200000000028
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (2, 4, 'ipsum sit ipsum incididunt consectetur lorem amet labore incididunt') USING TIMESTAMP 1717200000000029
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (2, 5, 'amet ut lorem sed lorem consectetur') USING TIMESTAMP 1717200000000030
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (2, 6, 'sed sed elit sit dolor dolor ipsum ut amet amet eiusmod sed') USING TIMESTAMP 1717200000000031
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (2, 7, 'dolor elit tempor do consectetur tempor incididunt elit adipiscing') USING TIMESTAMP 1717200000000032
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (2, 8, 'ipsum ut tempor adipiscing ut consectetur amet eiusmod sed sed consectetur') USING TIMESTAMP 1717200000000033
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (2, 9, 'sit sed adipiscing lorem amet sed consectetur sit consectetur') USING TIMESTAMP 1717200000000034
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (2, 10, 'adipiscing lorem incididunt elit labore lorem elit incididunt lorem') USING TIMESTAMP 1717200000000035
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (2, 11, 'lorem labore consectetur sed lorem do lorem eiusmod amet eiusmod do') USING TIMESTAMP 1717200000000036
-- flush
INSERT INTO set6_compaction.c_none (pk, v) VALUES (4, 'four') USING TIMESTAMP 1717200000000004
UPDATE set6_compaction.c_none USING TIMESTAMP 1717200000000005 SET v = 'two again' WHERE pk = 2
DELETE FROM set6_compaction.c_none USING TIMESTAMP 1717200000000006 WHERE pk = 3
INSERT INTO set6_compaction.c_lz4 (pk, v) VALUES (4, 'four') USING TIMESTAMP 1717200000000004
UPDATE set6_compaction.c_lz4 USING TIMESTAMP 1717200000000005 SET v = 'two again' WHERE pk = 2
DELETE FROM set6_compaction.c_lz4 USING TIMESTAMP 1717200000000006 WHERE pk = 3
INSERT INTO set6_compaction.c_zstd (pk, v) VALUES (4, 'four') USING TIMESTAMP 1717200000000004
UPDATE set6_compaction.c_zstd USING TIMESTAMP 1717200000000005 SET v = 'two again' WHERE pk = 2
DELETE FROM set6_compaction.c_zstd USING TIMESTAMP 1717200000000006 WHERE pk = 3
INSERT INTO set6_compaction.c_snappy (pk, v) VALUES (4, 'four') USING TIMESTAMP 1717200000000004
UPDATE set6_compaction.c_snappy USING TIMESTAMP 1717200000000005 SET v = 'two again' WHERE pk = 2
DELETE FROM set6_compaction.c_snappy USING TIMESTAMP 1717200000000006 WHERE pk = 3
INSERT INTO set6_compaction.c_deflate (pk, v) VALUES (4, 'four') USING TIMESTAMP 1717200000000004
UPDATE set6_compaction.c_deflate USING TIMESTAMP 1717200000000005 SET v = 'two again' WHERE pk = 2
DELETE FROM set6_compaction.c_deflate USING TIMESTAMP 1717200000000006 WHERE pk = 3
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (1, 12, 'sed consectetur ipsum ipsum ut dolor') USING TIMESTAMP 1717200000000037
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (1, 13, 'incididunt adipiscing ut lorem dolor amet consectetur dolor consectetur elit sed') USING TIMESTAMP 1717200000000038
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (1, 14, 'amet sed adipiscing dolor sit adipiscing ut sed adipiscing') USING TIMESTAMP 1717200000000039
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (1, 15, 'do do adipiscing elit ipsum incididunt ut dolor') USING TIMESTAMP 1717200000000040
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (1, 16, 'ipsum tempor eiusmod labore labore tempor sed lorem sit dolor') USING TIMESTAMP 1717200000000041
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (1, 17, 'tempor eiusmod ipsum ipsum labore do lorem tempor tempor') USING TIMESTAMP 1717200000000042
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (1, 18, 'eiusmod elit consectetur consectetur dolor labore adipiscing tempor tempor eiusmod amet') USING TIMESTAMP 1717200000000043
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (1, 19, 'sit adipiscing amet amet eiusmod sed elit sed eiusmod adipiscing adipiscing') USING TIMESTAMP 1717200000000044
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (3, 0, 'elit do incididunt ipsum sed lorem incididunt') USING TIMESTAMP 1717200000000045
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (3, 1, 'incididunt do amet sed amet ut labore sed') USING TIMESTAMP 1717200000000046
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (3, 2, 'do sed incididunt lorem do ipsum tempor eiusmod lorem elit') USING TIMESTAMP 1717200000000047
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (3, 3, 'eiusmod ipsum elit eiusmod ipsum consectetur consectetur sed ut eiusmod do') USING TIMESTAMP 1717200000000048
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (3, 4, 'do amet ipsum sit tempor sit') USING TIMESTAMP 1717200000000049
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (3, 5, 'amet dolor consectetur dolor lorem do incididunt sed') USING TIMESTAMP 1717200000000050
INSERT INTO set6_compaction.c_lz4_1k (pk, ck, v) VALUES (0, 4, 'ut do tempor lorem labore eiusmod ipsum incididunt sit sed amet sed') USING TIMESTAMP 1717200000000051
DELETE FROM set6_compaction.c_lz4_1k USING TIMESTAMP 1717200000000052 WHERE pk = 2 AND ck = 7
DELETE FROM set6_compaction.c_lz4_1k USING TIMESTAMP 1717200000000053 WHERE pk = 0 AND ck >= 10

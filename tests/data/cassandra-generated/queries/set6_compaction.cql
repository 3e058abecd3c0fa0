-- SELECTs over set6_compaction, answered by Cassandra (see ../README.md, "queries").
-- Every table holds one generation, a compaction's output; the c_ tables are in every format.
-- c_none
SELECT * FROM set6_compaction.c_none;
SELECT * FROM set6_compaction.c_none WHERE pk = 2;
SELECT * FROM set6_compaction.c_none WHERE pk = 3;
SELECT pk, v FROM set6_compaction.c_none WHERE pk IN (4, 1, 5);
SELECT pk, token(pk) FROM set6_compaction.c_none WHERE token(pk) > token(1);
SELECT pk FROM set6_compaction.c_none WHERE token(pk) >= -3000000000000000000 AND token(pk) < 3000000000000000000;
SELECT COUNT(*) FROM set6_compaction.c_none;
SELECT pk, WRITETIME(v) FROM set6_compaction.c_none WHERE pk = 2;
-- c_lz4
SELECT * FROM set6_compaction.c_lz4;
SELECT * FROM set6_compaction.c_lz4 WHERE pk = 2;
SELECT * FROM set6_compaction.c_lz4 WHERE pk = 3;
SELECT pk, v FROM set6_compaction.c_lz4 WHERE pk IN (4, 1, 5);
SELECT pk, token(pk) FROM set6_compaction.c_lz4 WHERE token(pk) > token(1);
SELECT pk FROM set6_compaction.c_lz4 WHERE token(pk) >= -3000000000000000000 AND token(pk) < 3000000000000000000;
SELECT COUNT(*) FROM set6_compaction.c_lz4;
SELECT pk, WRITETIME(v) FROM set6_compaction.c_lz4 WHERE pk = 2;
-- c_zstd
SELECT * FROM set6_compaction.c_zstd;
SELECT * FROM set6_compaction.c_zstd WHERE pk = 2;
SELECT * FROM set6_compaction.c_zstd WHERE pk = 3;
SELECT pk, v FROM set6_compaction.c_zstd WHERE pk IN (4, 1, 5);
SELECT pk, token(pk) FROM set6_compaction.c_zstd WHERE token(pk) > token(1);
SELECT pk FROM set6_compaction.c_zstd WHERE token(pk) >= -3000000000000000000 AND token(pk) < 3000000000000000000;
SELECT COUNT(*) FROM set6_compaction.c_zstd;
SELECT pk, WRITETIME(v) FROM set6_compaction.c_zstd WHERE pk = 2;
-- c_snappy
SELECT * FROM set6_compaction.c_snappy;
SELECT * FROM set6_compaction.c_snappy WHERE pk = 2;
SELECT * FROM set6_compaction.c_snappy WHERE pk = 3;
SELECT pk, v FROM set6_compaction.c_snappy WHERE pk IN (4, 1, 5);
SELECT pk, token(pk) FROM set6_compaction.c_snappy WHERE token(pk) > token(1);
SELECT pk FROM set6_compaction.c_snappy WHERE token(pk) >= -3000000000000000000 AND token(pk) < 3000000000000000000;
SELECT COUNT(*) FROM set6_compaction.c_snappy;
SELECT pk, WRITETIME(v) FROM set6_compaction.c_snappy WHERE pk = 2;
-- c_deflate
SELECT * FROM set6_compaction.c_deflate;
SELECT * FROM set6_compaction.c_deflate WHERE pk = 2;
SELECT * FROM set6_compaction.c_deflate WHERE pk = 3;
SELECT pk, v FROM set6_compaction.c_deflate WHERE pk IN (4, 1, 5);
SELECT pk, token(pk) FROM set6_compaction.c_deflate WHERE token(pk) > token(1);
SELECT pk FROM set6_compaction.c_deflate WHERE token(pk) >= -3000000000000000000 AND token(pk) < 3000000000000000000;
SELECT COUNT(*) FROM set6_compaction.c_deflate;
SELECT pk, WRITETIME(v) FROM set6_compaction.c_deflate WHERE pk = 2;
-- c_lz4_1k: rows over several 1 KiB chunks
SELECT * FROM set6_compaction.c_lz4_1k;
SELECT * FROM set6_compaction.c_lz4_1k WHERE pk = 1 AND ck >= 10 AND ck < 15;
SELECT * FROM set6_compaction.c_lz4_1k WHERE pk = 0;
SELECT * FROM set6_compaction.c_lz4_1k WHERE pk = 2 AND ck = 7;
SELECT * FROM set6_compaction.c_lz4_1k WHERE pk = 3 ORDER BY ck DESC;
SELECT pk, ck FROM set6_compaction.c_lz4_1k WHERE token(pk) > token(0) LIMIT 10;
SELECT pk, ck FROM set6_compaction.c_lz4_1k WHERE token(pk) <= token(1) AND token(pk) > -9223372036854775808;
SELECT DISTINCT pk, token(pk) FROM set6_compaction.c_lz4_1k;
SELECT pk, COUNT(*), MAX(ck) FROM set6_compaction.c_lz4_1k GROUP BY pk;
SELECT pk, ck, v FROM set6_compaction.c_lz4_1k WHERE pk IN (2, 0) AND ck IN (4, 7, 9);
-- the minimum token bounding token() over a range of partitions bounds nothing
SELECT pk FROM set6_compaction.c_lz4 WHERE token(pk) <= -9223372036854775808;
SELECT COUNT(*) FROM set6_compaction.c_lz4_1k WHERE token(pk) > token(2) AND token(pk) <= -9223372036854775808;

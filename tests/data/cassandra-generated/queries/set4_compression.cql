-- SELECTs over set4_compression, answered by Cassandra (see ../README.md, "queries").
-- The same rows under every compressor: each table gets the same statements.
-- c_none
SELECT COUNT(*), MIN(num), MAX(num), SUM(num), MIN(ck), MAX(ck) FROM set4_compression.c_none;
SELECT * FROM set4_compression.c_none WHERE pk = 2 AND ck = 17;
SELECT pk, ck, raw FROM set4_compression.c_none WHERE pk = 3 AND ck >= 30;
SELECT pk, ck, num FROM set4_compression.c_none WHERE pk = 0 AND ck < 35 ORDER BY ck DESC LIMIT 5;
SELECT pk, ck FROM set4_compression.c_none WHERE pk IN (1, 3) AND ck IN (0, 39) ORDER BY ck DESC;
SELECT pk, ck, num FROM set4_compression.c_none WHERE num > 9000000000000000000 ALLOW FILTERING;
SELECT pk, COUNT(*), MAX(txt) FROM set4_compression.c_none GROUP BY pk;
SELECT * FROM set4_compression.c_none;
SELECT pk, ck, txt FROM set4_compression.c_none PER PARTITION LIMIT 2;
SELECT DISTINCT pk FROM set4_compression.c_none;
SELECT pk, ck, WRITETIME(txt), TTL(raw) FROM set4_compression.c_none WHERE pk = 1 LIMIT 6;
SELECT pk, ck FROM set4_compression.c_none WHERE txt = 'sed ipsum sed labore labore dolor incididunt incididunt sit adipiscing elit' ALLOW FILTERING;
SELECT pk, ck FROM set4_compression.c_none WHERE token(pk) > token(1) LIMIT 12;
-- c_lz4_4k
SELECT COUNT(*), MIN(num), MAX(num), SUM(num), MIN(ck), MAX(ck) FROM set4_compression.c_lz4_4k;
SELECT * FROM set4_compression.c_lz4_4k WHERE pk = 2 AND ck = 17;
SELECT pk, ck, raw FROM set4_compression.c_lz4_4k WHERE pk = 3 AND ck >= 30;
SELECT pk, ck, num FROM set4_compression.c_lz4_4k WHERE pk = 0 AND ck < 35 ORDER BY ck DESC LIMIT 5;
SELECT pk, ck FROM set4_compression.c_lz4_4k WHERE pk IN (1, 3) AND ck IN (0, 39) ORDER BY ck DESC;
SELECT pk, ck, num FROM set4_compression.c_lz4_4k WHERE num > 9000000000000000000 ALLOW FILTERING;
SELECT pk, COUNT(*), MAX(txt) FROM set4_compression.c_lz4_4k GROUP BY pk;
-- c_lz4_16k
SELECT COUNT(*), MIN(num), MAX(num), SUM(num), MIN(ck), MAX(ck) FROM set4_compression.c_lz4_16k;
SELECT * FROM set4_compression.c_lz4_16k WHERE pk = 2 AND ck = 17;
SELECT pk, ck, raw FROM set4_compression.c_lz4_16k WHERE pk = 3 AND ck >= 30;
SELECT pk, ck, num FROM set4_compression.c_lz4_16k WHERE pk = 0 AND ck < 35 ORDER BY ck DESC LIMIT 5;
SELECT pk, ck FROM set4_compression.c_lz4_16k WHERE pk IN (1, 3) AND ck IN (0, 39) ORDER BY ck DESC;
SELECT pk, ck, num FROM set4_compression.c_lz4_16k WHERE num > 9000000000000000000 ALLOW FILTERING;
SELECT pk, COUNT(*), MAX(txt) FROM set4_compression.c_lz4_16k GROUP BY pk;
-- c_snappy_4k
SELECT COUNT(*), MIN(num), MAX(num), SUM(num), MIN(ck), MAX(ck) FROM set4_compression.c_snappy_4k;
SELECT * FROM set4_compression.c_snappy_4k WHERE pk = 2 AND ck = 17;
SELECT pk, ck, raw FROM set4_compression.c_snappy_4k WHERE pk = 3 AND ck >= 30;
SELECT pk, ck, num FROM set4_compression.c_snappy_4k WHERE pk = 0 AND ck < 35 ORDER BY ck DESC LIMIT 5;
SELECT pk, ck FROM set4_compression.c_snappy_4k WHERE pk IN (1, 3) AND ck IN (0, 39) ORDER BY ck DESC;
SELECT pk, ck, num FROM set4_compression.c_snappy_4k WHERE num > 9000000000000000000 ALLOW FILTERING;
SELECT pk, COUNT(*), MAX(txt) FROM set4_compression.c_snappy_4k GROUP BY pk;
-- c_snappy_16k
SELECT COUNT(*), MIN(num), MAX(num), SUM(num), MIN(ck), MAX(ck) FROM set4_compression.c_snappy_16k;
SELECT * FROM set4_compression.c_snappy_16k WHERE pk = 2 AND ck = 17;
SELECT pk, ck, raw FROM set4_compression.c_snappy_16k WHERE pk = 3 AND ck >= 30;
SELECT pk, ck, num FROM set4_compression.c_snappy_16k WHERE pk = 0 AND ck < 35 ORDER BY ck DESC LIMIT 5;
SELECT pk, ck FROM set4_compression.c_snappy_16k WHERE pk IN (1, 3) AND ck IN (0, 39) ORDER BY ck DESC;
SELECT pk, ck, num FROM set4_compression.c_snappy_16k WHERE num > 9000000000000000000 ALLOW FILTERING;
SELECT pk, COUNT(*), MAX(txt) FROM set4_compression.c_snappy_16k GROUP BY pk;
-- c_deflate_4k
SELECT COUNT(*), MIN(num), MAX(num), SUM(num), MIN(ck), MAX(ck) FROM set4_compression.c_deflate_4k;
SELECT * FROM set4_compression.c_deflate_4k WHERE pk = 2 AND ck = 17;
SELECT pk, ck, raw FROM set4_compression.c_deflate_4k WHERE pk = 3 AND ck >= 30;
SELECT pk, ck, num FROM set4_compression.c_deflate_4k WHERE pk = 0 AND ck < 35 ORDER BY ck DESC LIMIT 5;
SELECT pk, ck FROM set4_compression.c_deflate_4k WHERE pk IN (1, 3) AND ck IN (0, 39) ORDER BY ck DESC;
SELECT pk, ck, num FROM set4_compression.c_deflate_4k WHERE num > 9000000000000000000 ALLOW FILTERING;
SELECT pk, COUNT(*), MAX(txt) FROM set4_compression.c_deflate_4k GROUP BY pk;
SELECT * FROM set4_compression.c_deflate_4k;
SELECT pk, ck, txt FROM set4_compression.c_deflate_4k PER PARTITION LIMIT 2;
SELECT DISTINCT pk FROM set4_compression.c_deflate_4k;
SELECT pk, ck, WRITETIME(txt), TTL(raw) FROM set4_compression.c_deflate_4k WHERE pk = 1 LIMIT 6;
SELECT pk, ck FROM set4_compression.c_deflate_4k WHERE txt = 'sed ipsum sed labore labore dolor incididunt incididunt sit adipiscing elit' ALLOW FILTERING;
SELECT pk, ck FROM set4_compression.c_deflate_4k WHERE token(pk) > token(1) LIMIT 12;
-- c_deflate_16k
SELECT COUNT(*), MIN(num), MAX(num), SUM(num), MIN(ck), MAX(ck) FROM set4_compression.c_deflate_16k;
SELECT * FROM set4_compression.c_deflate_16k WHERE pk = 2 AND ck = 17;
SELECT pk, ck, raw FROM set4_compression.c_deflate_16k WHERE pk = 3 AND ck >= 30;
SELECT pk, ck, num FROM set4_compression.c_deflate_16k WHERE pk = 0 AND ck < 35 ORDER BY ck DESC LIMIT 5;
SELECT pk, ck FROM set4_compression.c_deflate_16k WHERE pk IN (1, 3) AND ck IN (0, 39) ORDER BY ck DESC;
SELECT pk, ck, num FROM set4_compression.c_deflate_16k WHERE num > 9000000000000000000 ALLOW FILTERING;
SELECT pk, COUNT(*), MAX(txt) FROM set4_compression.c_deflate_16k GROUP BY pk;
-- c_zstd_4k
SELECT COUNT(*), MIN(num), MAX(num), SUM(num), MIN(ck), MAX(ck) FROM set4_compression.c_zstd_4k;
SELECT * FROM set4_compression.c_zstd_4k WHERE pk = 2 AND ck = 17;
SELECT pk, ck, raw FROM set4_compression.c_zstd_4k WHERE pk = 3 AND ck >= 30;
SELECT pk, ck, num FROM set4_compression.c_zstd_4k WHERE pk = 0 AND ck < 35 ORDER BY ck DESC LIMIT 5;
SELECT pk, ck FROM set4_compression.c_zstd_4k WHERE pk IN (1, 3) AND ck IN (0, 39) ORDER BY ck DESC;
SELECT pk, ck, num FROM set4_compression.c_zstd_4k WHERE num > 9000000000000000000 ALLOW FILTERING;
SELECT pk, COUNT(*), MAX(txt) FROM set4_compression.c_zstd_4k GROUP BY pk;
-- c_zstd_16k
SELECT COUNT(*), MIN(num), MAX(num), SUM(num), MIN(ck), MAX(ck) FROM set4_compression.c_zstd_16k;
SELECT * FROM set4_compression.c_zstd_16k WHERE pk = 2 AND ck = 17;
SELECT pk, ck, raw FROM set4_compression.c_zstd_16k WHERE pk = 3 AND ck >= 30;
SELECT pk, ck, num FROM set4_compression.c_zstd_16k WHERE pk = 0 AND ck < 35 ORDER BY ck DESC LIMIT 5;
SELECT pk, ck FROM set4_compression.c_zstd_16k WHERE pk IN (1, 3) AND ck IN (0, 39) ORDER BY ck DESC;
SELECT pk, ck, num FROM set4_compression.c_zstd_16k WHERE num > 9000000000000000000 ALLOW FILTERING;
SELECT pk, COUNT(*), MAX(txt) FROM set4_compression.c_zstd_16k GROUP BY pk;
SELECT * FROM set4_compression.c_zstd_16k;
SELECT pk, ck, txt FROM set4_compression.c_zstd_16k PER PARTITION LIMIT 2;
SELECT DISTINCT pk FROM set4_compression.c_zstd_16k;
SELECT pk, ck, WRITETIME(txt), TTL(raw) FROM set4_compression.c_zstd_16k WHERE pk = 1 LIMIT 6;
SELECT pk, ck FROM set4_compression.c_zstd_16k WHERE txt = 'sed ipsum sed labore labore dolor incididunt incididunt sit adipiscing elit' ALLOW FILTERING;
SELECT pk, ck FROM set4_compression.c_zstd_16k WHERE token(pk) > token(1) LIMIT 12;
-- c_lz4_min_ratio
SELECT COUNT(*), MIN(num), MAX(num), SUM(num), MIN(ck), MAX(ck) FROM set4_compression.c_lz4_min_ratio;
SELECT * FROM set4_compression.c_lz4_min_ratio WHERE pk = 2 AND ck = 17;
SELECT pk, ck, raw FROM set4_compression.c_lz4_min_ratio WHERE pk = 3 AND ck >= 30;
SELECT pk, ck, num FROM set4_compression.c_lz4_min_ratio WHERE pk = 0 AND ck < 35 ORDER BY ck DESC LIMIT 5;
SELECT pk, ck FROM set4_compression.c_lz4_min_ratio WHERE pk IN (1, 3) AND ck IN (0, 39) ORDER BY ck DESC;
SELECT pk, ck, num FROM set4_compression.c_lz4_min_ratio WHERE num > 9000000000000000000 ALLOW FILTERING;
SELECT pk, COUNT(*), MAX(txt) FROM set4_compression.c_lz4_min_ratio GROUP BY pk;
-- c_lz4_high
SELECT COUNT(*), MIN(num), MAX(num), SUM(num), MIN(ck), MAX(ck) FROM set4_compression.c_lz4_high;
SELECT * FROM set4_compression.c_lz4_high WHERE pk = 2 AND ck = 17;
SELECT pk, ck, raw FROM set4_compression.c_lz4_high WHERE pk = 3 AND ck >= 30;
SELECT pk, ck, num FROM set4_compression.c_lz4_high WHERE pk = 0 AND ck < 35 ORDER BY ck DESC LIMIT 5;
SELECT pk, ck FROM set4_compression.c_lz4_high WHERE pk IN (1, 3) AND ck IN (0, 39) ORDER BY ck DESC;
SELECT pk, ck, num FROM set4_compression.c_lz4_high WHERE num > 9000000000000000000 ALLOW FILTERING;
SELECT pk, COUNT(*), MAX(txt) FROM set4_compression.c_lz4_high GROUP BY pk;
-- c_zstd_level
SELECT COUNT(*), MIN(num), MAX(num), SUM(num), MIN(ck), MAX(ck) FROM set4_compression.c_zstd_level;
SELECT * FROM set4_compression.c_zstd_level WHERE pk = 2 AND ck = 17;
SELECT pk, ck, raw FROM set4_compression.c_zstd_level WHERE pk = 3 AND ck >= 30;
SELECT pk, ck, num FROM set4_compression.c_zstd_level WHERE pk = 0 AND ck < 35 ORDER BY ck DESC LIMIT 5;
SELECT pk, ck FROM set4_compression.c_zstd_level WHERE pk IN (1, 3) AND ck IN (0, 39) ORDER BY ck DESC;
SELECT pk, ck, num FROM set4_compression.c_zstd_level WHERE num > 9000000000000000000 ALLOW FILTERING;
SELECT pk, COUNT(*), MAX(txt) FROM set4_compression.c_zstd_level GROUP BY pk;
-- the minimum token ending a token() range is the ring's end
SELECT pk, ck FROM set4_compression.c_none WHERE token(pk) > token(1) AND token(pk) < -9223372036854775808 LIMIT 12;

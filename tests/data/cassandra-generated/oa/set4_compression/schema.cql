-- set4_compression: the same rows in one table per compressor (none, LZ4, Snappy, Deflate, Zstd) and chunk size (4 and 16 KiB)
-- Written by Apache Cassandra 5.0.9 (format big)

CREATE KEYSPACE set4_compression WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TABLE set4_compression.c_none (
  pk int,
  ck int,
  txt text,
  num bigint,
  raw blob,
  PRIMARY KEY (pk, ck)
) WITH ID = e57c60a9-f4e1-373c-bb29-7be849e97425
  AND compression = {'enabled': 'false'};

CREATE TABLE set4_compression.c_lz4_4k (
  pk int,
  ck int,
  txt text,
  num bigint,
  raw blob,
  PRIMARY KEY (pk, ck)
) WITH ID = 4527afd6-3d16-30cf-9097-38e52e77c447
  AND compression = {'class': 'LZ4Compressor', 'chunk_length_in_kb': '4'};

CREATE TABLE set4_compression.c_lz4_16k (
  pk int,
  ck int,
  txt text,
  num bigint,
  raw blob,
  PRIMARY KEY (pk, ck)
) WITH ID = 4f2364d3-3cdb-3745-8953-00e6277d274c
  AND compression = {'class': 'LZ4Compressor', 'chunk_length_in_kb': '16'};

CREATE TABLE set4_compression.c_snappy_4k (
  pk int,
  ck int,
  txt text,
  num bigint,
  raw blob,
  PRIMARY KEY (pk, ck)
) WITH ID = 8e9f00cb-a27a-3b19-bddb-ae316d9d29a8
  AND compression = {'class': 'SnappyCompressor', 'chunk_length_in_kb': '4'};

CREATE TABLE set4_compression.c_snappy_16k (
  pk int,
  ck int,
  txt text,
  num bigint,
  raw blob,
  PRIMARY KEY (pk, ck)
) WITH ID = 5602182d-32b8-38e3-851e-6cbe102de50d
  AND compression = {'class': 'SnappyCompressor', 'chunk_length_in_kb': '16'};

CREATE TABLE set4_compression.c_deflate_4k (
  pk int,
  ck int,
  txt text,
  num bigint,
  raw blob,
  PRIMARY KEY (pk, ck)
) WITH ID = 7804eec5-e0d3-332b-a46b-04ae68972017
  AND compression = {'class': 'DeflateCompressor', 'chunk_length_in_kb': '4'};

CREATE TABLE set4_compression.c_deflate_16k (
  pk int,
  ck int,
  txt text,
  num bigint,
  raw blob,
  PRIMARY KEY (pk, ck)
) WITH ID = f3424ae2-4f77-30aa-8e12-519bb505d4b6
  AND compression = {'class': 'DeflateCompressor', 'chunk_length_in_kb': '16'};

CREATE TABLE set4_compression.c_zstd_4k (
  pk int,
  ck int,
  txt text,
  num bigint,
  raw blob,
  PRIMARY KEY (pk, ck)
) WITH ID = a6359975-3a24-3258-9294-0740bc545322
  AND compression = {'class': 'ZstdCompressor', 'chunk_length_in_kb': '4'};

CREATE TABLE set4_compression.c_zstd_16k (
  pk int,
  ck int,
  txt text,
  num bigint,
  raw blob,
  PRIMARY KEY (pk, ck)
) WITH ID = add2752c-76c9-30f5-82bc-4db5c54a51b8
  AND compression = {'class': 'ZstdCompressor', 'chunk_length_in_kb': '16'};

CREATE TABLE set4_compression.c_lz4_min_ratio (
  pk int,
  ck int,
  txt text,
  num bigint,
  raw blob,
  PRIMARY KEY (pk, ck)
) WITH ID = b03911b1-55ac-3d36-8eb1-6bacf896ba85
  AND compression = {'class': 'LZ4Compressor', 'chunk_length_in_kb': '4', 'min_compress_ratio': '1.1'};

CREATE TABLE set4_compression.c_lz4_high (
  pk int,
  ck int,
  txt text,
  num bigint,
  raw blob,
  PRIMARY KEY (pk, ck)
) WITH ID = 79f02881-4579-3703-a2e7-631a8d8cc721
  AND compression = {'class': 'LZ4Compressor', 'chunk_length_in_kb': '8', 'lz4_compressor_type': 'high', 'lz4_high_compressor_level': '9'};

CREATE TABLE set4_compression.c_zstd_level (
  pk int,
  ck int,
  txt text,
  num bigint,
  raw blob,
  PRIMARY KEY (pk, ck)
) WITH ID = 2d6b7e0c-d292-3399-b798-e8d1e89dfb8c
  AND compression = {'class': 'ZstdCompressor', 'chunk_length_in_kb': '8', 'compression_level': '-3'};


-- set6_compaction: tables of a few generations compacted into one by Cassandra (see ../../README.md)
CREATE KEYSPACE set6_compaction WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};
CREATE TABLE set6_compaction.c_none (pk int PRIMARY KEY, v text) WITH ID = 6dac1e86-37b6-3ab4-97e9-9726dfeaf308 AND compression = {'enabled': 'false'};
CREATE TABLE set6_compaction.c_lz4 (pk int PRIMARY KEY, v text) WITH ID = ee85ece5-02e4-371e-be6b-03b5425cdae4 AND compression = {'class': 'LZ4Compressor'};
CREATE TABLE set6_compaction.c_zstd (pk int PRIMARY KEY, v text) WITH ID = 24b4d931-ef0b-3a39-8f1a-1818b98185cf AND compression = {'class': 'ZstdCompressor'};
CREATE TABLE set6_compaction.c_snappy (pk int PRIMARY KEY, v text) WITH ID = 65f12fd5-1121-382d-92a2-a2507e635798 AND compression = {'class': 'SnappyCompressor'};
CREATE TABLE set6_compaction.c_deflate (pk int PRIMARY KEY, v text) WITH ID = 7228bd1a-e3eb-33b4-85c5-c5738d048985 AND compression = {'class': 'DeflateCompressor'};
CREATE TABLE set6_compaction.c_lz4_1k (pk int, ck int, v text, PRIMARY KEY (pk, ck)) WITH ID = f91ca6fd-c861-3a48-b55c-b0e6e6f4544b AND compression = {'class': 'LZ4Compressor', 'chunk_length_in_kb': '1'};

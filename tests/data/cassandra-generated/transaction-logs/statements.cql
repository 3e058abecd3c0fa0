-- One statement per line; "-- flush" ends a generation. Two generations for the compaction to merge:
-- rows, then more rows, an overwrite, a row deletion, a range deletion and a partition deletion.
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (0, 0, 'g1-0-0') USING TIMESTAMP 1717200000000001
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (0, 1, 'g1-0-1') USING TIMESTAMP 1717200000000002
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (0, 2, 'g1-0-2') USING TIMESTAMP 1717200000000003
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (0, 3, 'g1-0-3') USING TIMESTAMP 1717200000000004
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (0, 4, 'g1-0-4') USING TIMESTAMP 1717200000000005
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (1, 0, 'g1-1-0') USING TIMESTAMP 1717200000000006
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (1, 1, 'g1-1-1') USING TIMESTAMP 1717200000000007
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (1, 2, 'g1-1-2') USING TIMESTAMP 1717200000000008
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (1, 3, 'g1-1-3') USING TIMESTAMP 1717200000000009
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (1, 4, 'g1-1-4') USING TIMESTAMP 1717200000000010
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (2, 0, 'g1-2-0') USING TIMESTAMP 1717200000000011
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (2, 1, 'g1-2-1') USING TIMESTAMP 1717200000000012
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (2, 2, 'g1-2-2') USING TIMESTAMP 1717200000000013
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (2, 3, 'g1-2-3') USING TIMESTAMP 1717200000000014
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (2, 4, 'g1-2-4') USING TIMESTAMP 1717200000000015
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (3, 0, 'g1-3-0') USING TIMESTAMP 1717200000000016
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (3, 1, 'g1-3-1') USING TIMESTAMP 1717200000000017
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (3, 2, 'g1-3-2') USING TIMESTAMP 1717200000000018
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (3, 3, 'g1-3-3') USING TIMESTAMP 1717200000000019
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (3, 4, 'g1-3-4') USING TIMESTAMP 1717200000000020
-- flush
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (2, 3, 'g2-2-3') USING TIMESTAMP 1717200000000021
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (2, 4, 'g2-2-4') USING TIMESTAMP 1717200000000022
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (2, 5, 'g2-2-5') USING TIMESTAMP 1717200000000023
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (2, 6, 'g2-2-6') USING TIMESTAMP 1717200000000024
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (3, 3, 'g2-3-3') USING TIMESTAMP 1717200000000025
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (3, 4, 'g2-3-4') USING TIMESTAMP 1717200000000026
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (3, 5, 'g2-3-5') USING TIMESTAMP 1717200000000027
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (3, 6, 'g2-3-6') USING TIMESTAMP 1717200000000028
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (4, 3, 'g2-4-3') USING TIMESTAMP 1717200000000029
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (4, 4, 'g2-4-4') USING TIMESTAMP 1717200000000030
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (4, 5, 'g2-4-5') USING TIMESTAMP 1717200000000031
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (4, 6, 'g2-4-6') USING TIMESTAMP 1717200000000032
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (5, 3, 'g2-5-3') USING TIMESTAMP 1717200000000033
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (5, 4, 'g2-5-4') USING TIMESTAMP 1717200000000034
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (5, 5, 'g2-5-5') USING TIMESTAMP 1717200000000035
INSERT INTO transaction_logs.t (pk, ck, v) VALUES (5, 6, 'g2-5-6') USING TIMESTAMP 1717200000000036
UPDATE transaction_logs.t USING TIMESTAMP 1717200000000037 SET v = 'overwritten' WHERE pk = 0 AND ck = 0
DELETE FROM transaction_logs.t USING TIMESTAMP 1717200000000038 WHERE pk = 1 AND ck = 2
DELETE FROM transaction_logs.t USING TIMESTAMP 1717200000000039 WHERE pk = 2 AND ck > 0 AND ck < 3
DELETE FROM transaction_logs.t USING TIMESTAMP 1717200000000040 WHERE pk = 3

-- Generation 2, written with schema.cql: ver (a, b, p, c) and pt (x, y). Key 1's
-- set gains the element generation 1 holds, written again with the longer types
-- (Cassandra's comparator finds the two equal: one element), and grown.c writes
-- again the clustering {a: 1, b: 'x'} (one row) beside a new one.
INSERT INTO grown.t (k, v, fv, lv, sv, mv, tv, fl, fm, vp) VALUES (2, {a: 2, b: 'y', p: {x: 20, y: 'q'}, c: true}, {a: 2, b: 'y', p: {x: 20, y: 'q'}, c: true}, [{a: 2, b: 'y', p: {x: 20, y: 'q'}, c: true}], {{a: 2, b: 'y', p: {x: 20, y: 'q'}, c: true}}, {7: {a: 2, b: 'y', p: {x: 20, y: 'q'}, c: true}}, (6, {a: 2, b: 'y', p: {x: 20, y: 'q'}, c: true}), [{a: 2, b: 'y', p: {x: 20, y: 'q'}, c: true}], {{a: 2, b: 'y', p: {x: 20, y: 'q'}, c: true}: 4}, {x: 20, y: 'q'}) USING TIMESTAMP 1717200000000011;
UPDATE grown.t USING TIMESTAMP 1717200000000012 SET sv = sv + {{a: 1, b: 'x', p: {x: 10}}, {a: 9, b: 'w', c: false}} WHERE k = 1;
INSERT INTO grown.c (k, ck, n) VALUES (1, {a: 1, b: 'x'}, 11) USING TIMESTAMP 1717200000000013;
INSERT INTO grown.c (k, ck, n) VALUES (1, {a: 1, b: 'x', c: true}, 12) USING TIMESTAMP 1717200000000014;

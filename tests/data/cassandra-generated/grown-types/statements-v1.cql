-- Generation 1, written with schema-v1.cql: ver (a, b, p) and pt (x), at every depth.
INSERT INTO grown.t (k, v, fv, lv, sv, mv, tv, fl, fm, vp) VALUES (1, {a: 1, b: 'x', p: {x: 10}}, {a: 1, b: 'x', p: {x: 10}}, [{a: 1, b: 'x', p: {x: 10}}], {{a: 1, b: 'x', p: {x: 10}}}, {7: {a: 1, b: 'x', p: {x: 10}}}, (5, {a: 1, b: 'x', p: {x: 10}}), [{a: 1, b: 'x', p: {x: 10}}], {{a: 1, b: 'x', p: {x: 10}}: 3}, {x: 10}) USING TIMESTAMP 1717200000000001;
INSERT INTO grown.t (k, fv) VALUES (3, {a: 3, b: 'z'}) USING TIMESTAMP 1717200000000002;
INSERT INTO grown.c (k, ck, n) VALUES (1, {a: 1, b: 'x'}, 1) USING TIMESTAMP 1717200000000003;
INSERT INTO grown.c (k, ck, n) VALUES (1, {a: 2, b: 'x'}, 2) USING TIMESTAMP 1717200000000004;
INSERT INTO grown.o (k, v, fv) VALUES (1, {a: 1, b: 'x', p: {x: 10}}, {a: 1, b: 'x', p: {x: 10}}) USING TIMESTAMP 1717200000000005;

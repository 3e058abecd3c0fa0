-- One generation, written with schema-written.cql.
INSERT INTO rn.t (k, c, w, v, l, s, mp, tu, bx, ve) VALUES ({a: 1, b: 'x'}, {a: 2, b: 'y'}, {a: 1, b: 'x'}, {a: 3, b: 'z'}, [{a: 1, b: 'x'}], {{a: 1, b: 'x'}}, {{a: 1, b: 'x'}: 7}, (5, {a: 1, b: 'x'}), {u: {a: 1, b: 'x'}, z: 9}, [{a: 1, b: 'x'}, {a: 2, b: null}]) USING TIMESTAMP 1717200000000001;
INSERT INTO rn.t (k, c, w) VALUES ({a: 2, b: null}, {a: null, b: 'q'}, {a: 4}) USING TIMESTAMP 1717200000000002;

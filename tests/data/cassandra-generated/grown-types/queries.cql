-- SELECTs over both generations, answered by Cassandra 5.0 with schema.cql into answers.jsonl.
SELECT * FROM grown.t;
SELECT JSON * FROM grown.t;
SELECT k, fv.c, fv.p, v.c, v.p, vp.y FROM grown.t;
SELECT k, toJson(fv), toJson(lv), toJson(sv), toJson(mv), toJson(tv), toJson(fl), toJson(fm), toJson(v) FROM grown.t;
SELECT * FROM grown.t WHERE k = 1;
SELECT k, fv, v FROM grown.t WHERE k IN (1, 3);
SELECT k FROM grown.t WHERE fv = {a: 1, b: 'x', p: {x: 10}} ALLOW FILTERING;
SELECT k FROM grown.t WHERE fv = {a: 1, b: 'x', p: {x: 10, y: null}, c: null} ALLOW FILTERING;
SELECT k FROM grown.t WHERE vp = {x: 10} ALLOW FILTERING;
SELECT k FROM grown.t WHERE sv CONTAINS {a: 1, b: 'x', p: {x: 10}} ALLOW FILTERING;
SELECT * FROM grown.c;
SELECT JSON * FROM grown.c;
SELECT k, ck.c, n FROM grown.c WHERE k = 1 AND ck = {a: 1, b: 'x'};
SELECT * FROM grown.o;
SELECT JSON k, fv.c, v.c, fv.p FROM grown.o;
-- slices bounded by literals written with the type's fields before it grew: the field left out is null
SELECT k, ck, n FROM grown.c WHERE k = 1 AND ck > {a: 1, b: 'x'};
SELECT k, ck, n FROM grown.c WHERE k = 1 AND ck <= {a: 1, b: 'x'};
SELECT k, ck, n FROM grown.c WHERE k = 1 AND ck >= {b: 'x', a: 1} AND ck < {a: 2};
SELECT k, ck, n FROM grown.c WHERE k = 1 AND ck < {a: 1, b: 'x', c: true};
SELECT k, ck, n FROM grown.c WHERE k = 1 AND ck IN ({a: 1, b: 'x'}, {a: 2, b: 'x', c: null});
SELECT k FROM grown.t WHERE fv > {a: 1, b: 'x'} ALLOW FILTERING;
SELECT k FROM grown.t WHERE fv <= {a: 1, b: 'x', p: {x: 10}} ALLOW FILTERING;
SELECT k FROM grown.t WHERE fv < {a: 3, b: 'z', p: {x: 0}} ALLOW FILTERING;
SELECT k FROM grown.t WHERE vp >= {x: 10} ALLOW FILTERING;
SELECT k FROM grown.t WHERE k = 99999 AND mv[1 / 0] = {a: 1, b: 'x'} ALLOW FILTERING;
SELECT k FROM grown.t WHERE mv[7 % 0] = {a: 1, b: 'x'} ALLOW FILTERING;

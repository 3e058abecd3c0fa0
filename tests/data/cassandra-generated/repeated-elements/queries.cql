-- SELECTs over statements.cql's rows, answered by Cassandra into answers.jsonl. Each literal names an element, or
-- a key with its one value, more than once, or in another order than its type's: = and IN on a clustering
-- column, slices, multi-column relations, filters on frozen sets and maps, partition keys and token(),
-- CONTAINS, CONTAINS KEY, m[k] = v, and element selection.
SELECT v FROM rep.t WHERE p = 1 AND s = {1, 1, 2};
SELECT v FROM rep.t WHERE p = 1 AND s = {1, 1, 1};
SELECT v FROM rep.t WHERE p = 1 AND s = {2, 1};
SELECT v FROM rep.t WHERE p = 1 AND s > {1, 1, 2};
SELECT v FROM rep.t WHERE p = 1 AND s > {2, 1};
SELECT v FROM rep.t WHERE p = 1 AND s <= {3, 2, 1, 3};
SELECT v FROM rep.t WHERE p = 1 AND s >= {2, 2, 1} AND s < {4, 2, 1, 2};
SELECT v FROM rep.t WHERE p = 1 AND s IN ({1, 1, 2}, {4, 2, 1, 4});
SELECT v FROM rep.t WHERE p = 1 AND (s) = ({1, 1, 2});
SELECT v FROM rep.t WHERE p = 1 AND (s) IN (({1, 1, 2}), ({3, 3, 2, 1}));
SELECT v FROM rep.t WHERE p = 1 AND (s) > ({1, 1, 2});
SELECT p, v FROM rep.t WHERE s = {2, 1, 1} ALLOW FILTERING;
SELECT v FROM rep.t WHERE f = {1, 1, 2} ALLOW FILTERING;
SELECT v FROM rep.t WHERE f IN ({2, 2, 1}, {3, 2, 1, 3}) ALLOW FILTERING;
SELECT v FROM rep.t WHERE m = {1: 'a', 1: 'a', 2: 'b'} ALLOW FILTERING;
SELECT v FROM rep.t WHERE m IN ({2: 'b', 1: 'a', 1: 'a'}, {4: 'd', 2: 'b', 1: 'a', 4: 'd'}) ALLOW FILTERING;
SELECT v FROM rep.t WHERE m > {2: 'b', 1: 'a', 1: 'a'} ALLOW FILTERING;
SELECT * FROM rep.t WHERE p = 2;
SELECT v FROM rep.t WHERE p = 3;
SELECT v FROM rep.fk WHERE pk = {'a': 1, 'a': 1};
SELECT v FROM rep.fk WHERE pk = {'b': 2, 'a': 1, 'b': 2};
SELECT v FROM rep.fk WHERE pk IN ({'a': 1, 'a': 1}, {'c': 3, 'b': 2, 'c': 3});
SELECT v FROM rep.fk WHERE token(pk) = token({'a': 1, 'a': 1});
SELECT pk, v FROM rep.fk;
SELECT * FROM rep.w;
SELECT p FROM rep.w WHERE fs = {3, 3, 1} ALLOW FILTERING;
SELECT p FROM rep.w WHERE fm = {6: 'c', 5: 'b', 5: 'b'} ALLOW FILTERING;
SELECT p FROM rep.w WHERE ns CONTAINS {1, 1} ALLOW FILTERING;
SELECT p FROM rep.w WHERE ns CONTAINS {2, 1, 2} ALLOW FILTERING;
SELECT p FROM rep.w WHERE nk CONTAINS KEY {2, 2, 2} ALLOW FILTERING;
SELECT p FROM rep.w WHERE nk[{1, 1}] = 1 ALLOW FILTERING;
SELECT nk[{1, 1}], nk[{2, 2}] FROM rep.w WHERE p = 1;
SELECT v FROM rep.z WHERE p = 1 AND s = {0.0, -0, -0.0};
SELECT v FROM rep.z WHERE p = 1 AND s = {0.0, 0};
SELECT v FROM rep.z WHERE p = 1 AND s = {-0, -0.0};
SELECT v FROM rep.z WHERE p = 1 AND s IN ({0, -0}, {-0.0, -0.0});
SELECT v FROM rep.z WHERE p = 1 AND s > {-0.0, -0};
SELECT v FROM rep.z WHERE dm = {0.0: 1.5, -0.0: -0.0, -0: -0.0} ALLOW FILTERING;
SELECT v FROM rep.z WHERE fdm = {0.0: 1.5, -0.0: -0.0, -0: -0.0} ALLOW FILTERING;
SELECT p, s, ds, dm, fdm, tk FROM rep.z WHERE p = 1;
SELECT JSON s, ds, dm, fdm, tk FROM rep.z WHERE p = 1;

-- SELECTs over statements.cql's rows, answered by Cassandra into <format>/answers.jsonl.
-- A user-type literal's left-out field is null: bounds of a clustering slice, a filter, a nested type.
SELECT v FROM bound_terms.k WHERE p = 1 AND c > {a: 0};
SELECT v FROM bound_terms.k WHERE p = 1 AND c <= {a: 0};
SELECT v FROM bound_terms.k WHERE p = 1 AND c >= {a: 0};
SELECT v FROM bound_terms.k WHERE p = 1 AND c < {a: 0};
SELECT v FROM bound_terms.k WHERE p = 1 AND c = {a: 0};
SELECT v FROM bound_terms.k WHERE p = 1 AND c IN ({a: 0}, {a: 1});
SELECT v FROM bound_terms.k WHERE p = 1 AND c > {a: 0, b: null};
SELECT v FROM bound_terms.k WHERE p = 1 AND c > {b: 'x', a: 0};
SELECT v FROM bound_terms.k WHERE p = 1 AND c < {b: 'x', a: 0};
SELECT v FROM bound_terms.k WHERE p = 1 AND c > {b: 'a'};
SELECT v FROM bound_terms.k WHERE p = 1 AND c < {b: 'a'};
SELECT v FROM bound_terms.k WHERE p = 1 AND (c) > ({a: 0});
SELECT v FROM bound_terms.k WHERE p = 1 AND (c) <= ({a: 0});
SELECT v FROM bound_terms.k WHERE f > {a: 0} ALLOW FILTERING;
SELECT v FROM bound_terms.k WHERE f <= {a: 0} ALLOW FILTERING;
SELECT v FROM bound_terms.k WHERE f < {b: 'x', a: 0} ALLOW FILTERING;
SELECT v FROM bound_terms.k WHERE f = {a: 0} ALLOW FILTERING;
SELECT v FROM bound_terms.k WHERE f IN ({a: 0}, {b: 'x', a: 0}) ALLOW FILTERING;
SELECT v FROM bound_terms.n WHERE p = 1 AND c > {n: {a: 0}, m: 1};
SELECT v FROM bound_terms.n WHERE p = 1 AND c <= {n: {a: 0}, m: 1};
SELECT v FROM bound_terms.n WHERE p = 1 AND c > {n: {a: 0}};
SELECT v FROM bound_terms.n WHERE p = 1 AND c <= {n: {a: 0}};
SELECT v FROM bound_terms.n WHERE p = 1 AND c = {m: 1, n: {b: 'x', a: 0}};
-- token() of a user-type key written as a literal, its left-out fields null.
SELECT v FROM bound_terms.uk WHERE token(k) > token({a: 1, f2: 'k1'});
SELECT v FROM bound_terms.uk WHERE token(k) <= token({a: 3});
SELECT v FROM bound_terms.uk WHERE token(k) = token({f2: 'k2', a: 2});
SELECT v FROM bound_terms.uk WHERE token(k) >= token({a: 4, f2: 'k4'}) AND token(k) < token({a: 2, f2: 'k2'});
SELECT v FROM bound_terms.uk WHERE k = {a: 3};
-- Key columns restricted by operations and calls of constants, as by literals.
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND c_int = 3 + 4;
SELECT v FROM bound_terms.e WHERE k = 1 AND day = CAST('2024-05-01' AS date) AND c_int = 7;
SELECT v FROM bound_terms.e WHERE k = 1 AND day = toDate(1714521600000);
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND c_int = 7 AND c3 > toTimestamp(toDate(0));
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND c_int = 3 + 4 AND c3 > toTimestamp(toDate(0)) AND c4 = 1;
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND c_int = 3 + 4 AND c3 = toTimestamp(toDate(19844)) + 0 AND c4 = 1;
SELECT v FROM bound_terms.e WHERE k = 1 AND day = toDate(1714521600000) AND c_int = 3 + 4 AND c3 = '2024-05-01 10:00:00+0000' AND c4 = 0 + 1;
SELECT c_int, COUNT(*) FROM bound_terms.e WHERE k = 1 AND day = toDate(1714521600000) GROUP BY c_int;
SELECT c3, COUNT(*) FROM bound_terms.e WHERE k = 1 AND day = toDate(1714521600000) AND c_int = 3 + 4 GROUP BY c3;
SELECT v FROM bound_terms.e WHERE k = 1 + 0 AND day = '2024-05-01';
SELECT v FROM bound_terms.e WHERE k IN (1 + 0, 2) AND day = '2024-05-01';
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND c_int IN (3 + 4, 8);
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND c_int > 3 + 4;
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND c_int >= 3 + 4 AND c_int < CAST(8.5 AS int);
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND c_int = 3 + 4 ORDER BY c3 DESC;
SELECT v FROM bound_terms.e WHERE k = 1 AND day = 1 + 1;
SELECT v FROM bound_terms.e WHERE token(k, day) >= token(1 + 0, toDate(1714521600000));
SELECT DISTINCT k, day FROM bound_terms.e WHERE k = 0 + 1 AND day IN (toDate(1714521600000), '2024-05-02');

-- A user-type literal that names a field twice takes the later value, as Cassandra's parser keeps it.
SELECT v FROM bound_terms.k WHERE p = 1 AND c = {a: 0, a: 1};
SELECT v FROM bound_terms.k WHERE p = 1 AND c IN ({a: 1, a: 0}, {a: 5});
SELECT v FROM bound_terms.k WHERE p = 1 AND c > {b: 'x', a: 0, b: null};
SELECT v FROM bound_terms.k WHERE f = {a: 'x', a: 0} ALLOW FILTERING;
SELECT v FROM bound_terms.n WHERE p = 1 AND c = {m: 2, n: {b: 'x', a: 0}, m: 1};
SELECT v FROM bound_terms.uk WHERE token(k) = token({a: 2, f2: 'zz', f2: 'k2'});
SELECT v FROM bound_terms.uk WHERE k = {a: 2, f2: 'zz', f2: 'k2'};

-- Bind markers Cassandra's parser refuses: a multi-column IN list holds tuples or markers (each standing for a
-- tuple), not both. A marker inside an operation it cannot type: Cassandra asks for a type hint, which this system
-- does not read (the refusal says so instead).
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND (c_int, c3) IN ((?, ?), ?);
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND (c_int, c3) IN ((1, '2024-01-01'), (?, ?), ?);
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND (c_int) IN ((1), ?);
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND (c_int, c3) IN (?, ?, (?, ?));
-- Nor anything else: an item that is neither a tuple nor a marker is refused at its first token, after a tuple
-- as a mismatch, after a marker or first in the list with no alternative, with markers or without.
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND (c_int, c3) IN (?, 1);
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND (c_int, c3) IN (?, blobAsInt(?));
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND (c_int, c3) IN ((?, ?), [1, 2]);
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND (c_int, c3) IN ((1, '2024-01-01'), 'x');
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND (c_int, c3) IN ((1, '2024-01-01'), -1);
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND (c_int, c3) IN ((1, '2024-01-01'), null);
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND (c_int, c3) IN ((1, '2024-01-01'), 1 + 1);
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND (c_int, c3) IN (1, (1, '2024-01-01'));
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND (c_int) IN (1, 2);
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND (c_int) IN ((1), 2);
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND (c_int) IN ((1), (2));
SELECT v FROM bound_terms.e WHERE k = ? + 1 AND day = '2024-05-01';
SELECT v FROM bound_terms.e WHERE k = 1 AND day = '2024-05-01' AND c_int > 1 + ?;

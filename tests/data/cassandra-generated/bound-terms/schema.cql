-- Tables whose SELECTs compare columns with terms typed by their place:
-- user-type literals that leave fields out (a clustering column, a filtered
-- regular column, a nested type, a partition key bounded through token()),
-- and key columns restricted by operations and calls of constants.

CREATE KEYSPACE bound_terms WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TYPE bound_terms.t2 (a int, b text);

CREATE TYPE bound_terms.kt (a int, f2 text);

CREATE TYPE bound_terms.nest (n frozen<t2>, m int);

CREATE TABLE bound_terms.k (p int, c frozen<t2>, v int, f frozen<t2>, PRIMARY KEY (p, c)) WITH ID = 7e5a3d10-0000-4000-8000-000000000001;

CREATE TABLE bound_terms.n (p int, c frozen<nest>, v int, PRIMARY KEY (p, c)) WITH ID = 7e5a3d10-0000-4000-8000-000000000002;

CREATE TABLE bound_terms.uk (k frozen<kt> PRIMARY KEY, v int) WITH ID = 7e5a3d10-0000-4000-8000-000000000003;

CREATE TABLE bound_terms.e (k int, day date, c_int int, c3 timestamp, c4 int, v int, PRIMARY KEY ((k, day), c_int, c3, c4)) WITH ID = 7e5a3d10-0000-4000-8000-000000000004;

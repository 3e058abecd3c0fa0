-- INSERT JSON of float and double values given as strings in the forms Float.parseFloat and Double.parseDouble read
-- (white space around them, a type suffix, hexadecimal significands and binary exponents), and as JSON numbers no
-- double holds, which Jackson reads as Infinity; a decimal and an int keep refusing white space.

CREATE KEYSPACE fj WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TABLE fj.t (k int PRIMARY KEY, f float, d double, lf list<float>, ld list<double>, sf set<float>, mf map<int, float>, md map<int, double>, kf map<float, int>, kd map<double, int>, tu frozen<tuple<float, double>>);

CREATE TABLE fj.ck (k int, c float, e double, v int, PRIMARY KEY (k, c, e));

CREATE TABLE fj.other (k int PRIMARY KEY, de decimal, i int);

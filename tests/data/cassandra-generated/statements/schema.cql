-- The tables of the statement corpus (statements.cql), applied by the fixture tool's apply command.

CREATE KEYSPACE stmts WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TYPE stmts.addr (street text, zip int, tags frozen<set<text>>);

CREATE TABLE stmts.scalars (k int, c int, v text, a ascii, n int, big bigint, b blob, bo boolean, d double, f float, ts timestamp, u uuid, tu timeuuid, ip inet, vi varint, ti tinyint, si smallint, dt date, tm time, PRIMARY KEY (k, c)) WITH ID = a5553897-2d8d-358c-b797-5c20b4102a74;

CREATE TABLE stmts.colls (k int PRIMARY KEY, l list<int>, s set<text>, m map<text, int>, fl frozen<list<int>>, fs frozen<set<int>>, fm frozen<map<int, text>>, ls list<frozen<set<int>>>) WITH ID = 4f786fe6-3855-339d-864a-cc69f52960f7;

CREATE TABLE stmts.udts (k int, c int, a addr, fa frozen<addr>, t tuple<int, text>, la list<frozen<addr>>, PRIMARY KEY (k, c)) WITH ID = 334358ee-bf30-3790-bc66-dfdd26344415;

CREATE TABLE stmts.statics (k int, c int, s int static, sl list<int> static, sa addr static, v int, PRIMARY KEY (k, c)) WITH ID = 56d67127-9c30-3b3b-962c-f52f60aff3b8;

CREATE TABLE stmts.multi (k1 int, k2 text, c1 int, c2 int, v int, w text, PRIMARY KEY ((k1, k2), c1, c2)) WITH ID = 89d4f86c-29cd-327d-82e6-9b660798e0b7 AND CLUSTERING ORDER BY (c1 ASC, c2 DESC);

CREATE TABLE stmts.nocl (k text PRIMARY KEY, v int, w text) WITH ID = b9e8936c-ffa2-3a4f-b3fa-5e5c8a951363;

CREATE TABLE stmts.mixed (k int, c int, v int, t text, l list<int>, s set<int>, m map<int, int>, fl frozen<list<int>>, st int static, u addr, PRIMARY KEY (k, c)) WITH ID = 3327d000-aa4e-38ff-8fd1-f019bf707435;

CREATE TABLE stmts.ties (k int, c int, v int, t text, s set<int>, m map<int, int>, fl frozen<list<int>>, st int static, u addr, PRIMARY KEY (k, c)) WITH ID = 94da6814-875a-3f36-b397-5f06d511f8f6;

CREATE TABLE stmts.diffs (k int, c int, v int, d decimal, ts timestamp, l list<int>, m map<text, int>, vi varint, ti tinyint, si smallint, dt date, tm time, du duration, db double, tp tuple<int, text>, fa frozen<addr>, PRIMARY KEY (k, c)) WITH ID = 8aa4f329-8255-307a-9460-8d50d0cc41e8;

CREATE TABLE stmts.ttl_default (k int PRIMARY KEY, v int, w text) WITH ID = 9d484682-875a-3066-8c4e-b3c9af1e0e89 AND default_time_to_live = 100000000;

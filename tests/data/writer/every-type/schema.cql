-- Every column type a writable schema can hold: the native types, collections frozen and not, tuples, user types
-- frozen, not frozen and nested, and vectors of each kind of element, as regular, static and key columns.
CREATE KEYSPACE ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};
CREATE TYPE ks.point (x int, y int);
CREATE TYPE ks.shape (name text, at frozen<point>, tags frozen<list<text>>, dims vector<float, 2>);
CREATE TYPE ks.holder (s frozen<shape>, v vector<frozen<point>, 2>, l frozen<list<frozen<point>>>);
CREATE TABLE ks.every (
  pk int, pkv vector<int, 2>, ck text, ckv vector<float, 1>,
  c_ascii ascii, c_bigint bigint, c_blob blob, c_boolean boolean, c_date date, c_decimal decimal, c_double double,
  c_duration duration, c_float float, c_inet inet, c_int int, c_smallint smallint, c_text text, c_time time,
  c_timestamp timestamp, c_timeuuid timeuuid, c_tinyint tinyint, c_uuid uuid, c_varchar varchar, c_varint varint,
  l list<int>, s set<text>, m map<text, int>, fl frozen<list<int>>, fs frozen<set<text>>, fm frozen<map<int, text>>,
  lf list<frozen<map<int, text>>>, mn frozen<map<text, frozen<list<frozen<set<int>>>>>>,
  t tuple<int, text>, tn tuple<int, frozen<list<text>>, tuple<text, boolean>>,
  u point, fu frozen<point>, us shape, fus frozen<shape>, uh holder, fuh frozen<holder>, lu list<frozen<point>>,
  vf vector<float, 2>, vd vector<double, 1>, vt vector<text, 3>, vl frozen<list<vector<int, 2>>>,
  vtu tuple<vector<float, 1>, int>, vu vector<frozen<point>, 2>, vp vector<point, 1>, vv vector<vector<int, 2>, 2>,
  vfl vector<frozen<list<int>>, 2>, lv list<vector<int, 2>>, mv map<text, vector<float, 2>>,
  st int static, sv vector<float, 2> static, su point static, sl list<int> static,
  PRIMARY KEY ((pk, pkv), ck, ckv)
) WITH CLUSTERING ORDER BY (ck DESC, ckv ASC);

-- Tuple literals of fewer elements than their types, which Cassandra takes and stores as the elements given: read
-- back, the missing elements are null (Cassandra's own rendering of such a value fails).

CREATE KEYSPACE st WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TYPE st.holder (tp frozen<tuple<int, int>>, n int);

CREATE TABLE st.t (k int, c frozen<tuple<int, int, int>>, v int, t frozen<tuple<float, double, inet>>, l list<frozen<tuple<int, int>>>, fl frozen<list<frozen<tuple<int, int>>>>, s set<frozen<tuple<int, int>>>, m map<frozen<tuple<int, int>>, frozen<tuple<int, int>>>, rd tuple<int, int, int>, nt frozen<tuple<int, frozen<tuple<int, int>>>>, u frozen<holder>, PRIMARY KEY (k, c));

-- inet values written as texts Java's InetAddress.getByName reads: an IPv4-mapped IPv6 address in each of its
-- forms is the IPv4 address (4 bytes), an IPv4-compatible or translated one stays an IPv6 address (16 bytes), and
-- the short IPv4 forms fill the bytes the others leave.

CREATE KEYSPACE mi WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TYPE mi.host (addr inet, port int);

CREATE TABLE mi.t (k inet, c int, v int, s frozen<set<inet>>, PRIMARY KEY (k, c));

CREATE TABLE mi.first (k inet, c int, v int, s frozen<set<inet>>, PRIMARY KEY (k, c));

CREATE TABLE mi.p (k int, c inet, a inet, ss set<inet>, fs frozen<set<inet>>, l list<inet>, m map<inet, inet>, fm frozen<map<inet, int>>, tp frozen<tuple<inet, int>>, u host, fu frozen<host>, PRIMARY KEY (k, c));

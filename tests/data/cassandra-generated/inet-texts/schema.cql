-- inet values written and looked up as texts Java's InetAddress.getByName reads: an IPv6 text whose embedded IPv4
-- part has leading zeros, groups of more than four hexadecimal digits, a numeric scope (dropped: the address is
-- stored alone), and INSERT JSON map keys in the short IPv4 forms.

CREATE KEYSPACE it WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};

CREATE TABLE it.p (k int, c inet, d int, a inet, s set<inet>, fs frozen<set<inet>>, l list<inet>, m map<inet, int>, fm frozen<map<inet, int>>, tp frozen<tuple<inet, int>>, PRIMARY KEY (k, c, d));

CREATE TABLE it.pk (k inet, c int, v int, PRIMARY KEY (k, c));

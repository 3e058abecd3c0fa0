-- Every row Cassandra wrote.
SELECT k, bl, l, s, m, fm, tp, u, un FROM jsonblob.t;
SELECT k, c, v FROM jsonblob.kb;

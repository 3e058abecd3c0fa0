-- Rows and columns that hold no short tuple render; those that hold one fail in Cassandra's rendering
-- (IndexOutOfBoundsException), and read back with the missing elements null. A short tuple equals the tuple whose
-- further elements are null in =, IN, slices, CONTAINS, CONTAINS KEY and filters; a frozen list's CONTAINS
-- compares the bytes.
SELECT k, c, v FROM st.t WHERE k = 1;
SELECT k, v FROM st.t WHERE k = 2;
SELECT k, c, v FROM st.t WHERE k = 2;
SELECT * FROM st.t WHERE k = 1 AND c = (1, 2, 3);
SELECT k, t FROM st.t WHERE k = 1;
SELECT k, l, fl FROM st.t WHERE k = 1 AND c = (1, 2, 4);
SELECT k, fl FROM st.t WHERE k = 1 AND c = (1, 2, 5);
SELECT k, s, m FROM st.t WHERE k = 1 AND c = (1, 2, 6);
SELECT k, rd, nt, u FROM st.t WHERE k = 1 AND c = (1, 2, 7);
SELECT JSON * FROM st.t WHERE k = 1 AND c = (1, 2, 7);
SELECT k, v FROM st.t WHERE k = 2 AND c = (1);
SELECT k, v FROM st.t WHERE k = 2 AND c = (1, null);
SELECT k, v FROM st.t WHERE k = 2 AND c = (1, null, null);
SELECT k, v FROM st.t WHERE k = 2 AND c > (1);
SELECT k, v FROM st.t WHERE k = 2 AND c >= (1, 1) AND c < (2);
SELECT k, v FROM st.t WHERE k = 2 AND c IN ((1), (1, 2), (2, null, null));
SELECT k, v FROM st.t WHERE k = 2 AND c = (1, 2);
SELECT k, v FROM st.t WHERE k = 2 ORDER BY c DESC;
SELECT k, v FROM st.t WHERE t = (1.5, 2.5) ALLOW FILTERING;
SELECT k, v FROM st.t WHERE t = (1.5, 2.5, null) ALLOW FILTERING;
SELECT k, v FROM st.t WHERE t = (0.5) ALLOW FILTERING;
SELECT k, v FROM st.t WHERE t > (1.0) ALLOW FILTERING;
SELECT k, v FROM st.t WHERE l CONTAINS (1) ALLOW FILTERING;
SELECT k, v FROM st.t WHERE l CONTAINS (1, null) ALLOW FILTERING;
SELECT k, v FROM st.t WHERE s CONTAINS (1, null) ALLOW FILTERING;
SELECT k, v FROM st.t WHERE s CONTAINS (4) ALLOW FILTERING;
SELECT k, v FROM st.t WHERE m CONTAINS KEY (1) ALLOW FILTERING;
SELECT k, v FROM st.t WHERE m CONTAINS (5, null) ALLOW FILTERING;
SELECT k, v FROM st.t WHERE fl CONTAINS (2, 3) ALLOW FILTERING;
SELECT k, v FROM st.t WHERE fl CONTAINS (1) ALLOW FILTERING;
SELECT k, v FROM st.t WHERE fl CONTAINS (1, null) ALLOW FILTERING;
SELECT k, v FROM st.t WHERE rd = (3, 4) ALLOW FILTERING;
SELECT k, v FROM st.t WHERE nt = (1, (2, null)) ALLOW FILTERING;
SELECT k, v FROM st.t WHERE u = {tp: (3, null), n: 4} ALLOW FILTERING;

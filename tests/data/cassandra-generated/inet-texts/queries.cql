-- Every row, then each looked up by the other forms of its addresses: = and IN on a clustering column and a
-- partition key, slices, multi-column relations, token(), CONTAINS, CONTAINS KEY and a filter on a regular column,
-- a frozen set and map and a tuple.
SELECT JSON * FROM it.p;
SELECT JSON * FROM it.pk;
SELECT JSON k, c, d FROM it.p WHERE k = 1 AND c = '::ffff:1.2.3.04';
SELECT JSON k, c, d FROM it.p WHERE k = 1 AND c = 'fe80::1%7';
SELECT JSON k, c, d FROM it.p WHERE k = 1 AND c IN ('::ffff:01.02.03.04', '[fe80::1%3]');
SELECT JSON k, c, d FROM it.p WHERE k = 1 AND c > '::ffff:01.02.03.04' AND c <= 'fe80::1%8';
SELECT JSON k, c, d FROM it.p WHERE k = 1 AND c >= '::ffff:1.2.3.04' AND c < 'fe80::1%8';
SELECT JSON k, c, d FROM it.p WHERE k = 1 AND (c, d) = ('fe80::1%1', 1);
SELECT JSON k, c, d FROM it.p WHERE k = 1 AND (c, d) IN (('::ffff:1.2.3.04', 0), ('fe80::01%1', 2));
SELECT JSON k, c, d FROM it.p WHERE k = 1 AND (c, d) > ('fe80::1%1', 0);
SELECT JSON k, c, d FROM it.p WHERE k IN (1, 2) AND c = 'fe80::1%9' AND d IN (0, 1);
SELECT JSON k, c, d FROM it.p WHERE s CONTAINS '::ffff:1.2.3.04' ALLOW FILTERING;
SELECT JSON k, c, d FROM it.p WHERE s CONTAINS 'fe80::1%5' ALLOW FILTERING;
SELECT JSON k, c, d FROM it.p WHERE l CONTAINS '1:2:3:4:5:6:01.002.3.4' ALLOW FILTERING;
SELECT JSON k, c, d FROM it.p WHERE fs CONTAINS '::ffff:01.02.03.04' ALLOW FILTERING;
SELECT JSON k, c, d FROM it.p WHERE m CONTAINS KEY 'fe80::1%1' ALLOW FILTERING;
SELECT JSON k, c, d FROM it.p WHERE m CONTAINS KEY '::ffff:01.02.03.04' ALLOW FILTERING;
SELECT JSON k, c, d FROM it.p WHERE fm CONTAINS KEY '::ffff:0.0.0.01' ALLOW FILTERING;
SELECT JSON k, c, d FROM it.p WHERE fm CONTAINS KEY 'fe80::1%2' ALLOW FILTERING;
SELECT JSON k, c, d FROM it.p WHERE m['::ffff:01.02.03.04'] = 4 ALLOW FILTERING;
SELECT JSON k, c, d FROM it.p WHERE fs = {'::ffff:1.2.3.04', 'fe80::1%3'} ALLOW FILTERING;
SELECT JSON k, c, d FROM it.p WHERE tp = ('fe80::1%9', 5) ALLOW FILTERING;
SELECT JSON k, c, d FROM it.p WHERE a = 'fe80::1%3' ALLOW FILTERING;
SELECT JSON k, c, d FROM it.p WHERE a IN ('::ffff:01.02.03.04', '0:0:0:0:0:0:0:00001') ALLOW FILTERING;
SELECT JSON k, c, v FROM it.pk WHERE k = '::ffff:01.02.03.04';
SELECT JSON k, c, v FROM it.pk WHERE k IN ('fe80::1%1', '::ffff:1.2.3.04');
SELECT JSON k, c, v FROM it.pk WHERE token(k) = token('fe80::1%3');
SELECT JSON k, c, v FROM it.pk WHERE token(k) >= token('::ffff:01.02.03.04');
SELECT JSON k, c, v FROM it.pk WHERE k = 'fe80::1%1' AND c = 1;
-- Refused: the texts Java does not read as an address.
SELECT JSON k, c, d FROM it.p WHERE k = 1 AND c = 'fe80::1%';
SELECT JSON k, c, d FROM it.p WHERE k = 1 AND c IN ('1.2.3.4', '::ffff:1.2.3.4%1');
SELECT JSON k, c, v FROM it.pk WHERE k = '::ffff:1.2.3';

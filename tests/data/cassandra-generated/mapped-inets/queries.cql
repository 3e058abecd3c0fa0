-- mi.t and mi.first: the row is found by either form of its key (and by the hexadecimal form), its set holds one
-- element, and the later write of the plain form overwrote it.
SELECT JSON * FROM mi.t;
SELECT c, v FROM mi.t WHERE k = '::ffff:1.2.3.4';
SELECT c, v FROM mi.t WHERE k = '1.2.3.4';
SELECT c, v FROM mi.t WHERE k = '::ffff:0102:0304';
SELECT JSON * FROM mi.t WHERE k = '::ffff:1.2.3.4';
SELECT COUNT(*) FROM mi.t;
SELECT JSON * FROM mi.first;
SELECT JSON * FROM mi.first WHERE k = '::ffff:1.2.3.4';
SELECT c, v FROM mi.first WHERE k = '1.2.3.4';
-- mi.p: every row, and each found by the forms of its clustering address.
SELECT JSON * FROM mi.p;
SELECT JSON * FROM mi.p WHERE k = 1 AND c = '::ffff:1.2.3.4';
SELECT COUNT(*) FROM mi.p WHERE k = 1;
SELECT JSON k, c, a FROM mi.p WHERE k = 2;
SELECT JSON k, c, a FROM mi.p WHERE k = 2 AND c = '::1.2.3.4';
SELECT JSON k, c, a FROM mi.p WHERE k = 3;
SELECT JSON k, c, a, tp FROM mi.p WHERE k = 4;
SELECT JSON * FROM mi.p WHERE k = 5;

-- A zone after a space: a zone's name (short or long, as the JVM's English names resolve it: PST and PDT are
-- America/Los_Angeles, CET, CEST and MET Europe/Paris, EST America/New_York, IST Africa/Abidjan, BST
-- Pacific/Bougainville), a region id, UT, UTC or GMT alone or before an offset id, GMT0, Z, or an offset; with no
-- space only an offset or Z. Each finds the row at its moment.
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1969-12-31 16:00:00 PST';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 01:00:00 CET';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1969-12-31 19:00:00.000 America/New_York';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 00:00:00 GMT';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 00:00:00 UTC';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 00:00:00Z';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 00:00:00 Z';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 02:00:00+02';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 02:00:00 +02';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1969-12-31 16:00:00-08:00';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1969-12-31 16:00:00 -08:00';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01T00:00 UT';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 00:00 GMT0';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 01:00 UTC+01:00';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 01:00 GMT+01:00';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1969-12-31 23:00 UT-01:00';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01T01:00:30 +01:00:30';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 01:00:30 GMT+01:00:30';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1969-12-31 16:00 Pacific Standard Time';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 01:00 Central European Time';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 01:00 Central European Summer Time';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1969-12-31 16:00 PDT';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1969-12-31 19:00 EST';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1969-12-31 17:00 MST';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1969-12-31 14:00 HST';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 00:00 IST';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 10:00 BST';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 01:00 MET';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 00:00 Zulu';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 00:00 UCT';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 00:00 Etc/UTC';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1969-12-31 16:00 US/Pacific';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 05:30 Asia/Calcutta';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 05:30 Asia/Kolkata';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1969-12-31 19:00 EST5EDT';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1969-12-31 19:00 SystemV/EST5';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 10:00 ChST';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 04:00 Réunion Time';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 CET';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 Pacific Standard Time';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 UTC';
-- A region's rules give the offset at the written time, whatever the name says of standard or daylight time; a time
-- its clock skipped is moved forward by the gap, a time it went through twice is the first of the two.
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2024-07-01 12:00 PST';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2024-07-01 12:00 Pacific Standard Time';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2024-01-15 12:00 PDT';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2024-03-10 01:30 America/New_York';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2024-03-10 02:30 America/New_York';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2024-03-10 03:00 EDT';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2024-03-10 03:30 America/New_York';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2024-11-03 01:30 EST';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2024-11-03 01:30 America/New_York';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2024-11-03 01:30:00-05:00';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2024-11-03 02:00 America/New_York';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2024-03-31 01:30 Europe/Paris';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2024-03-31 02:30 CET';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2024-03-31 03:30 CEST';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2024-10-27 02:30 Europe/Paris';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2024-10-27 02:30:00+01:00';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2024-10-27 03:00 CET';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2024-04-07 01:45 Australia/Lord_Howe';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2024-04-07 01:45:00+10:30';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2024-10-06 02:15 Australia/Lord_Howe';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2018-11-04 America/Sao_Paulo';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2018-11-04 00:30 America/Sao_Paulo';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2011-12-30 12:00 Pacific/Apia';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '2024-03-10 24:00 America/New_York';
-- Refused: a name glued to the time or the date, a name in other case, GMT or UTC before an offset that is no offset
-- id, an Etc/GMT id, a name the JVM's tables do not hold, more than 18 hours, z, Z before more text.
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01T00:00:00.000GMT';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 00:00UTC';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 00:00PST';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01UTC';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01PST';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1969-12-31 16:00 pst';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1969-12-31 16:00 Pst';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 00:00 utc';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1969-12-31 19:00 america/new_york';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1969-12-31 16:00 pacific standard time';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 01:00 GMT+1';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 01:00 UTC+1';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 01:00 UTC+0100';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 01:00 GMT+01';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1969-12-31 16:00 Etc/GMT+8';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1969-12-31 21:00 AGT';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1969-12-31 14:00 Hawaii Standard Time';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 00:00 UTC0';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1969-12-31 16:00 PSTX';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 18:01 +18:01';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 00:00 z';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 00:00 Z+01:00';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 = '1970-01-01 01:00+01:00:00';
-- IN, slices (on ascending and descending columns, one column or a tuple of it), filters on a regular column, a
-- partition key and token(), and the calls that take a timestamp.
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 IN ('1969-12-31 16:00:00 PST', '2024-03-10 02:30 America/New_York', '2024-10-27 02:30 Europe/Paris', '2018-11-04 America/Sao_Paulo');
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 IN ('1970-01-01 00:00 UTC', '1970-01-01T00:00:00.000GMT');
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 >= '2024-11-03 01:00 America/New_York' AND c3 <= '2024-11-03 01:59 EST';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 > '2024-03-31 01:59 CET' AND c3 < '2024-03-31 03:31 Europe/Paris';
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 > '2024-04-07 01:30 Australia/Lord_Howe' AND c3 <= '2024-04-07 01:59:59.999 Australia/Lord_Howe';
SELECT c3, v FROM zones.t WHERE pk = 0 AND (c3) >= ('2024-03-10 02:30 America/New_York') AND (c3) < ('2024-03-11 America/New_York');
SELECT c3, v FROM zones.d WHERE pk = 0 AND c3 >= '2024-11-03 01:00 America/New_York' AND c3 <= '2024-11-03 02:00 Eastern Standard Time';
SELECT c3, v FROM zones.d WHERE pk = 0 AND c3 > '2024-10-27 02:00 CEST' ORDER BY c3 ASC;
SELECT c3, v FROM zones.d WHERE pk = 0 AND c3 < '1970-01-01 01:00 Central European Time';
SELECT c3, v FROM zones.d WHERE pk = 0 AND c3 = '1970-01-01 01:00 CET GMT';
SELECT v FROM zones.t WHERE w = '2024-11-03 01:30 America/New_York' ALLOW FILTERING;
SELECT v FROM zones.t WHERE w > '2024-10-27 02:30 Europe/Paris' AND w < '2024-10-27 03:00 CET' ALLOW FILTERING;
SELECT v FROM zones.t WHERE w IN ('2024-04-07 01:45 Australia/Lord_Howe', '2024-07-01 12:00 PST') ALLOW FILTERING;
SELECT v FROM zones.t WHERE w = '1970-01-01 00:00UTC' ALLOW FILTERING;
SELECT k, c, v FROM zones.k WHERE k = '1969-12-31 16:00 Pacific Standard Time';
SELECT k, c, v FROM zones.k WHERE k IN ('2024-03-10 02:30 America/New_York', '2024-11-03 01:30 EST');
SELECT k, c, v FROM zones.k WHERE k = '2024-10-27 02:30 Europe/Paris' AND c = 2;
SELECT k, c, v FROM zones.k WHERE token(k) = token('1970-01-01 01:00 CET');
SELECT k, c, v FROM zones.k WHERE token(k) >= token('2024-10-27 02:30 Europe/Paris');
SELECT k, c, v FROM zones.k WHERE k = '1970-01-01 00:00 pst';
SELECT toUnixTimestamp(minTimeuuid('2024-03-10 02:30 America/New_York')), toUnixTimestamp(maxTimeuuid('2024-11-03 01:30 EST')), toDate('2024-03-10 23:30 America/New_York') FROM zones.t WHERE pk = 0 LIMIT 1;
SELECT c3, v FROM zones.t WHERE pk = 0 AND c3 >= toTimestamp(toDate('2024-10-27 01:00 Europe/Paris')) AND c3 < '2024-10-27 03:00 Europe/Paris';
SELECT minTimeuuid('1970-01-01T00:00:00.000GMT') FROM zones.t WHERE pk = 0 LIMIT 1;
SELECT toDate('1970-01-01 01:00 cet') FROM zones.t WHERE pk = 0 LIMIT 1;
-- An element or a slice of a map or a set selected by a timestamp's text, and its key in a WHERE clause: a text
-- Cassandra refuses is refused, naming the key's place as Cassandra names it (key(m), value(s)) where the constant is
-- no timestamp's.
SELECT m['1970-01-01 01:00 CET'], m['2024-10-27 02:30 Europe/Paris'], s['1969-12-31 16:00 PST'] FROM zones.m WHERE pk = 0;
SELECT m['1970-01-01T00:00:00.000GMT'] FROM zones.m WHERE pk = 0;
SELECT s['1969-12-31 16:00 pst'] FROM zones.m WHERE pk = 0;
SELECT m['1970-01-01 00:00UTC'..] FROM zones.m WHERE pk = 0;
SELECT s[..'1970-01-01PST'] FROM zones.m WHERE pk = 0;
SELECT m[true] FROM zones.m WHERE pk = 0;
SELECT s[true] FROM zones.m WHERE pk = 0;
SELECT pk FROM zones.m WHERE m['2024-10-27 02:30 CEST'] = 2 ALLOW FILTERING;
SELECT pk FROM zones.m WHERE m['1970-01-01 00:00UTC'] = 1 ALLOW FILTERING;
SELECT pk FROM zones.m WHERE s CONTAINS '1969-12-31 19:00 EST' AND m CONTAINS KEY '2024-10-27 02:30 Europe/Paris' ALLOW FILTERING;

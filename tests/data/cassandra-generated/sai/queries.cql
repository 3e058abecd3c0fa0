-- SELECTs on the indexed columns, answered by Cassandra 5.0 with schema.cql into answers.jsonl. A node answers
-- the ones without ALLOW FILTERING through its indexes; the query command plans them as a node without the
-- indexes does (see its section of the tool's README), which asks for ALLOW FILTERING.
SELECT * FROM sai.people WHERE age = 36;
SELECT * FROM sai.people WHERE age = 36 ALLOW FILTERING;
SELECT id, seq, name FROM sai.people WHERE city = 'London' ALLOW FILTERING;
SELECT id, seq FROM sai.people WHERE tags CONTAINS 'math' ALLOW FILTERING;
SELECT name, age FROM sai.people WHERE age > 36 AND age < 90 ALLOW FILTERING;
SELECT * FROM sai.events WHERE kind = 'open';
SELECT * FROM sai.events WHERE kind = 'open' ALLOW FILTERING;
SELECT day, at FROM sai.events WHERE score >= 2.5 ALLOW FILTERING;
SELECT COUNT(*) FROM sai.events WHERE day = 1 AND kind = 'open' ALLOW FILTERING;

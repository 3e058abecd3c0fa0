-- SELECTs answered by Cassandra 5.0 with quoted-dot.cql into answers-quoted-dot.jsonl.
SELECT k, w FROM rn.t;
SELECT w.d FROM rn.t;

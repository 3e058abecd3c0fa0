-- The storage-attached indexes of schema.cql's tables, created before any write.
CREATE INDEX people_age ON sai.people (age) USING 'sai';
CREATE INDEX people_city ON sai.people (city) USING 'sai';
CREATE INDEX people_tags ON sai.people (tags) USING 'sai';
CREATE INDEX events_kind ON sai.events (kind) USING 'sai';
CREATE INDEX ON sai.events (score) USING 'sai';

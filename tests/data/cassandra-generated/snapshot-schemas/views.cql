-- Two views of oa/set2_collections' tables: one of plain columns, one that holds a user type.
CREATE MATERIALIZED VIEW set2_collections.by_v AS
    SELECT v, pk, ck FROM set2_collections.statics
    WHERE v IS NOT NULL AND pk IS NOT NULL AND ck IS NOT NULL
    PRIMARY KEY (v, pk, ck);
CREATE MATERIALIZED VIEW set2_collections.by_ck AS
    SELECT pk, ck, fu FROM set2_collections.collections
    WHERE pk IS NOT NULL AND ck IS NOT NULL
    PRIMARY KEY (ck, pk);

#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/float-json-texts (see applied-set.sh).
exec "$(dirname "$0")/applied-set.sh" float-json-texts

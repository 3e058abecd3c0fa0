#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/frozen-contains-texts (see applied-set.sh).
exec "$(dirname "$0")/applied-set.sh" frozen-contains-texts

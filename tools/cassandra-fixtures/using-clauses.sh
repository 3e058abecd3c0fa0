#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/using-clauses (see applied-set.sh).
exec "$(dirname "$0")/applied-set.sh" using-clauses

#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/float-integer-literals (see applied-set.sh).
exec "$(dirname "$0")/applied-set.sh" float-integer-literals

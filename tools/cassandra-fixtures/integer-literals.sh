#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/integer-literals (see applied-set.sh).
exec "$(dirname "$0")/applied-set.sh" integer-literals

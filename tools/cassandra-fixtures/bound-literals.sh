#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/bound-literals (see applied-set.sh).
exec "$(dirname "$0")/applied-set.sh" bound-literals

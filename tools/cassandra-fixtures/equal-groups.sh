#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/equal-groups (see applied-set.sh).
exec "$(dirname "$0")/applied-set.sh" equal-groups

#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/mapped-inets (see applied-set.sh).
exec "$(dirname "$0")/applied-set.sh" mapped-inets

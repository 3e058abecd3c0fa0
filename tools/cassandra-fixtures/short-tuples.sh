#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/short-tuples (see applied-set.sh).
exec "$(dirname "$0")/applied-set.sh" short-tuples

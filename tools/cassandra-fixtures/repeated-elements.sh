#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/repeated-elements (see applied-set.sh).
exec "$(dirname "$0")/applied-set.sh" repeated-elements

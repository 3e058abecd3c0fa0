#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/signed-zeros (see applied-set.sh).
exec "$(dirname "$0")/applied-set.sh" signed-zeros

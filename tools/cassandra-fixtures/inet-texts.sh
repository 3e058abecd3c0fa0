#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/inet-texts (see applied-set.sh).
exec "$(dirname "$0")/applied-set.sh" inet-texts

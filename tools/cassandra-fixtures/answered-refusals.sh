#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/answered-refusals (see applied-set.sh).
exec "$(dirname "$0")/applied-set.sh" answered-refusals

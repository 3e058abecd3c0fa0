#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/typed-order (see applied-set.sh).
exec "$(dirname "$0")/applied-set.sh" typed-order

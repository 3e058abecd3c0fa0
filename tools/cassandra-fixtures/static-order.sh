#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/static-order (see applied-set.sh).
exec "$(dirname "$0")/applied-set.sh" static-order

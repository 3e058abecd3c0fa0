#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/static-order-keys (see applied-set.sh).
exec "$(dirname "$0")/applied-set.sh" static-order-keys

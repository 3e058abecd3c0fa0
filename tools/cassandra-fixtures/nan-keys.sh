#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/nan-keys (see applied-set.sh).
exec "$(dirname "$0")/applied-set.sh" nan-keys

#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/key-bytes (see applied-set.sh).
exec "$(dirname "$0")/applied-set.sh" key-bytes

#!/usr/bin/env bash
# Regenerates tests/data/cassandra-generated/json-blobs (see applied-set.sh).
exec "$(dirname "$0")/applied-set.sh" json-blobs

"""Several Python threads on one Database: queries at once, and a stream
consumed in one thread while others ask for its repr and the statistics.
Every wait is bounded, so a deadlock fails the test instead of hanging it."""

import threading
from pathlib import Path

import halvex

ROOT = Path(__file__).resolve().parents[2]
SET5 = ROOT / "tests" / "data" / "cassandra-generated" / "oa" / "set5_sizes"
MANY = "SELECT * FROM set5_sizes.many"
WIDE = "SELECT * FROM set5_sizes.wide WHERE pk = 1"
SCHEMA = str(SET5 / "schema.cql")
BOUND = 120  # seconds; a run takes a few


def run_threads(targets):
    errors = []

    def guarded(fn):
        def run():
            try:
                fn()
            except BaseException as exc:  # noqa: BLE001 - reported below
                errors.append(exc)
        return run

    threads = [threading.Thread(target=guarded(t), daemon=True) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join(BOUND)
    assert not any(t.is_alive() for t in threads), "threads still running: deadlock"
    assert not errors, errors


def test_threads_query_one_database_at_once():
    db = halvex.open(str(SET5 / "data"), schema=SCHEMA)
    many = len(db.execute(MANY))
    wide = len(db.execute(WIDE))
    counts = []

    def reader(query, expected):
        def run():
            for _ in range(3):
                n = len(db.execute(query))
                assert n == expected
                counts.append(n)
        return run

    run_threads([reader(MANY, many), reader(WIDE, wide)] * 3 + [lambda: [db.stats() for _ in range(50)]])
    assert len(counts) == 18
    db.close()


def test_stream_consumed_while_other_threads_ask_for_repr_and_stats():
    db = halvex.open(str(SET5 / "data"), schema=SCHEMA)
    total = len(db.execute(MANY))
    # A one-row channel keeps the consumer waiting in next() for most rows.
    it = db.execute_streaming(MANY, config=halvex.StreamingConfig(buffer_size=1))
    done = threading.Event()
    seen = []

    def consume():
        try:
            for row in it:
                seen.append(row["pk"])
        finally:
            done.set()

    def observe():
        last = 0
        while not done.is_set():
            text = repr(it)
            assert text.startswith("StreamingIterator(rows_received=")
            n = it.rows_received
            assert n >= last
            last = n
            db.stats()

    run_threads([consume, observe, observe])
    assert len(seen) == total == it.rows_received
    db.close()


def test_two_threads_on_one_stream_share_its_rows():
    db = halvex.open(str(SET5 / "data"), schema=SCHEMA)
    it = db.execute_streaming(MANY, config=halvex.StreamingConfig(buffer_size=4))
    halves = [[], []]

    def take(i):
        def run():
            for row in it:
                halves[i].append(row["pk"])
        return run

    run_threads([take(0), take(1)])
    keys = halves[0] + halves[1]
    assert len(keys) == len(set(keys)) == len(db.execute(MANY))
    db.close()


def test_close_while_other_threads_query():
    db = halvex.open(str(SET5 / "data"), schema=SCHEMA)
    outcomes = []

    def query():
        for _ in range(20):
            try:
                db.execute(WIDE)
                outcomes.append("rows")
            except RuntimeError as exc:
                assert str(exc) == "Database is closed"
                outcomes.append("closed")

    def close():
        db.close()
        db.close()

    run_threads([query, query, close])
    assert db.is_closed
    assert outcomes[-1] == "closed" or len(outcomes) == 40

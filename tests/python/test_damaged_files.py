"""Damaged, missing and odd paths through halvex.open: an error that names the
file, never a silently shorter answer; paths as os.PathLike, NUL refused;
export_parquet replaces only a regular file; a component that is a FIFO is
refused, never waited on; the module finds pyarrow's
libraries wherever pyarrow is installed."""

import os
import shutil
import subprocess
import sys
import warnings
from pathlib import Path

import pytest

import halvex

GENERATED = Path(__file__).resolve().parents[1] / "data" / "cassandra-generated"
SET = "set3_deletions"
EVENTS = "SELECT * FROM set3_deletions.events"
POINT = "SELECT * FROM set3_deletions.events WHERE pk = 'p1'"
RANGES = "SELECT * FROM set3_deletions.ranges"


def copy_set(fmt, tmp_path):
    data = tmp_path / "data"
    shutil.copytree(GENERATED / fmt / SET / "data", data)
    return data


def schema(fmt):
    return GENERATED / fmt / SET / "schema.cql"


def generation(data, fmt, number):
    table_dir = next((data / SET).glob("events-*"))
    return table_dir, f"{fmt}-{number}-{'bti' if fmt == 'da' else 'big'}-"


# (format, what is broken, the component named, exception)
DAMAGE = [
    ("oa", lambda d, b: (d / f"{b}Index.db").unlink(), "Index.db", halvex.HalvexError),
    ("nb", lambda d, b: os.truncate(d / f"{b}Index.db", os.path.getsize(d / f"{b}Index.db") // 2), "Index.db",
     halvex.HalvexError),
    ("da", lambda d, b: (d / f"{b}Partitions.db").unlink(), "Partitions.db", halvex.HalvexError),
    ("oa", lambda d, b: (d / f"{b}Statistics.db").unlink(), "Statistics.db", halvex.HalvexError),
    ("nb", lambda d, b: os.truncate(d / f"{b}CompressionInfo.db", 34), "CompressionInfo.db", halvex.HalvexError),
    ("da", lambda d, b: (d / f"{b}Data.db").unlink(), "Data.db", halvex.HalvexError),
]


@pytest.mark.parametrize("fmt,damage,named,error", DAMAGE, ids=[f"{c[0]}-{c[2]}" for c in DAMAGE])
def test_a_damaged_generation_is_its_tables_error(tmp_path, fmt, damage, named, error):
    data = copy_set(fmt, tmp_path)
    with halvex.open(data, schema=schema(fmt)) as pristine:
        ranges = len(pristine.execute(RANGES).rows)
    table_dir, base = generation(data, fmt, 2)
    damage(table_dir, base)
    target = str(table_dir / f"{base}{named}")
    with halvex.open(data, schema=schema(fmt)) as db:
        for query in (EVENTS, POINT):
            with pytest.raises(error) as exc:
                db.execute(query)
            assert target in str(exc.value)
        with pytest.raises(error) as exc:
            db.refresh()
        assert target in str(exc.value)
        assert db.stats().storage_stats["failed_sstables"] == 1
        assert len(db.execute(RANGES).rows) == ranges


def test_a_refresh_is_all_or_nothing_while_a_generation_does_not_open(tmp_path):
    data = copy_set("oa", tmp_path)
    ranges_dir = next((data / SET).glob("ranges-*"))
    aside = tmp_path / ranges_dir.name
    ranges_dir.rename(aside)
    table_dir, base = generation(data, "oa", 2)
    statistics = table_dir / f"{base}Statistics.db"
    kept = tmp_path / statistics.name
    statistics.rename(kept)
    with halvex.open(data, schema=schema("oa")) as db:
        assert len(db.execute(RANGES).rows) == 0
        # A table that came since is not picked up while the damaged
        # generation, tried again, still does not open: the refresh raises
        # its error and the set stays as it was.
        aside.rename(ranges_dir)
        with pytest.raises(halvex.HalvexError) as exc:
            db.refresh()
        assert str(statistics) in str(exc.value)
        assert len(db.execute(RANGES).rows) == 0
        with pytest.raises(halvex.HalvexError):
            db.execute(EVENTS)
        assert db.stats().storage_stats["failed_sstables"] == 1
        # Once it opens, one refresh picks up both.
        kept.rename(statistics)
        report = db.refresh()
        ranges_generations = len(list(ranges_dir.glob("*-Data.db")))
        assert (report.readers_added, report.readers_removed) == (ranges_generations + 1, 0)
        assert len(db.execute(RANGES).rows) > 0
        assert len(db.execute(EVENTS).rows) > 0
        assert db.stats().storage_stats["failed_sstables"] == 0


def test_a_new_generation_that_does_not_open_holds_back_every_tables_changes(tmp_path):
    data = copy_set("oa", tmp_path)
    ranges_dir = next((data / SET).glob("ranges-*"))
    events_dir, _ = generation(data, "oa", 1)
    third = [f for f in ranges_dir.iterdir() if f.name.startswith("oa-3-big-")]
    parked = tmp_path / "parked"
    parked.mkdir()
    for f in third:
        f.rename(parked / f.name)
    with halvex.open(data, schema=schema("oa")) as db:
        events = [r.to_dict() for r in db.execute(EVENTS)]
        ranges = [r.to_dict() for r in db.execute(RANGES)]
        sstables = db.stats().storage_stats["sstable_count"]
        # A flush of events that cannot be read (its Statistics.db damaged),
        # while ranges gets a flush and loses a generation to a compaction.
        for f in events_dir.glob("oa-2-big-*"):
            shutil.copy(f, events_dir / f.name.replace("oa-2-big-", "oa-9-big-"))
        bad = events_dir / "oa-9-big-Statistics.db"
        bad.write_bytes(bad.read_bytes()[:40] + b"\xff\x00\x13" + bad.read_bytes()[43:])
        for f in third:
            (parked / f.name).rename(f)
        for f in ranges_dir.glob("oa-1-big-*"):
            f.unlink()
        with pytest.raises(halvex.HalvexError) as exc:
            db.refresh()
        assert str(bad) in str(exc.value)
        assert [r.to_dict() for r in db.execute(EVENTS)] == events
        assert [r.to_dict() for r in db.execute(RANGES)] == ranges
        stats = db.stats().storage_stats
        assert (stats["sstable_count"], stats["failed_sstables"]) == (sstables, 1)
        # Gone, the refresh goes through and ranges moves on.
        for f in events_dir.glob("oa-9-big-*"):
            f.unlink()
        report = db.refresh()
        assert (report.readers_added, report.readers_removed) == (1, 1)
        assert db.stats().storage_stats["failed_sstables"] == 0
        with halvex.open(data, schema=schema("oa")) as fresh:
            assert [r.to_dict() for r in db.execute(RANGES)] == [r.to_dict() for r in fresh.execute(RANGES)]


TWO_TABLES = """
CREATE TABLE ks.a (k int PRIMARY KEY, v int);
CREATE TABLE ks.t (k int PRIMARY KEY, v int);
"""


def write_table(write_dir, schema_file, table, rows):
    with halvex.open(write_dir / "data", schema=schema_file, writable=True, write_dir=write_dir) as db:
        for k in range(rows):
            db.execute(f"INSERT INTO ks.{table} (k, v) VALUES ({k}, {k})")


def refresh_told(db):
    with warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("always")
        try:
            return db.refresh(), [str(w.message) for w in told]
        except Exception as exc:
            exc.told = [str(w.message) for w in told]
            raise


# A refresh that raises changes nothing, another table's removal included:
# the refresh that succeeds applies it and names it.
@pytest.mark.parametrize("damage", ["data-db-a-directory", "toc-without-data-db"])
def test_a_refresh_that_raises_leaves_another_tables_removal_to_the_next(tmp_path, damage):
    write_dir = tmp_path / "w"
    for table in ("a", "t"):
        (tmp_path / f"{table}.cql").write_text(f"CREATE TABLE ks.{table} (k int PRIMARY KEY, v int);\n")
        write_table(write_dir, tmp_path / f"{table}.cql", table, 50)
    (tmp_path / "both.cql").write_text(TWO_TABLES)
    data = write_dir / "data"
    a_dir, t_dir = data / "ks" / "a", data / "ks" / "t"
    [a_data] = a_dir.glob("*-Data.db")
    toc = a_dir / a_data.name.replace("-Data.db", "-TOC.txt")
    toc_text = toc.read_text()
    aside = tmp_path / "aside"
    aside.mkdir()
    count = lambda db, table: len(db.execute(f"SELECT * FROM ks.{table}").rows)
    with halvex.open(data, schema=tmp_path / "both.cql") as db:
        assert (count(db, "a"), count(db, "t")) == (50, 50)
        if damage == "data-db-a-directory":
            a_data.rename(aside / a_data.name)
            a_data.mkdir()
            raised, named = IsADirectoryError, a_data
        else:
            toc.write_text("".join(line + "\n" for line in toc_text.split() if line != "Data.db"))
            raised, named = halvex.HalvexError, toc
        t_dir.rename(aside / "t")
        with pytest.raises(raised) as exc:
            refresh_told(db)
        assert str(named) in str(exc.value)
        assert exc.value.told == []
        assert (count(db, "a"), count(db, "t")) == (50, 50)
        # Opened so, the database reads ks.t as it is now, and ks.a's
        # generation answers with its error, as before.
        with halvex.open(data, schema=tmp_path / "both.cql") as fresh:
            with pytest.raises(raised):
                count(fresh, "a")
            assert count(fresh, "t") == 0

        if damage == "data-db-a-directory":
            a_data.rmdir()
            (aside / a_data.name).rename(a_data)
        else:
            toc.write_text(toc_text)
        report, told = refresh_told(db)
        assert report.readers_removed == 1
        assert told == [f"1 table is no longer read: its directory is gone from data directory {data.resolve()} "
                        "(removed, renamed away, or no longer a directory): ks.t"]
        assert (count(db, "a"), count(db, "t")) == (50, 0)


def half_length(data_db):
    return data_db.stat().st_size // 2


def into_last_chunk(data_db):
    # Two bytes past the start of the last compressed chunk (the last offset
    # CompressionInfo.db lists): the chunk starts inside the file, but the
    # file cannot hold it and its checksum.
    info = data_db.with_name(data_db.name.replace("-Data.db", "-CompressionInfo.db")).read_bytes()
    return int.from_bytes(info[-8:], "big") + 2


# (format, set, table, a partition key, the length Data.db is cut to)
CUT_DATA = [
    ("oa", "set4_compression", "c_none", "1", half_length),         # big, uncompressed
    ("da", "set4_compression", "c_none", "1", half_length),         # bti, uncompressed
    ("oa", "set5_sizes", "many", "'key-09879'", into_last_chunk),  # big, compressed
    ("da", "set5_sizes", "many", "'key-09879'", into_last_chunk),  # bti, compressed
    # Compactions' outputs, whose last chunk holds nothing: cut inside the data.
    ("oa", "set6_compaction", "c_lz4_1k", "1", half_length),  # 5.0, big, over several chunks
    ("da", "set6_compaction", "c_deflate", "2", half_length),  # 5.0, bti
    ("nb", "set6_compaction", "c41_zstd", "2", half_length),   # 4.1
]


@pytest.mark.parametrize("fmt,data_set,table,key,length", CUT_DATA, ids=[f"{c[0]}-{c[2]}" for c in CUT_DATA])
def test_a_data_db_cut_short_fails_its_open_and_the_refresh_that_meets_it(tmp_path, fmt, data_set, table, key, length):
    data = tmp_path / "data"
    shutil.copytree(GENERATED / fmt / data_set / "data", data)
    cql = GENERATED / fmt / data_set / "schema.cql"
    data_db = next(next((data / data_set).glob(f"{table}-*")).glob("*-Data.db"))
    scan, point = f"SELECT * FROM {data_set}.{table}", f"SELECT * FROM {data_set}.{table} WHERE pk = {key}"
    with halvex.open(data, schema=cql) as db:
        rows, point_rows = len(db.execute(scan).rows), len(db.execute(point).rows)
        # Replaced by a cut copy: the refresh raises naming the file, and the
        # set stays as it was (the open reader still holds the whole file).
        cut = tmp_path / "cut"
        cut.write_bytes(data_db.read_bytes()[:length(data_db)])
        cut.replace(data_db)
        with pytest.raises(halvex.HalvexError) as exc:
            db.refresh()
        assert str(data_db) in str(exc.value) and "cut short" in str(exc.value), str(exc.value)
        assert (len(db.execute(scan).rows), len(db.execute(point).rows)) == (rows, point_rows)
    with halvex.open(data, schema=cql) as db:
        assert db.stats().storage_stats["failed_sstables"] == 1
        for query in (scan, point):
            with pytest.raises(halvex.HalvexError) as exc:
                db.execute(query)
            assert str(data_db) in str(exc.value) and "cut short" in str(exc.value), str(exc.value)


def test_a_written_generation_cut_at_a_checksum_chunk_fails_the_refresh(tmp_path):
    # Our own writer's uncompressed generation, over three CRC.db chunks, cut
    # where its first chunk ends: every byte left still matches its checksum.
    (tmp_path / "schema.cql").write_text("CREATE TABLE ks.t (pk int, ck int, v text, PRIMARY KEY (pk, ck));\n")
    rows = "".join(f"INSERT INTO ks.t (pk, ck, v) VALUES ({i % 7}, {i}, '{'x' * 1000}{i}'); " for i in range(160))
    with halvex.open(tmp_path / "data", schema=tmp_path / "schema.cql", writable=True, write_dir=tmp_path) as db:
        db.execute(f"BEGIN BATCH {rows}APPLY BATCH")
        data_db = Path(db.flush_run())
        db.refresh()
        assert len(db.execute("SELECT * FROM ks.t").rows) == 160
        assert data_db.stat().st_size > 2 * 65536
        cut = tmp_path / "cut"
        cut.write_bytes(data_db.read_bytes()[:65536])
        cut.replace(data_db)
        with pytest.raises(halvex.HalvexError) as exc:
            db.refresh()
        assert str(data_db) in str(exc.value) and "cut short" in str(exc.value), str(exc.value)
        assert len(db.execute("SELECT * FROM ks.t").rows) == 160


FIFO_CHILD = r"""
import os, sys, halvex
data, schema, fifo = sys.argv[1:4]
os.mkfifo(fifo)
try:
    with halvex.open(data, schema=schema) as db:
        db.execute("SELECT * FROM set3_deletions.events")
except Exception as e:
    print(type(e).__name__, str(e))
"""


@pytest.mark.parametrize("fmt,component", [("oa", "Statistics.db"), ("nb", "Data.db"), ("da", "Partitions.db")])
def test_a_component_that_is_a_fifo_is_refused_without_waiting(tmp_path, fmt, component):
    data = copy_set(fmt, tmp_path)
    table_dir, base = generation(data, fmt, 2)
    target = table_dir / f"{base}{component}"
    target.unlink()
    # In a child: an open that waited on the FIFO would never return.
    done = subprocess.run([sys.executable, "-c", FIFO_CHILD, str(data), str(schema(fmt)), str(target)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert f"{target} is not a regular file (a FIFO)" in done.stdout, done.stdout


def test_a_missing_path_is_file_not_found(tmp_path):
    missing = tmp_path / "no" / "such" / "dir"
    for kwargs in ({}, {"schema": schema("oa")}):
        with pytest.raises(FileNotFoundError) as exc:
            halvex.open(missing, **kwargs)
        assert str(missing) in str(exc.value)
    assert not missing.exists()


def test_paths_may_be_path_like(tmp_path):
    class Where(os.PathLike):
        def __init__(self, path):
            self.path = path

        def __fspath__(self):
            return str(self.path)

    data = copy_set("oa", tmp_path)
    for wrap in (Path, Where):
        with halvex.open(wrap(data), schema=wrap(schema("oa"))) as db:
            assert len(db.execute(RANGES).rows) > 0
            target = tmp_path / f"out-{wrap.__name__}.parquet"
            assert db.export_parquet(RANGES, wrap(target)) > 0
            assert target.is_file()
    with pytest.raises(TypeError):
        halvex.open(42)


def test_a_path_holding_nul_is_refused(tmp_path):
    with pytest.raises(ValueError):
        halvex.open(str(tmp_path) + "/a\x00b")
    with pytest.raises(ValueError):
        halvex.open(copy_set("oa", tmp_path), schema=str(tmp_path) + "/s\x00.cql")
    with halvex.open(tmp_path / "data") as db:
        cwd = os.getcwd()
        os.chdir(tmp_path)
        try:
            with pytest.raises(ValueError):
                db.export_parquet(RANGES, "a\x00b.parquet")
        finally:
            os.chdir(cwd)
    assert not (tmp_path / "a").exists()


def test_export_replaces_only_a_regular_file(tmp_path):
    data = copy_set("oa", tmp_path)
    directory = tmp_path / "a-directory"
    directory.mkdir()
    fifo = tmp_path / "a-fifo"
    os.mkfifo(fifo)
    link = tmp_path / "a-link-to-a-directory"
    link.symlink_to(directory)
    regular = tmp_path / "regular.parquet"
    regular.write_bytes(b"old")
    with halvex.open(data, schema=schema("oa")) as db:
        for target in ("/dev/null", directory, fifo, link):
            with pytest.raises(OSError) as exc:
                db.export_parquet(RANGES, target)
            assert str(target) in str(exc.value)
        assert db.export_parquet(RANGES, regular) > 0
    assert Path("/dev/null").is_char_device()
    assert directory.is_dir() and link.is_symlink() and fifo.is_fifo()
    assert regular.read_bytes()[:4] == b"PAR1"
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith(".")) == []


def test_pyarrow_is_found_from_another_site_packages(tmp_path):
    # The package alone, its module's RUNPATH the installed one: nothing
    # beside it holds pyarrow, which lives in the interpreter's site-packages.
    package = Path(halvex.__file__).resolve().parent
    copy = tmp_path / "site" / "halvex"
    shutil.copytree(package, copy, ignore=shutil.ignore_patterns("__pycache__", "_halvex_testing*"))
    module = next(copy.glob("_halvex*.so"))
    image = bytearray(module.read_bytes())
    import pyarrow

    for directory in pyarrow.get_library_dirs():
        old = directory.encode()
        at = image.find(old)
        while at >= 0:
            end = image.index(b"\0", at)
            new = b"$ORIGIN/../pyarrow"
            image[at:end] = new + b"\0" * (end - at - len(new))
            at = image.find(old)
    module.write_bytes(bytes(image))
    env = dict(os.environ, PYTHONPATH=str(copy.parent))
    env.pop("LD_LIBRARY_PATH", None)
    run = subprocess.run([sys.executable, "-c", "import halvex; print(halvex.__file__)"], env=env,
                         capture_output=True, text=True, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == str(copy / "__init__.py")

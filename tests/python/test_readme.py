"""The README's Python examples run as written, from the repository's root."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = re.findall(r"```python\n(.*?)```", (ROOT / "README.md").read_text(), re.S)


@pytest.mark.parametrize("code", EXAMPLES, ids=[f"example{i}" for i in range(len(EXAMPLES))])
def test_readme_example_runs(code, tmp_path):
    # Whatever an example writes goes to the temporary directory.
    env = dict(os.environ, TMPDIR=str(tmp_path), PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", code], cwd=ROOT, env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr


@pytest.mark.parametrize("active", [True, False], ids=["virtual-environment-active", "none-active"])
def test_readme_quickstart_command_runs_the_environment_install_installs_into(active, tmp_path):
    """With only the system's python3 on PATH, which never holds halvex, the README's quickstart command runs the
    interpreter of the environment that scripts/install.sh installs into and scripts/test.sh tests with: the active
    virtual environment's, else that of .venv in the clone."""
    install, quickstart = re.search(r"```sh\n(.*?)\n```", (ROOT / "README.md").read_text(), re.S)[1].split(" && ")
    assert install == "bash scripts/install.sh"
    # An environment that sees what this interpreter sees: the module under test and pyarrow.
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(venv)], check=True)
    (site,) = venv.glob("lib/python*/site-packages")
    (site / "under_test.pth").write_text("".join(f"{p}\n" for p in sys.path if p and os.path.isdir(p)))
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": str(tmp_path), "TMPDIR": str(tmp_path)}
    if active:
        env["VIRTUAL_ENV"] = str(venv)
        clone = ROOT
    else:
        clone = tmp_path / "clone"  # this clone's scripts and examples, with that environment as its .venv
        clone.mkdir()
        for name in ("scripts", "examples"):
            (clone / name).symlink_to(ROOT / name)
        (clone / ".venv").symlink_to(venv)
    done = subprocess.run(["bash", "-c", quickstart], cwd=clone, env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("halvex ") and "closed: True" in done.stdout
    chosen = subprocess.run(["bash", "-c", '. scripts/python-env.sh && echo "$PY"'], cwd=clone, env=env,
                            capture_output=True, text=True)
    assert chosen.stdout.strip() == str(venv / "bin" / "python" if active else clone / ".venv" / "bin" / "python")


# Cassandra 5.0's native scalar functions, as a statement names them (an unquoted name is lower case).
CASSANDRA_FUNCTIONS = """
    abs collection_avg collection_count collection_max collection_min collection_sum count_rows current_date
    current_time current_timestamp current_timeuuid currentdate currenttime currenttimestamp currenttimeuuid exp
    floor from_json fromjson log log10 map_keys map_values mask_default mask_hash mask_inner mask_null mask_outer
    mask_replace max_timeuuid maxtimeuuid min_timeuuid mintimeuuid now round similarity_cosine
    similarity_dot_product similarity_euclidean to_date to_json to_timestamp to_unix_timestamp todate tojson token
    totimestamp tounixtimestamp uuid cast_as_ascii cast_as_bigint cast_as_date cast_as_decimal cast_as_double
    cast_as_float cast_as_int cast_as_smallint cast_as_text cast_as_timestamp cast_as_tinyint cast_as_varint
""".split() + [
    name
    for t in ("ascii bigint boolean counter date decimal double duration empty float inet int smallint text time "
              "timestamp timeuuid tinyint uuid varchar varint").split()
    for name in (f"blob_as_{t}", f"blobas{t}", f"{t}_as_blob", f"{t}asblob")
]


def test_not_yet_names_every_function_select_refuses_as_not_supported():
    """A native function of Cassandra that SELECT does not compute is refused as not supported, and the README's
    "Not yet" names it (a blob conversion by its type)."""
    import halvex

    not_yet = (ROOT / "README.md").read_text().split("## Not yet", 1)[1].split("\n## ", 1)[0]
    named = {re.sub(r"[_()]", "", n).lower() for n in re.findall(r"`([A-Za-z_0-9]+)(?:\(\))?`", not_yet)}
    data = ROOT / "tests" / "data" / "cassandra-generated" / "oa" / "set1_types"
    refused = []
    with halvex.open(str(data / "data"), schema=str(data / "schema.cql")) as db:
        for name in CASSANDRA_FUNCTIONS:
            try:
                db.execute(f"SELECT pk, {name}(c_int) FROM set1_types.scalars WHERE pk = 13")
            except halvex.QueryError as e:
                if str(e).endswith(f"Function {name} is not supported"):
                    refused.append(name)
    assert "now" in refused and "blobasdouble" in refused
    for name in refused:
        key = name.replace("_", "")
        if key.startswith("blobas") or key.endswith("asblob"):
            key = key.removeprefix("blobas").removesuffix("asblob")
        assert key in named, f"{name} is refused as not supported, yet README's Not yet does not name it"


# Forms of a SELECT that are not read, each as README's "Not yet" names it, and the text of its refusal.
UNREAD_SELECT_FORMS = [
    ("IN ?", "SELECT * FROM set1_types.scalars WHERE pk IN ?", "CQL parse error: Expected LeftParen, found Question"),
    ("(ck) IN ?", "SELECT * FROM set1_types.clustering_mixed WHERE pk = 1 AND (a) IN ?",
     "CQL parse error: Expected LeftParen, found Question"),
    ("LIMIT ?", "SELECT * FROM set1_types.scalars LIMIT ?", "CQL parse error: Expected integer after LIMIT"),
    ("PER PARTITION LIMIT ?", "SELECT * FROM set1_types.scalars PER PARTITION LIMIT ?",
     "CQL parse error: Expected integer after PER PARTITION LIMIT"),
    (":id", "SELECT * FROM set1_types.scalars WHERE pk = :id",
     "CQL parse error: Unexpected token in expression: Some(Colon)"),
    ("$$...$$", "SELECT * FROM set1_types.scalars WHERE pk = 1 AND c_text = $$a$$ ALLOW FILTERING",
     "CQL parse error: Unexpected character: $"),
]


@pytest.mark.parametrize("form,query,message", UNREAD_SELECT_FORMS, ids=[f[0] for f in UNREAD_SELECT_FORMS])
def test_not_yet_lists_each_select_form_that_is_not_read_with_its_refusal(form, query, message):
    import halvex

    not_yet = " ".join((ROOT / "README.md").read_text().split("## Not yet", 1)[1].split("\n## ", 1)[0].split())
    data = ROOT / "tests" / "data" / "cassandra-generated" / "oa" / "set1_types"
    with halvex.open(str(data / "data"), schema=str(data / "schema.cql")) as db:
        for call in (db.prepare, db.execute):
            with pytest.raises(halvex.ParseError) as refused:
                call(query)
            assert str(refused.value) == message
    assert f"`{form}`" in not_yet, f"README's Not yet does not name {form}"
    assert f'"{message}"' in not_yet, f"README's Not yet does not quote the refusal of {form}"


# INSERT JSON forms Cassandra reads that the writer refuses: each as README's "Not yet" names it (the text the
# statement corpus's statement holds, which Cassandra 5.0 applied) and the text of its refusal, which README quotes
# where `quoted`; the others README gives as "the same" as the one before.
STATEMENTS = ROOT / "tests" / "data" / "cassandra-generated" / "statements"
JSON_FORMS_NOT_READ = [
    ('"d": 1.5', "Error decoding JSON value for d: Cannot convert JSON number to CQL type decimal", True),
    ('"d": "1.5"', "Error decoding JSON value for d: Cannot convert JSON string to CQL type decimal", True),
    ('"vi": "123456789012345678901234567890"',
     "Error decoding JSON value for vi: Cannot convert JSON string to CQL type varint", True),
    ('"vi": 123456789012345678901234567890',
     "Error decoding JSON value for vi: Cannot convert 1.2345678901234568e+29 to varint", True),
    ('"ti": "3"', "Error decoding JSON value for ti: Cannot convert JSON string to CQL type tinyint", True),
    ('"si": "4"', "Error decoding JSON value for si: Cannot convert JSON string to CQL type smallint", False),
    ('"l": "[1, 2]"', "Error decoding JSON value for l: Cannot convert JSON string to CQL type list<int>", True),
    ('"m": "{\\"a\\": 1}"', "Error decoding JSON value for m: Cannot convert JSON string to CQL type map<text, int>",
     False),
    ('"tp": "[1, \\"a\\"]"',
     "Error decoding JSON value for tp: Cannot convert JSON string to CQL type frozen<tuple<int, text>>", False),
    ('"fa": "{\\"zip\\": 1}"', "Error decoding JSON value for fa: Cannot convert JSON string to CQL type addr", False),
    ('"dt": "2024-06-01"', "Error decoding JSON value for dt: Cannot convert JSON string to CQL type date", True),
    ('"tm": "12:34:56.789"', "Error decoding JSON value for tm: Cannot convert JSON string to CQL type time", False),
    ('"ts": "2024-06-01 12:00:00+0000"',
     "Error decoding JSON value for ts: Cannot parse '2024-06-01 12:00:00+0000' as timestamp", True),
    ('"du": "1h30m"', "Error decoding JSON value for du: Cannot convert JSON string to CQL type duration", True),
    ("DEFAULT UNSET", "INSERT JSON ... DEFAULT UNSET is not supported", True),
    ("DEFAULT NULL", "INSERT JSON ... DEFAULT NULL is not supported", True),
]


@pytest.mark.parametrize("form,message,quoted", JSON_FORMS_NOT_READ, ids=[f[0] for f in JSON_FORMS_NOT_READ])
def test_not_yet_lists_each_insert_json_form_cassandra_reads_with_its_refusal(form, message, quoted, tmp_path):
    import json

    import halvex

    results = [json.loads(line) for line in (STATEMENTS / "results.jsonl").read_text().splitlines()]
    (applied,) = [r for r in results if r["statement"].startswith("INSERT INTO stmts.diffs JSON") and form in r["statement"]]
    assert "error" not in applied, applied
    schema = (STATEMENTS / "schema.cql").read_text()
    parts = [p for p in schema.split(";") if "CREATE TYPE" in p or "CREATE TABLE stmts.diffs " in p]
    (tmp_path / "schema.cql").write_text(";".join(parts) + ";")
    write_dir = tmp_path / "w"
    with halvex.open(str(write_dir / "data"), schema=str(tmp_path / "schema.cql"), writable=True,
                     write_dir=str(write_dir)) as db:
        with pytest.raises(ValueError) as refused:
            db.execute(applied["statement"])
        assert str(refused.value) == "Invalid input: " + message
        assert db.write_stats.wal_size == 0
    not_yet = " ".join((ROOT / "README.md").read_text().split("## Not yet", 1)[1].split("\n## ", 1)[0].split())
    assert f"`{form}`" in not_yet, f"README's Not yet does not name {form}"
    if quoted:
        assert f'"{message}"' in not_yet, f"README's Not yet does not quote the refusal of {form}"


# Written values Cassandra 5.0 takes (it applied each of these) that the writer refuses as a parse error: each as
# README's "Not yet" names it.
WRITTEN_FORMS_NOT_READ = [
    ("1 + 2", "INSERT INTO ks.t (k, v) VALUES (1, 1 + 2)"),
    ("- 1", "INSERT INTO ks.t (k, v) VALUES (1, - 1)"),
    ("- NaN", "UPDATE ks.t SET v = - NaN WHERE k = 1"),
    ("(double) 1", "INSERT INTO ks.t (k, v) VALUES (1, (double) 1)"),
]


@pytest.mark.parametrize("form,statement", WRITTEN_FORMS_NOT_READ, ids=[f[0] for f in WRITTEN_FORMS_NOT_READ])
def test_not_yet_lists_each_written_value_form_refused_as_a_parse_error(form, statement, tmp_path):
    import halvex

    (tmp_path / "schema.cql").write_text("CREATE TABLE ks.t (k int PRIMARY KEY, v double);")
    write_dir = tmp_path / "w"
    with halvex.open(str(write_dir / "data"), schema=str(tmp_path / "schema.cql"), writable=True,
                     write_dir=str(write_dir)) as db:
        with pytest.raises(halvex.ParseError) as refused:
            db.execute(statement)
        assert str(refused.value).startswith("CQL parse error: Failed to parse ")
        assert db.write_stats.wal_size == 0
    not_yet = " ".join((ROOT / "README.md").read_text().split("## Not yet", 1)[1].split("\n## ", 1)[0].split())
    assert f"`{form}`" in not_yet, f"README's Not yet does not name {form}"
    assert '"CQL parse error: Failed to parse INSERT statement: ..."' in not_yet


def readme_schema_examples():
    """The schema examples the README gives in its text: JSON schema documents and whole CREATE statements."""
    text = (ROOT / "README.md").read_text()
    spans = [" ".join(span.split()) for span in re.findall(r"(?<!`)`([^`]+)`(?!`)", text)]
    json_examples = [span for span in spans if span.startswith('{"keyspace"')]
    cql_examples = [span for span in spans if re.fullmatch(r"CREATE (TABLE|TYPE) [^;]*\)", span)]
    return [("schema.json", s) for s in json_examples] + [("schema.cql", s) for s in cql_examples]


SCHEMA_EXAMPLES = readme_schema_examples()


@pytest.mark.parametrize("name,example", SCHEMA_EXAMPLES, ids=[f"{n}-{i}" for i, (n, _) in enumerate(SCHEMA_EXAMPLES)])
def test_readme_schema_example_loads_as_written(name, example, tmp_path):
    """Each schema example of the README, copied as written into its file, opens a database, and says nothing."""
    import warnings

    import halvex

    schema = tmp_path / name
    schema.write_text(example)
    # (A data directory holding no keyspace directory at all is told.)
    (tmp_path / "data" / "ks").mkdir(parents=True)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with halvex.open(str(tmp_path / "data"), schema=str(schema)):
            pass


def test_readme_schema_examples_are_found():
    kinds = [name for name, _ in SCHEMA_EXAMPLES]
    assert kinds.count("schema.json") == 2 and "schema.cql" in kinds


def test_readme_says_a_config_is_whole_and_quotes_its_refusal():
    import ast
    import copy

    import halvex

    text = " ".join((ROOT / "README.md").read_text().split())
    quoted = re.search(r'refused \(`ValueError` "(Invalid config dict: [^"]+)" for `(\{[^`]+\})`\)', text)
    assert quoted, "README does not say that a config dict must be whole, nor quote the refusal of one that is not"
    message, partial = quoted[1], ast.literal_eval(quoted[2])
    for call in (halvex.validate_config, lambda c: halvex.open(str(ROOT / "tests"), config=c)):
        with pytest.raises(ValueError) as refused:
            call(partial)
        assert str(refused.value) == message
    # The fields it names as taking their defaults are those, and only those, a preset's dict may leave out.
    named = text.split("which take their defaults when left out:", 1)[1].split(". One that leaves out", 1)[0]
    optional = set(re.findall(r"`([a-z_.]+)`", named))

    def fields(record, prefix=""):
        for key, value in record.items():
            yield prefix + key
            if isinstance(value, dict):
                yield from fields(value, prefix + key + ".")

    preset = halvex.memory_optimized()
    may_be_left_out = set()
    for field in fields(preset):
        config = copy.deepcopy(preset)
        *parents, last = field.split(".")
        record = config
        for parent in parents:
            record = record[parent]
        del record[last]
        try:
            halvex.validate_config(config)
            may_be_left_out.add(field)
        except ValueError:
            pass
    assert optional == may_be_left_out


# Statements Cassandra refuses that are answered here, each named in README's list of them ("Also answered here
# where Cassandra refuses them"), which quotes Cassandra's refusal: tests/data/cassandra-generated/answered-refusals
# (tools/cassandra-fixtures/answered-refusals.sh) holds each refused statement followed by one Cassandra answers that
# asks the same of the rows (the filter the expression works out to, the same CONTAINS on an ASC copy of the table);
# ours to the refused one is Cassandra's answer to the other, on the rows as each Cassandra line wrote them.
def answered_refusals():
    import json

    corpus = ROOT / "tests" / "data" / "cassandra-generated" / "answered-refusals"
    cases = []
    for fmt in ("oa", "da", "nb"):
        answers = [json.loads(l) for l in (corpus / fmt / "answers.jsonl").read_text().splitlines() if l]
        cases += [(fmt, refused, same) for refused, same in zip(answers[::2], answers[1::2])]
    return corpus, cases


ANSWERED_CORPUS, ANSWERED_REFUSALS = answered_refusals()


@pytest.mark.parametrize("fmt,refused,same", ANSWERED_REFUSALS,
                         ids=[f"{f}-{r['query'][:80]}" for f, r, _ in ANSWERED_REFUSALS])
def test_readme_lists_each_statement_answered_where_cassandra_refuses_it(testing, fmt, refused, same):
    text = " ".join((ROOT / "README.md").read_text().split())
    listed = text.split("Also answered here where Cassandra refuses them", 1)[1].split(" A column in the term", 1)[0]
    relation = re.search(r"WHERE (?:pk = \d+ AND )?(.*) ALLOW FILTERING$", refused["query"])[1]
    message = re.sub(r"^\w+: (?:line \d+:\d+ )?", "", refused["error"]).split(" (", 1)[0]
    assert f"`{relation}`" in listed, f"README's list does not name {relation}"
    assert f'"{message}"' in listed, f"README's list does not quote {message}"
    assert "error" not in same
    db = testing.open_at(str(ANSWERED_CORPUS / fmt / "data"), 1735689600, str(ANSWERED_CORPUS / "schema.cql"))

    def as_json(v):
        if isinstance(v, dict):
            return {str(k): as_json(x) for k, x in v.items()}
        return list(v) if isinstance(v, (list, tuple)) else v

    assert [[as_json(v) for v in row.values()] for row in db.execute(refused["query"])] == [
        [row[c] for c in same["columns"]] for row in same["rows"]]


def install_passage():
    text = (ROOT / "README.md").read_text()
    return " ".join(text.split("## Install and run the quickstart", 1)[1].split("\n## ", 1)[0].split())


def test_readme_names_every_python_package_the_install_installs():
    # What install-deps.sh (which install.sh and test.sh run) installs with pip, each named where the README tells
    # what the install does.
    script = (ROOT / "scripts" / "install-deps.sh").read_text()
    packages = set()
    for arguments in re.findall(r"^hx_pip \w+ install ([^|\n]*)", script, re.M):
        packages |= {re.split(r"[<>=]", word.strip('"'))[0] for word in arguments.split()}
    assert {"pyarrow", "pytest", "duckdb"} <= packages
    assert [p for p in sorted(packages) if f"`{p}`" not in install_passage()] == []


def test_readme_gives_the_install_time_as_measured_and_as_install_sh_announces_it():
    passage = install_passage()
    measured = re.search(r"the install took (\d+)m(\d\d)s \((\d+)m(\d\d)s of CPU time\), (\d+)m(\d\d)s of it the "
                         r"native build", passage)
    assert measured, "README does not give the install's measured time"
    assert "measured on one core (`taskset -c 7`) of an 8-core" in passage and "other builds kept busy" in passage
    build_minutes = round((int(measured[5]) * 60 + int(measured[6])) / 60)
    announced = re.search(r"about (\d+) minutes on one core", (ROOT / "scripts" / "install.sh").read_text())
    assert announced and int(announced[1]) == build_minutes


def test_readme_says_what_the_export_sweep_goes_by():
    text = " ".join((ROOT / "README.md").read_text().split())
    assert "sweeps them, going by the process id in each name and by the lock each export holds on its temporary" in text
    # An unlocked leftover whose name carries the id of a process that runs stays.
    assert ("It keeps the rest: a file whose `<pid>` names a process that runs and already ran when the file was "
            "last written, locked or not") in text

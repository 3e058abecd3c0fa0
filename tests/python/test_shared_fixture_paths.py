"""Tests reach the shared folder beside the repository only through its helpers (scripts/shared_fixtures.py,
tests/cpp/test_support/legacy_fixtures.h), which skip naming what is missing, or fail under CI=true: a test that
builds a path into it by hand would fail in a clone on its own instead."""

import pytest

from shared_fixtures import by_hand, paths_built_by_hand


def test_no_test_builds_a_path_into_the_shared_folder_by_hand():
    assert paths_built_by_hand() == []


@pytest.mark.parametrize("line", [
    'SHARED = Path(os.environ["HALVEX_SHARED_DIR"])',
    'LEGACY = ROOT.parent / "shared" / "fixtures" / "cassandra"',
    "cases = Path(ROOT, '..', 'shared', 'cassandra-tests')",
    "os.path.join(ROOT, '..', 'shared')",
    'const fs::path root = fs::path(HALVEX_LEGACY_FIXTURES_DIR) / "nb";',
    'const std::string dir = std::string(HALVEX_TEST_DATA_DIR) + "/../../shared/fixtures";',
    'open("/work/shared/cassandra-tests/cases/x.json")',
    'auto schema = root / "fixtures" / "cassandra" / "schema";',
    'cases = shared_path("cassandra-tests")',
    "for (const auto& e : fs::directory_iterator(test::legacy_fixtures_dir() / set)) {",
])
def test_a_path_built_by_hand_is_found(line):
    assert by_hand(line)


@pytest.mark.parametrize("line", [
    'registry.register_table(make_table("ks", "shared", {{"c", "int", true, false}}));',
    "legacy = require_legacy_fixtures()",
    'cases = require_shared("cassandra-tests")',
    "HX_LEGACY_FIXTURES(legacy);",
    "// Tables shared by the tests below.",
    'std::shared_ptr<const TableSchema> shared = registry.find("ks", "t");',
])
def test_other_uses_of_the_word_are_not(line):
    assert by_hand(line) is None

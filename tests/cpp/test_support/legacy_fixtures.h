// Cassandra's own legacy test SSTables (sets na, nb, oa, da and the
// deliberately odd ones), read from the shared folder beside the repository
// rather than from a copy committed here.
//
// A clone on its own has no shared folder: a test that reads the fixtures
// then skips, naming what is missing; under CI=true it fails instead, so
// that CI runs every test. A test reaches them only through the two doors
// below, which see to that: there is no other way to their directory
// (tests/python/test_shared_fixture_paths.py refuses a test that builds a
// path into the shared folder by hand).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hx::test {

// The fixtures, once they are known to be there:
// "<set>/legacy_tables/<table>-<hex>/..." and "schema/<set>.cql".
class LegacyFixtures {
 public:
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return dir_ / relative; }

  // Every "-Data.db" file below <dir>/<relative>, sorted; none when it is
  // not there.
  std::vector<std::string> data_files(const std::string& relative = "") const;
  // The Data.db of a legacy table: set "nb", kind "clust" gives
  // nb/legacy_tables/legacy_nb_clust-<hex>/nb-1-big-Data.db; empty when
  // there is none.
  std::string data_file(const std::string& set, const std::string& kind) const;

 private:
  friend std::optional<LegacyFixtures> legacy_fixtures_if_present();
  explicit LegacyFixtures(std::filesystem::path dir) : dir_(std::move(dir)) {}

  std::filesystem::path dir_;
};

// For a test that reads the repository's own files, and the fixtures when
// they are there: none when they are missing, and then the test is marked
// skipped, naming the missing directory (failed under CI=true), and runs on
// over what it has. HX_LEGACY_FIXTURES ends the test there instead.
std::optional<LegacyFixtures> legacy_fixtures_if_present();

// Where `file` lies among the fixtures ("<set>/..."), whether or not they
// are there; none for a file elsewhere. Reads nothing.
std::optional<std::filesystem::path> legacy_fixture_path(const std::filesystem::path& file);

}  // namespace hx::test

// At the top of a test (or its SetUp): names the fixtures `var`, or ends the
// test when they are missing, a skip naming them or a failure under CI=true.
#define HX_LEGACY_FIXTURES(var)                                            \
  const auto hx_legacy_fixtures_##var = ::hx::test::legacy_fixtures_if_present(); \
  if (!hx_legacy_fixtures_##var) return;                                   \
  const ::hx::test::LegacyFixtures& var = *hx_legacy_fixtures_##var

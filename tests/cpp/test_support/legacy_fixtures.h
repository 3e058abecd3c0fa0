// Cassandra's own legacy test SSTables (sets na, nb, oa, da and the
// deliberately odd ones), read from the shared fixtures beside the
// repository rather than from a copy committed here.
//
// A clone on its own has no shared fixtures: a test that reads them then
// skips, naming what is missing; under CI=true it fails instead, so that CI
// runs every test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace hx::test {

// <shared>/fixtures/cassandra: "<set>/legacy_tables/<table>-<hex>/...".
// The shared folder is the one the build found, or the one the environment
// variable HALVEX_SHARED_DIR names.
std::filesystem::path legacy_fixtures_dir();

// Why the fixtures cannot be read (the directory that is missing), or none
// when they are there.
std::optional<std::string> missing_legacy_fixtures();

// Whether the environment says CI=true.
bool running_in_ci();

}  // namespace hx::test

// Ends the test when the shared fixtures are missing: a skip saying so, or
// a failure under CI=true. For the top of a test (or its SetUp); a test that
// checks the repository's own files first may end with it.
#define HX_REQUIRE_LEGACY_FIXTURES()                                          \
  do {                                                                        \
    if (const auto hx_missing = ::hx::test::missing_legacy_fixtures()) {      \
      if (::hx::test::running_in_ci()) FAIL() << *hx_missing << " (CI=true)"; \
      GTEST_SKIP() << *hx_missing;                                            \
    }                                                                         \
  } while (false)

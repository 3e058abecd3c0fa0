#include "test_support/legacy_fixtures.h"

#include <cstdlib>
#include <string_view>

namespace hx::test {

std::filesystem::path legacy_fixtures_dir() {
  const char* shared = std::getenv("HALVEX_SHARED_DIR");
  if (shared != nullptr && *shared != '\0') return std::filesystem::path(shared) / "fixtures" / "cassandra";
  return HALVEX_LEGACY_FIXTURES_DIR;
}

std::optional<std::string> missing_legacy_fixtures() {
  const std::filesystem::path dir = legacy_fixtures_dir();
  std::error_code ignored;
  if (std::filesystem::is_directory(dir, ignored)) return std::nullopt;
  return "Cassandra's legacy test SSTables are missing: no directory " + dir.string() +
         " (the shared folder beside the repository; the environment variable HALVEX_SHARED_DIR names another)";
}

bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// Every binary that reads the fixtures links this file: with them missing,
// this test says so once, even where the cases built from their files are
// simply not there.
TEST(SharedFixtures, LegacyTablesArePresent) { HX_REQUIRE_LEGACY_FIXTURES(); }

}  // namespace hx::test

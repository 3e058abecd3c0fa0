#include "test_support/legacy_fixtures.h"

#include <cstdlib>
#include <string_view>

#include "test_support/cassandra_generations.h"

namespace hx::test {
namespace {

// <shared>/fixtures/cassandra: of the shared folder the build found, or of
// the one the environment variable HALVEX_SHARED_DIR names.
std::filesystem::path fixtures_dir() {
  const char* shared = std::getenv("HALVEX_SHARED_DIR");
  if (shared != nullptr && *shared != '\0') return std::filesystem::path(shared) / "fixtures" / "cassandra";
  return HALVEX_LEGACY_FIXTURES_DIR;
}

bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// Marks the running test skipped, or failed under CI=true; it runs on.
void report_missing(const std::string& missing) {
  if (running_in_ci()) {
    ADD_FAILURE() << missing << " (CI=true runs every test)";
    return;
  }
  GTEST_SKIP() << missing;
}

}  // namespace

std::vector<std::string> LegacyFixtures::data_files(const std::string& relative) const {
  return data_files_below(relative.empty() ? dir_ : dir_ / relative);
}

std::string LegacyFixtures::data_file(const std::string& set, const std::string& kind) const {
  const std::string prefix = "legacy_" + set + "_" + kind + "-";
  for (const std::string& f : data_files(set)) {
    if (std::filesystem::path(f).parent_path().filename().string().starts_with(prefix)) return f;
  }
  return {};
}

std::optional<LegacyFixtures> legacy_fixtures_if_present() {
  const std::filesystem::path dir = fixtures_dir();
  std::error_code ignored;
  if (std::filesystem::is_directory(dir, ignored)) return LegacyFixtures(dir);
  report_missing("Cassandra's legacy test SSTables are missing: no directory " + dir.string() +
                 " (the shared folder beside the repository; the environment variable HALVEX_SHARED_DIR names "
                 "another)");
  return std::nullopt;
}

std::optional<std::filesystem::path> legacy_fixture_path(const std::filesystem::path& file) {
  const std::filesystem::path relative = file.lexically_relative(fixtures_dir());
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative;
}

// Every binary that reads the fixtures links this file: with them missing,
// this test says so once, even where the cases built from their files are
// simply not there.
TEST(SharedFixtures, LegacyTablesArePresent) {
  HX_LEGACY_FIXTURES(legacy);
  EXPECT_FALSE(legacy.data_files().empty()) << legacy.dir();
}

}  // namespace hx::test

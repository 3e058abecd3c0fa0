// SIGKILL at random moments: a child applies a long run of statements
// (several mutations each, flushing often) and reports each acknowledged
// one; it is killed mid-append, mid-sync or mid-flush, and every reopen must
// find every acknowledged statement whole, no statement half-applied, and
// only published generations.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "write_test_support.h"

namespace hx::write {
namespace {

namespace fs = std::filesystem;

constexpr int kRowsPerStatementMax = 3;

int rows_of(std::int64_t id) { return 1 + static_cast<int>(id % kRowsPerStatementMax); }

std::vector<Mutation> statement(std::int64_t id) {
  std::vector<Mutation> out;
  for (int j = 0; j < rows_of(id); ++j) {
    out.push_back(test::row(static_cast<std::int32_t>(id % 17), static_cast<std::int32_t>(id * 4 + j),
                            "s" + std::to_string(id), test::kTs + id));
  }
  return out;
}

[[noreturn]] void child(const fs::path& dir, std::int64_t first_id, int ack_fd) {
  WriteEngineConfig c = test::config_for(dir);
  c.flush_threshold = 3000;  // a flush every few dozen statements
  auto e = WriteEngine::open(std::move(c));
  if (!e) _exit(2);
  for (std::int64_t id = first_id;; ++id) {
    if (!(*e)->apply(statement(id))) _exit(3);
    if (::write(ack_fd, &id, sizeof id) != sizeof id) _exit(4);
  }
}

TEST(WriteCrash, SeededKillsNeverLoseAcknowledgedStatements) {
  const bool sanitized = std::getenv("HALVEX_SANITIZED") != nullptr;
  const int rounds = sanitized ? 4 : 24;
  std::mt19937 rng(20261214);
  hx::test::TempDir dir;
  std::set<std::int64_t> acknowledged;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::int64_t first_id = static_cast<std::int64_t>(round) * 1'000'000;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      child(dir.path(), first_id, fds[1]);
    }
    ::close(fds[1]);
    // Kill after a random number of acknowledgements and a random delay.
    const int wait_acks = 1 + static_cast<int>(rng() % 80);
    for (int n = 0; n < wait_acks; ++n) {
      std::int64_t id = 0;
      if (::read(fds[0], &id, sizeof id) != sizeof id) break;
      acknowledged.insert(id);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
    ::kill(pid, SIGKILL);
    std::int64_t id = 0;
    while (::read(fds[0], &id, sizeof id) == sizeof id) acknowledged.insert(id);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own: " << WEXITSTATUS(status);

    auto e = WriteEngine::open(test::config_for(dir.path()));
    ASSERT_TRUE(e) << e.error().to_string();
    EXPECT_TRUE((*e)->log_warnings().empty()) << (*e)->log_warnings()[0];
    for (const auto& d : test::data_files(dir.path())) EXPECT_TRUE(fs::exists(test::toc_of(d))) << d;
    ASSERT_TRUE((*e)->close());
    e->reset();
    const auto back = test::read_rows(dir.path());
    ASSERT_TRUE(back.ok);
    std::map<std::int64_t, int> seen;
    for (const auto& [key, cell] : back.rows) ++seen[std::stoll(cell.second.substr(1))];
    for (std::int64_t a : acknowledged) {
      ASSERT_TRUE(seen.contains(a)) << "acknowledged statement " << a << " lost";
    }
    for (const auto& [sid, n] : seen) ASSERT_EQ(n, rows_of(sid)) << "statement " << sid << " half-applied";
  }
  EXPECT_GT(acknowledged.size(), static_cast<std::size_t>(rounds));
}

}  // namespace
}  // namespace hx::write

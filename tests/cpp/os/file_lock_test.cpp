#include "os/file_lock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"

namespace hx {
namespace {

std::optional<LockHolder> try_lock(FileLock& lock) {
  auto held = lock.try_lock_exclusive();
  EXPECT_TRUE(held.has_value()) << held.error().to_string();
  return held ? *held : std::nullopt;
}

TEST(FileLock, ALockOfThisProcessIsToldApartFromOneOfAnotherProcess) {
  test::TempDir dir;
  const std::string path = dir.file(".lock");
  auto first = FileLock::open(path);
  auto second = FileLock::open(path);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(try_lock(*first), std::nullopt);
  EXPECT_TRUE(first->locked());
  EXPECT_EQ(try_lock(*second), LockHolder::ThisProcess);
  EXPECT_FALSE(second->locked());
  // Moved, the lock is still this process's; given up, it is free.
  FileLock moved = std::move(*first);
  EXPECT_EQ(try_lock(*second), LockHolder::ThisProcess);
  moved.unlock();
  EXPECT_EQ(try_lock(*second), std::nullopt);
  second->unlock();

  // A child takes the lock on a descriptor of its own and holds it until the
  // parent has tried.
  int taken[2];
  int tried[2];
  ASSERT_EQ(::pipe(taken), 0);
  ASSERT_EQ(::pipe(tried), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto own = FileLock::open(path);
    const bool locked = own && own->try_lock_exclusive() && own->locked();
    char byte = locked ? 'y' : 'n';
    (void)!::write(taken[1], &byte, 1);
    (void)!::read(tried[0], &byte, 1);
    ::_exit(locked ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(::read(taken[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  EXPECT_EQ(try_lock(*second), LockHolder::OtherProcess);
  ASSERT_EQ(::write(tried[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {taken[0], taken[1], tried[0], tried[1]}) ::close(fd);
  // The child's lock ended with it.
  EXPECT_EQ(try_lock(*second), std::nullopt);
}

}  // namespace
}  // namespace hx

// Reading a pipe whole: what a writer sends, to its end, never waiting for
// ever on a pipe no writer opens or one that sends nothing.
#include "os/pipe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "os/fault.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

using std::chrono::milliseconds;

// Waits long enough for a writer thread on any machine; the cases that
// must fail use a short one.
constexpr milliseconds kPatient{30'000};
constexpr milliseconds kImpatient{50};
constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 30;

class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0); }

  // Opens the FIFO for writing (waiting for the reader), writes `text` and
  // closes it.
  std::thread writer(std::string text) {
    return std::thread([this, text = std::move(text)] {
      const int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }

  test::TempDir dir_;
  std::string fifo_ = dir_.file("schema.cql");
};

TEST_F(PipeTest, ReadsWhatTheWriterSendsToItsEnd) {
  // More than a pipe holds at once, so the writer waits for the reader.
  std::string text;
  for (int i = 0; text.size() < 300'000; ++i) text += "CREATE TABLE ks.t" + std::to_string(i) + " (k int PRIMARY KEY);\n";
  auto sending = writer(text);
  auto read = read_whole_pipe(fifo_, kPatient, kNoLimit);
  sending.join();
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(*read, text);
}

TEST_F(PipeTest, ShortReadsStillGiveTheWholeText) {
  ScopedFsFault trickle({.op = FsOp::Read, .path_suffix = "/schema.cql", .short_read = 7, .times = -1});
  auto sending = writer("CREATE TABLE ks.t (k int PRIMARY KEY);");
  auto read = read_whole_pipe(fifo_, kPatient, kNoLimit);
  sending.join();
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(*read, "CREATE TABLE ks.t (k int PRIMARY KEY);");
}

TEST_F(PipeTest, APipeNothingComesThroughIsAnErrorNotAHang) {
  // No writer ever opens it.
  auto read = read_whole_pipe(fifo_, kImpatient, kNoLimit);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), ErrorKind::Io);
  EXPECT_EQ(read.error().message(), fifo_ + ": nothing came through the pipe for 50 ms");

  // A writer holds it open and sends nothing.
  std::thread holder([&] {
    const int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      std::this_thread::sleep_for(milliseconds(500));
      ::close(fd);
    }
  });
  const int keep_open = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the holder's open return
  ASSERT_GE(keep_open, 0);
  read = read_whole_pipe(fifo_, kImpatient, kNoLimit);
  holder.join();
  ::close(keep_open);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), fifo_ + ": nothing came through the pipe for 50 ms");
}

TEST_F(PipeTest, RefusalsNameThePath) {
  const auto file = dir_.write("t.cql", "x");
  auto read = read_whole_pipe(file.string(), kPatient, kNoLimit);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), file.string() + " is not a pipe (a regular file)");

  read = read_whole_pipe(dir_.file("missing"), kPatient, kNoLimit);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().os_errno(), ENOENT);
  EXPECT_EQ(read.error().message(), dir_.file("missing") + ": No such file or directory (os error 2)");

  auto sending = writer(std::string(100, 'x'));
  read = read_whole_pipe(fifo_, kPatient, 64);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), fifo_ + ": the pipe gave more than 64 bytes");
  const int drain = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // in case the writer still waits
  sending.join();
  if (drain >= 0) ::close(drain);
}

TEST_F(PipeTest, FaultsOfTheSeamAreIoErrorsNamingThePath) {
  for (const FsOp op : {FsOp::Open, FsOp::Read}) {
    ScopedFsFault fault({.op = op, .path_suffix = "/schema.cql", .os_errno = EIO});
    auto sending = writer("text");
    auto read = read_whole_pipe(fifo_, kPatient, kNoLimit);
    // The writer may still wait for a reader when the open failed.
    const int drain = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    sending.join();
    if (drain >= 0) ::close(drain);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().os_errno(), EIO);
    EXPECT_EQ(read.error().message(), fifo_ + ": Input/output error (os error 5)");
  }
}

}  // namespace
}  // namespace hx

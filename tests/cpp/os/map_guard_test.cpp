#include "os/map_guard.h"
#include "os/memory_map.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "../test_support/file_bytes.h"
#include "../test_support/temp_dir.h"

namespace hx {
namespace {

const std::uint64_t kGuardPage = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));

// A file of four and a half pages of non-zero bytes, mapped whole.
struct MappedFile {
  test::TempDir dir;
  std::string path = dir.file("Data.db");
  std::shared_ptr<const MmapReadAt> reader;

  MappedFile() {
    std::vector<std::uint8_t> bytes(4 * kGuardPage + kGuardPage / 2);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251 + 1);
    test::write_file(path, bytes);
    reader = *MmapReadAt::open(path);
  }
  const MemoryMap& map() const { return *reader->map(); }
  // A read straight from the map, as a zero-copy reader makes it.
  std::uint8_t at(std::uint64_t offset) const {
    return *static_cast<const volatile std::uint8_t*>(map().bytes().data() + offset);
  }
};

TEST(MapGuardTest, PagesACutShortFileLostReadAsZerosAndTheMapReportsIt) {
  MappedFile f;
  std::vector<std::uint8_t> buffer(16);
  ASSERT_TRUE(f.reader->read_exact_at(3 * kGuardPage, buffer));
  EXPECT_FALSE(f.map().damaged());

  // Cut within page 1: pages 2 on are gone; page 1 keeps its first 10 bytes.
  std::filesystem::resize_file(f.path, kGuardPage + 10);
  EXPECT_EQ(f.at(3 * kGuardPage + 5), 0);
  EXPECT_TRUE(f.map().damaged());
  EXPECT_EQ(f.at(4 * kGuardPage), 0);
  EXPECT_EQ(f.at(2 * kGuardPage), 0);
  EXPECT_EQ(f.at(100), 100 % 251 + 1);  // what the file still holds reads as before

  // Every read through the map fails from now on, naming the file and the
  // lowest page found gone.
  for (const std::uint64_t offset : {std::uint64_t{0}, 3 * kGuardPage}) {
    const auto read = f.reader->read_exact_at(offset, buffer);
    ASSERT_FALSE(read) << offset;
    EXPECT_EQ(read.error().kind(), ErrorKind::Io);
    EXPECT_EQ(read.error().message(),
              fmt::format("{} was cut short while it was mapped: it ends before offset {} now, of the {} bytes "
                          "mapped; reads of it fail until it is opened again",
                          f.path, 2 * kGuardPage, 4 * kGuardPage + kGuardPage / 2));
  }
}

TEST(MapGuardTest, AReadOnAnotherThreadIsRepairedAlike) {
  MappedFile f;
  std::filesystem::resize_file(f.path, kGuardPage);
  int seen = -1;
  std::thread([&] { seen = f.at(2 * kGuardPage); }).join();
  EXPECT_EQ(seen, 0);
  EXPECT_TRUE(f.map().damaged());
  // Another map of the same file is watched apart from the first.
  const auto second = *MmapReadAt::open(f.path);
  EXPECT_FALSE(second->map()->damaged());
}

// A map of ours the guard does not watch, its file cut short, and a read of
// its lost page.
void fault_outside_watched_maps() {
  MappedFile watched;  // the handler is installed
  test::TempDir dir;
  const std::string path = dir.file("other");
  test::write_file(path, std::vector<std::uint8_t>(2 * kGuardPage, 1));
  const int fd = ::open(path.c_str(), O_RDONLY);
  const void* p = ::mmap(nullptr, 2 * kGuardPage, PROT_READ, MAP_SHARED, fd, 0);
  std::filesystem::resize_file(path, 0);
  std::exit(*(static_cast<const volatile std::uint8_t*>(p) + kGuardPage));
}

void sigbus_sent() {
  MappedFile watched;
  ::raise(SIGBUS);
  std::exit(0);
}

TEST(MapGuardTest, ASigbusThatIsNotOursStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's handler was installed first; ours hands it the
  // signal, and it reports the fault and exits.
  EXPECT_DEATH(fault_outside_watched_maps(), "AddressSanitizer: BUS");
  EXPECT_DEATH(sigbus_sent(), "AddressSanitizer: BUS");
#else
  EXPECT_EXIT(fault_outside_watched_maps(), ::testing::KilledBySignal(SIGBUS), "");
  EXPECT_EXIT(sigbus_sent(), ::testing::KilledBySignal(SIGBUS), "");
#endif
}

constexpr int kEarlierHandlerExit = 3;

// Ends the process, telling a sent SIGBUS (expected) from a fault.
void earlier_handler(int, siginfo_t* info, void*) {
  constexpr char kSays[] = "the earlier handler ran\n";
  [[maybe_unused]] const auto n = ::write(2, kSays, sizeof kSays - 1);
  ::_exit(info->si_code <= 0 ? kEarlierHandlerExit : kEarlierHandlerExit + 1);
}

// A handler installed after ours (as Python's faulthandler enabled after an
// open) is chained to by the next map, which puts ours first again.
void handler_installed_in_between() {
  MappedFile first;
  struct sigaction action {};
  action.sa_sigaction = &earlier_handler;
  action.sa_flags = SA_SIGINFO;
  ::sigaction(SIGBUS, &action, nullptr);
  MappedFile second;
  std::filesystem::resize_file(second.path, 0);
  if (second.at(kGuardPage) != 0 || !second.map().damaged()) std::exit(1);
  ::raise(SIGBUS);
  std::exit(0);
}

TEST(MapGuardTest, ASigbusThatIsNotOursGoesToTheHandlerBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(handler_installed_in_between(), ::testing::ExitedWithCode(kEarlierHandlerExit),
              "the earlier handler ran");
}

volatile sig_atomic_t g_returning_handler_calls = 0;

// As the handler Python's signal module installs: notes the signal and
// returns, so a fault left to it comes back at once, for ever.
void returning_handler(int) { g_returning_handler_calls = g_returning_handler_calls + 1; }

void install_returning_handler() {
  struct sigaction action {};
  action.sa_handler = &returning_handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
}

// A returning handler installed after the map was made, then a statement
// starts: its read of a lost page puts ours back first and ends, and a
// SIGBUS that is no read still reaches the returning handler.
void read_after_a_returning_handler() {
  ::alarm(10);  // a read that faults for ever ends the process here
  MappedFile f;
  install_returning_handler();
  guard_reads_from_here();
  std::filesystem::resize_file(f.path, 0);
  if (f.at(kGuardPage) != 0 || !f.map().damaged()) std::exit(2);
  ::raise(SIGBUS);
  std::exit(g_returning_handler_calls == 1 ? 0 : 3);
}

// With no map watched there is nothing to guard: the handler in place stays.
void guard_without_maps() {
  install_returning_handler();
  if (!guard_mapped_reads()) std::exit(1);
  struct sigaction current {};
  ::sigaction(SIGBUS, nullptr, &current);
  std::exit((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == &returning_handler ? 0 : 2);
}

TEST(MapGuardTest, AHandlerInstalledAfterTheMapIsPutBehindOursAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(read_after_a_returning_handler(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(guard_without_maps(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace hx

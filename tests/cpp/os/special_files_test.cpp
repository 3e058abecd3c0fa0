// Every opener of the OS layer met with what is not a regular file where it
// expects one: a FIFO (which would block an open for ever), a directory, a
// device, links. Each is refused at once with an error naming the path;
// only the read side follows a link to a regular file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/file_lock.h"
#include "os/writable_file.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

// A hang fails the test run instead of blocking it for ever.
struct HangGuard {
  HangGuard() { ::alarm(60); }
  ~HangGuard() { ::alarm(0); }
};

struct Opener {
  const char* name;
  std::function<Status(const std::string&)> open;
  bool follows_links;
};

// The status of an opener's result, the opened object dropped.
template <typename Open>
std::function<Status(const std::string&)> status_of(Open open) {
  return [open](const std::string& p) -> Status {
    HX_TRY(open(p));
    return {};
  };
}

std::vector<Opener> openers() {
  return {
      {"FileDescriptor::open_read_only", status_of([](const std::string& p) { return FileDescriptor::open_read_only(p); }),
       true},
      {"WritableFile::create", status_of([](const std::string& p) { return WritableFile::create(p); }), false},
      {"WritableFile::create_new", status_of([](const std::string& p) { return WritableFile::create_new(p); }), false},
      {"WritableFile::open_append", status_of([](const std::string& p) { return WritableFile::open_append(p); }), false},
      {"WritableFile::open_existing", status_of([](const std::string& p) { return WritableFile::open_existing(p); }),
       false},
      {"FileLock::open", status_of([](const std::string& p) { return FileLock::open(p); }), false},
  };
}

TEST(SpecialFiles, EveryOpenerRefusesWhatIsNotARegularFileWithoutWaiting) {
  HangGuard guard;
  test::TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path subdir = dir.path() / "subdir";
  fs::create_directory(subdir);
  const fs::path regular = dir.path() / "regular";
  std::ofstream(regular) << "x";
  const fs::path link = dir.path() / "link";
  fs::create_symlink(regular, link);
  const fs::path link_to_fifo = dir.path() / "link-to-fifo";
  fs::create_symlink(fifo, link_to_fifo);
  for (const Opener& o : openers()) {
    SCOPED_TRACE(o.name);
    for (const fs::path& p : {fifo, link_to_fifo}) {
      auto r = o.open(p.string());
      ASSERT_FALSE(r) << p;
      // create_new opens nothing that exists at all.
      if (r.error().os_errno() == EEXIST) continue;
      EXPECT_NE(r.error().message().find(p.string()), std::string::npos) << r.error().to_string();
      EXPECT_NE(r.error().message().find(o.follows_links ? "a FIFO" : "not a regular file"), std::string::npos)
          << r.error().to_string();
    }
    auto d = o.open(subdir.string());
    EXPECT_FALSE(d);
    auto l = o.open(link.string());
    if (o.follows_links) {
      EXPECT_TRUE(l) << l.error().to_string();
    } else {
      ASSERT_FALSE(l);
      if (l.error().os_errno() != EEXIST) {
        EXPECT_NE(l.error().message().find(link.string() + " is not a regular file (a symbolic link)"),
                  std::string::npos)
            << l.error().to_string();
      }
    }
  }
  // A device is no regular file either.
  auto device = FileDescriptor::open_read_only("/dev/null");
  ASSERT_FALSE(device);
  EXPECT_NE(device.error().message().find("/dev/null is not a regular file (a character device)"), std::string::npos)
      << device.error().to_string();
  // Nothing was made through a link.
  EXPECT_TRUE(fs::is_fifo(fifo));
  std::ifstream in(regular);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
}

TEST(SpecialFiles, ADanglingLinkIsNeverWrittenThrough) {
  test::TempDir dir;
  const fs::path target = dir.path() / "target";
  const fs::path link = dir.path() / "dangling";
  fs::create_symlink(target, link);
  for (const Opener& o : openers()) {
    if (o.follows_links) continue;
    SCOPED_TRACE(o.name);
    EXPECT_FALSE(o.open(link.string()));
    EXPECT_FALSE(fs::exists(target));
  }
  EXPECT_TRUE(entry_exists(link.string()));
  EXPECT_FALSE(path_exists(link.string()));
}

}  // namespace
}  // namespace hx

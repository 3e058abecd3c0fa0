// An export whose target's directory is reached through a link that another
// process (here, a thread or the OS layer's seam) re-points while the export
// runs: the sweep, the temporary file, its rename and its removal happen in
// the directory the export checked, and nothing in the other directory is
// touched, not even a file of the very name the sweep takes in the first.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "export/export_test_support.h"
#include "export/parquet_exporter.h"
#include "os/fault.h"
#include "test_support/ended_process.h"
#include "test_support/file_bytes.h"
#include "test_support/temp_dir.h"

namespace hx::exporting {
namespace {

namespace fs = std::filesystem;
using test::row;
using test::untyped;

// Two directories, A and B, and X, a link to one of them. A holds the
// temporary of an export that was killed (its writer gone); B holds a file of
// the very same name that a running process holds locked, which is no
// export's to remove. Both hold a previous out.parquet.
class TwoDirectories {
 public:
  TwoDirectories() : a_(dir_.path() / "a"), b_(dir_.path() / "b"), x_(dir_.path() / "x") {
    fs::create_directory(a_);
    fs::create_directory(b_);
    abandoned_ = fmt::format(".tmp-{}-1-out.parquet", hx::test::ended_process());
    dir_.write(b_ / abandoned_, "locked");
    locker_ = ::open((b_ / abandoned_).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(locker_, 0);
    EXPECT_EQ(::flock(locker_, LOCK_EX | LOCK_NB), 0);
    reset();
  }
  ~TwoDirectories() { ::close(locker_); }
  TwoDirectories(const TwoDirectories&) = delete;
  TwoDirectories& operator=(const TwoDirectories&) = delete;

  // X leads to A again, A holds the abandoned temporary, and both hold their
  // previous out.parquet.
  void reset() {
    point_at(a_);
    restore_abandoned();
    dir_.write(a_ / "out.parquet", "previous a");
    dir_.write(b_ / "out.parquet", "previous b");
  }
  void restore_abandoned() const { dir_.write(a_ / abandoned_, "abandoned"); }

  // X re-pointed at `to` in one step (a new link renamed over it), with plain
  // system calls, none of the OS layer's.
  void point_at(const fs::path& to) const {
    const fs::path next = dir_.path() / "x.next";
    (void)::unlink(next.c_str());
    EXPECT_EQ(::symlink(to.c_str(), next.c_str()), 0);
    EXPECT_EQ(::rename(next.c_str(), x_.c_str()), 0);
  }

  const fs::path& a() const { return a_; }
  const fs::path& b() const { return b_; }
  std::string target() const { return (x_ / "out.parquet").string(); }

  // What exports to X/out.parquet, whatever X led to at any moment of them,
  // leave: B's locked file as it was, and no temporary of this process in
  // either directory.
  void expect_nothing_astray() const {
    EXPECT_EQ(hx::test::read_text((b_ / abandoned_).string()), "locked");
    for (const fs::path& d : {a_, b_}) {
      for (const std::string& name : hx::test::file_names_in(d)) {
        EXPECT_FALSE(name.starts_with(fmt::format(".tmp-{}-", ::getpid()))) << d / name;
      }
    }
  }

  // How many of the two out.parquet files an export replaced.
  int replaced() const {
    return static_cast<int>(hx::test::read_text((a_ / "out.parquet").string()) != "previous a") +
           static_cast<int>(hx::test::read_text((b_ / "out.parquet").string()) != "previous b");
  }

 private:
  hx::test::TempDir dir_;
  fs::path a_, b_, x_;
  std::string abandoned_;
  int locker_ = -1;
};

Result<std::uint64_t> export_three_rows(const std::string& path) {
  HX_ASSIGN_OR_RETURN(ParquetExporter exporter, ParquetExporter::create(path, {untyped("a", ValueKind::Text)}, {}));
  HX_TRY(exporter.write_rows({row({{"a", Value::text("x")}}), row({{"a", Value::text("y")}}),
                              row({{"a", Value::text("z")}})}));
  return exporter.finish();
}

// X is re-pointed from A to B at each call of the OS layer in turn, the
// export's first call to its last (the call itself then runs with X leading
// to B): every sweep, write, rename and removal lands where the export
// checked, or the export fails and leaves nothing.
TEST(ExportThroughALink, RepointedAtAnyCallOfTheExportLeadsNothingIntoTheOtherDirectory) {
  TwoDirectories dirs;
  for (int swap_at = 0;; ++swap_at) {
    SCOPED_TRACE(swap_at);
    dirs.reset();
    std::atomic<int> calls{0};
    std::vector<std::unique_ptr<ScopedFsFault>> at_each_call;
    for (int op = 0; op <= static_cast<int>(FsOp::Lock); ++op) {
      at_each_call.push_back(std::make_unique<ScopedFsFault>(FsFault{
          .op = static_cast<FsOp>(op), .times = -1, .hook = [&](std::string_view) {
            if (calls++ == swap_at) dirs.point_at(dirs.b());
          }}));
    }
    const Result<std::uint64_t> written = export_three_rows(dirs.target());
    at_each_call.clear();
    dirs.expect_nothing_astray();
    EXPECT_EQ(dirs.replaced(), written.has_value() ? 1 : 0);
    if (calls <= swap_at) {
      // X was never re-pointed: the export went to A, and took A's abandoned
      // temporary away.
      ASSERT_TRUE(written.has_value()) << written.error().to_string();
      EXPECT_EQ(hx::test::file_names_in(dirs.a()), std::vector<std::string>{"out.parquet"});
      break;
    }
  }
}

// The same with a thread re-pointing X between A and B as fast as it can
// while exports to X/out.parquet follow one another, A given a new
// abandoned temporary before each.
TEST(ExportThroughALink, RepointedByAnotherThreadLeadsNothingIntoTheOtherDirectory) {
  constexpr int kExports = 100;
  TwoDirectories dirs;
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    for (bool to_b = true; !done.load(); to_b = !to_b) dirs.point_at(to_b ? dirs.b() : dirs.a());
  });
  for (int i = 0; i < kExports; ++i) {
    dirs.restore_abandoned();
    (void)export_three_rows(dirs.target());
  }
  done.store(true);
  swapper.join();
  dirs.expect_nothing_astray();
}

}  // namespace
}  // namespace hx::exporting

#include "os/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "os/directory.h"
#include "os/fault.h"

namespace hx {
namespace {

// How much one read takes from the pipe.
constexpr std::size_t kPipeReadChunk = 64 * 1024;

// Closes the descriptor when the read ends, however it ends.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { ::close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

Error io_at_path(const std::string& path, int os_errno) { return Error::io_at(path, Error::io_errno(os_errno)); }

// Waits until the pipe has text or its writers are gone; false when `wait`
// passed first.
Result<bool> wait_for_text(int fd, const std::string& path, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd one{fd, POLLIN, 0};
    const int timeout = static_cast<int>(std::min<std::int64_t>(left.count(), std::numeric_limits<int>::max()));
    const int ready = ::poll(&one, 1, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(io_at_path(path, errno));
    }
    if (ready == 0) return false;
    // POLLHUP: every writer closed the pipe (a reader of a FIFO no writer
    // has opened yet is not told so: it waits for the first writer).
    return true;
  }
}

}  // namespace

Result<std::string> read_whole_pipe(const std::string& path, std::chrono::milliseconds wait, std::uint64_t max_size) {
  if (auto f = take_fs_fault(FsOp::Open, path); f && f->os_errno != 0) return fail(io_at_path(path, f->os_errno));
  int raw = -1;
  do {
    // Without O_NONBLOCK the open of a FIFO waits until a writer opens it.
    raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return fail(io_at_path(path, errno));
  const OwnedFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(io_at_path(path, errno));
  if (!S_ISFIFO(st.st_mode)) {
    return fail(Error::io_other(
        fmt::format("{} is not a pipe ({})", path, file_type_description(file_type_of_mode(st.st_mode)))));
  }

  std::string text;
  std::vector<char> chunk(kPipeReadChunk);
  for (;;) {
    HX_ASSIGN_OR_RETURN(const bool ready, wait_for_text(fd.get(), path, wait));
    if (!ready) {
      return fail(Error::io_other(fmt::format("{}: nothing came through the pipe for {} ms", path, wait.count())));
    }
    std::size_t want = chunk.size();
    if (auto f = take_fs_fault(FsOp::Read, path)) {
      if (f->os_errno != 0) return fail(io_at_path(path, f->os_errno));
      if (f->short_read) want = std::min(want, *f->short_read);
    }
    const ssize_t n = ::read(fd.get(), chunk.data(), want);
    if (n < 0) {
      // A writer is there but wrote nothing yet: wait again.
      if (errno == EAGAIN || errno == EINTR) continue;
      return fail(io_at_path(path, errno));
    }
    if (n == 0) {
      // A short read of nothing from the seam stands for a writer that
      // closed the pipe, as a read of nothing does.
      return text;
    }
    if (text.size() + static_cast<std::size_t>(n) > max_size) {
      return fail(Error::io_other(fmt::format("{}: the pipe gave more than {} bytes", path, max_size)));
    }
    text.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace hx

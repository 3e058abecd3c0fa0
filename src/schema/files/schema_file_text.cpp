#include "schema/files/schema_file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/utf8_text.h"

namespace hx {
namespace {

// Closes the descriptor on every path out of the read.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Read size of one call; schema files are small.
constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

Result<std::string> read_schema_file_text(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(Error::io_errno(errno));
  std::string content;
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::io_errno(errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (!utf8::is_valid(content)) return fail(Error::io_other("stream did not contain valid UTF-8"));
  return content;
}

std::string path_display(const std::filesystem::path& path) { return utf8::lossy(path.native()); }

}  // namespace hx

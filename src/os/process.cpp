#include "os/process.h"

#include <cerrno>
#include <charconv>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "os/file.h"

namespace hx {
namespace {

// The most of a /proc file read: /proc/stat grows with the cores, a line
// each, and its boot time follows them.
constexpr std::uint64_t kMaxProcFileBytes = 1 << 20;
// Fields of /proc/<pid>/stat after the command's closing parenthesis before
// the start time: the start time is field 22, the state field 3.
constexpr std::size_t kStartTimeField = 22 - 3;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// A /proc file whole: its size reads 0, so it is read to its end.
std::optional<std::string> read_proc_file(const std::string& path) {
  auto file = FileDescriptor::open_read_only(path);
  if (!file) return std::nullopt;
  std::string text;
  std::vector<std::uint8_t> buffer(4096);
  while (text.size() < kMaxProcFileBytes) {
    auto n = file->pread_some(text.size(), buffer);
    if (!n) return std::nullopt;
    if (*n == 0) return text;
    text.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  return std::nullopt;
}

std::optional<std::int64_t> parse_count(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// The boot time in seconds since the epoch: the "btime" line of /proc/stat.
std::optional<std::int64_t> boot_seconds() {
  const std::optional<std::string> stat = read_proc_file("/proc/stat");
  if (!stat) return std::nullopt;
  constexpr std::string_view kKey = "\nbtime ";
  const std::size_t at = stat->find(kKey);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t from = at + kKey.size();
  const std::size_t end = stat->find('\n', from);
  return parse_count(std::string_view(*stat).substr(from, end == std::string::npos ? end : end - from));
}

}  // namespace

std::int64_t current_process_id() { return static_cast<std::int64_t>(::getpid()); }

ProcessPresence process_presence(std::int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return ProcessPresence::Unknown;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return ProcessPresence::Running;
  if (errno == ESRCH) return ProcessPresence::Gone;
  if (errno == EPERM) return ProcessPresence::Running;  // another user's
  return ProcessPresence::Unknown;
}

std::optional<std::int64_t> process_start_ns(std::int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  const std::optional<std::string> stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // The command name may hold spaces and parentheses: the fields follow
  // the last closing one.
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  std::optional<std::int64_t> ticks;
  for (std::size_t field = 0; field <= kStartTimeField; ++field) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (field == kStartTimeField) ticks = parse_count(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  const std::optional<std::int64_t> boot = boot_seconds();
  if (!ticks || !boot || ticks_per_second <= 0) return std::nullopt;
  return *boot * kNanosPerSecond + *ticks * (kNanosPerSecond / ticks_per_second);
}

}  // namespace hx

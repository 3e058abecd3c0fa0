// Two names trading places in one step (renameat2 with RENAME_EXCHANGE): a
// directory put in another's place with no instant between where neither,
// or both, stand there.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>

namespace hx::test {

inline bool exchange_names(const std::filesystem::path& a, const std::filesystem::path& b) {
  constexpr unsigned kRenameExchange = 2;  // RENAME_EXCHANGE of linux/fs.h
  return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), kRenameExchange) == 0;
}

}  // namespace hx::test

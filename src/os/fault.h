// A seam for tests: faults injected into the file-system calls of this
// layer, so that an error path (a failed read of Data.db, a vanished schema
// directory, a short read) can be driven without a broken disk, a crash can
// be placed at one exact call, and a test can act at one exact point of a
// sequence (read a directory while a generation is being published).
//
// A fault matches one operation on paths ending with a given suffix and
// fires a bounded number of times. With none installed every call pays one
// relaxed atomic load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hx {

enum class FsOp : std::uint8_t {
  Open,     // opening a file for reading
  Read,     // a positional or sequential read of an open file
  Stat,     // the identity or existence of a path or open file
  ReadDir,  // opening or reading a directory listing
  Map,      // mapping a file into memory
  Create,   // opening a file for writing (created or truncated)
  Write,    // writing to an open file
  Sync,     // forcing a file or directory to stable storage
  Rename,   // renaming a file into place
  Remove,   // removing a file or a directory tree
  Truncate, // cutting an open file to a length
  Lock,     // taking an advisory lock on a file
};

struct FsFault {
  FsOp op = FsOp::Read;
  // Matches paths that end with this text; empty matches every path.
  std::string path_suffix;
  // The OS error the call fails with; 0 with `short_read` set.
  int os_errno = 0;
  // A read or write that succeeds with at most this many bytes (0: end of
  // file for a read).
  std::optional<std::size_t> short_read;
  // How many matching calls fire before the fault retires; negative: all.
  int times = 1;
  // Matching calls let through before the first one fires: the third sync
  // of a directory, say, when the first two belong to earlier steps.
  int skip = 0;
  // A crash at this call (for crash tests, in a forked child): the process
  // ends with SIGKILL before the call runs, or once it has run (at the next
  // call of this layer, whatever it is: nothing of the file system happens
  // in between, so the disk is as a kill right after the call leaves it).
  enum class Kill : std::uint8_t { No, Before, After };
  Kill kill = Kill::No;
  // Run when the call fires, before it runs (outside the seam's lock, so it
  // may itself use this layer), with the call's path.
  std::function<void(std::string_view)> hook;
  // When not empty, a call that tells what it reached by its identity (the
  // open of a directory to hold, a Stat of a path through stat_path)
  // reports the device and inode of this path instead, as when one
  // directory is mounted at two places.
  std::string identity_of;
};

// What a matching fault asks of one call.
struct FaultAction {
  int os_errno = 0;
  std::optional<std::size_t> short_read;
  std::string identity_of;
};

// Installs a fault for the lifetime of the object; faults nest, the newest
// matching one fires first. Process-wide: tests that install one run it on
// their own thread.
class ScopedFsFault {
 public:
  explicit ScopedFsFault(FsFault fault);
  ~ScopedFsFault();
  ScopedFsFault(const ScopedFsFault&) = delete;
  ScopedFsFault& operator=(const ScopedFsFault&) = delete;

  // Calls that matched so far.
  int fired() const;

 private:
  std::uint64_t id_;
};

// One call of this layer as a recorder saw it.
struct FsCall {
  FsOp op;
  std::string path;
};

// Records every call that consults the seam (in call order) while it lives,
// so a test can check the order of a publishing sequence.
class ScopedFsRecorder {
 public:
  ScopedFsRecorder();
  ~ScopedFsRecorder();
  ScopedFsRecorder(const ScopedFsRecorder&) = delete;
  ScopedFsRecorder& operator=(const ScopedFsRecorder&) = delete;

  std::vector<FsCall> calls() const;
};

// The fault for this call, if any; consumes one firing.
std::optional<FaultAction> take_fs_fault(FsOp op, std::string_view path);

}  // namespace hx

// Other processes, as far as the owner of a file named after one needs to
// know them: whether a process of an id runs, and when it started, so that a
// process that took over the id of a dead one is told apart from it.
#pragma once

#include <cstdint>
#include <optional>

namespace hx {

// This process's id.
std::int64_t current_process_id();

enum class ProcessPresence : std::uint8_t {
  Running,  // a process of the id exists (this user's or another's)
  Gone,     // no process has the id
  Unknown,  // the system would not say (an id out of range, say)
};

// Whether a process of id `pid` exists now (kill(pid, 0)).
ProcessPresence process_presence(std::int64_t pid);

// When the process of id `pid` started, in nanoseconds since the epoch, to
// within about a second: Linux's /proc/<pid>/stat and the boot time of
// /proc/stat, read through this layer. Nothing where the system does not
// tell it or the process is gone.
std::optional<std::int64_t> process_start_ns(std::int64_t pid);

}  // namespace hx

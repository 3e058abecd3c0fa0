/*
 * Keeps one process-wide table of installed faults and recorded calls, and decides for each
 * file-system call whether a fault applies to it. The scoped objects add and remove their entries
 * under the table's mutex; take_fs_fault() searches the table and returns what its caller has to
 * simulate. An atomic flag beside the table lets calls skip the mutex while nothing is installed,
 * so the object that removes the last entry also clears the flag.
 */
#include "os/fault.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace hx {
namespace {

struct Installed {
  std::uint64_t id;
  FsFault fault;
  int fired = 0;
};

struct Registry {
  std::mutex mutex;
  std::vector<Installed> faults;  // oldest first
  std::uint64_t next_id = 1;
  int recorders = 0;
  std::vector<FsCall> calls;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::atomic<bool> g_any_fault{false};
// Set by a fault that kills after its call: the next call ends the process.
std::atomic<bool> g_kill_pending{false};

[[noreturn]] void kill_now() {
  ::kill(::getpid(), SIGKILL);
  // The signal may take a moment to arrive; the loop keeps the noreturn promise until then.
  for (;;) ::pause();
}

bool matches(const FsFault& f, FsOp op, std::string_view path) {
  return f.op == op && path.ends_with(f.path_suffix);
}

}  // namespace

ScopedFsFault::ScopedFsFault(FsFault fault) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  id_ = r.next_id++;
  r.faults.push_back(Installed{id_, std::move(fault)});
  g_any_fault.store(true, std::memory_order_release);
}

ScopedFsFault::~ScopedFsFault() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.faults, [this](const Installed& i) { return i.id == id_; });
  // With a kill pending the flag must stay up, or the next call would return at the flag test and
  // never reach kill_now().
  if (r.faults.empty() && r.recorders == 0 && !g_kill_pending.load()) {
    g_any_fault.store(false, std::memory_order_release);
  }
}

int ScopedFsFault::fired() const {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = std::find_if(r.faults.begin(), r.faults.end(), [this](const Installed& i) { return i.id == id_; });
  return it == r.faults.end() ? 0 : it->fired;
}

ScopedFsRecorder::ScopedFsRecorder() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // A nested recorder joins the running log; only the first one starts it afresh.
  if (r.recorders++ == 0) r.calls.clear();
  g_any_fault.store(true, std::memory_order_release);
}

ScopedFsRecorder::~ScopedFsRecorder() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  --r.recorders;
  if (r.faults.empty() && r.recorders == 0 && !g_kill_pending.load()) {
    g_any_fault.store(false, std::memory_order_release);
  }
}

std::vector<FsCall> ScopedFsRecorder::calls() const {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.calls;
}

std::optional<FaultAction> take_fs_fault(FsOp op, std::string_view path) {
  if (!g_any_fault.load(std::memory_order_acquire)) return std::nullopt;
  if (g_kill_pending.load()) kill_now();
  Registry& r = registry();
  // Copied under the lock but run after it: a hook that uses this layer would otherwise lock the
  // same mutex twice.
  std::function<void(std::string_view)> hook;
  FaultAction action;
  {
    std::lock_guard lock(r.mutex);
    if (r.recorders > 0) r.calls.push_back(FsCall{op, std::string(path)});
    auto it = r.faults.rbegin();
    for (; it != r.faults.rend(); ++it) {
      FsFault& f = it->fault;
      // Zero means used up. A negative count never gets there, since only positive counts are
      // lowered below.
      if (f.times == 0 || !matches(f, op, path)) continue;
      // With skip 2 and times 1, the first two matches lower skip to 0 and fall through to older
      // faults, the third fires, and the fourth finds times at 0.
      if (f.skip > 0) {
        --f.skip;
        continue;
      }
      break;
    }
    if (it == r.faults.rend()) return std::nullopt;
    FsFault& f = it->fault;
    if (f.times > 0) --f.times;
    ++it->fired;
    if (f.kill == FsFault::Kill::Before) kill_now();
    if (f.kill == FsFault::Kill::After) g_kill_pending.store(true);
    hook = f.hook;
    action = FaultAction{f.os_errno, f.short_read, f.identity_of};
  }
  if (hook) hook(path);
  return action;
}

}  // namespace hx

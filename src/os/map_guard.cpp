#include "os/map_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace hx {
namespace {

// Maps watched at once. A process holds at most vm.max_map_count mappings
// (65530 by default), so this bounds nothing in practice; past it a file is
// read without a map.
constexpr std::uint32_t kMapSlots = 1u << 16;

// One watched map. The handler reads `start` and `end` between two loads
// of `version` and trusts them only when both loads give the same even
// value; a writer makes `version` odd while it changes them.
struct MapSlot {
  std::atomic<std::uint64_t> version{0};
  std::atomic<std::uintptr_t> start{0};
  std::atomic<std::uintptr_t> end{0};  // equal to start: a free slot
  // 0 while intact, else 1 + the offset of the first page found gone.
  std::atomic<std::uint64_t> lost{0};
};

// Zero-initialised, so none of this costs the binary a byte or the process
// a page before it is touched.
MapSlot g_slots[kMapSlots];
// Slots below this have been handed out at least once; the handler looks
// no further.
std::atomic<std::uint32_t> g_slots_used{0};
// Maps watched now: while none is, no read can fault in one, and nothing
// needs the handler.
std::atomic<std::uint32_t> g_watched{0};
// Statements started (guard_reads_from_here()); a thread whose last guard
// came before the latest start guards again before its next read.
std::atomic<std::uint64_t> g_starts{0};
// The value of g_starts this thread read before it last guarded.
thread_local std::uint64_t t_guarded_at = 0;
std::atomic<std::uintptr_t> g_page_size{0};
// The handler that was current when ours was last installed.
std::atomic<const struct sigaction*> g_previous{nullptr};

// Threads inside a call to the previous handler, by thread id. A SIGBUS
// that reaches ours again on such a thread has come round a chain of
// handlers that leads back here (two copies of this code in one process,
// each installed over the other), and takes the default action instead of
// going round again.
constexpr std::size_t kForwardingSlots = 64;
std::atomic<pid_t> g_forwarding[kForwardingSlots];

// Serialises watching, unwatching and installing; the handler never takes it.
std::mutex g_writers;

// Slots given back, reused before a new one is handed out. Under g_writers.
std::vector<std::uint32_t>& free_slots() {
  static auto* slots = new std::vector<std::uint32_t>();
  return *slots;
}

// Every handler ours has chained to: the handler may read an earlier one
// at any time, so none is ever freed. Under g_writers.
std::vector<std::unique_ptr<const struct sigaction>>& chained_handlers() {
  static auto* handlers = new std::vector<std::unique_ptr<const struct sigaction>>();
  return *handlers;
}

void write_bounds(MapSlot& slot, std::uintptr_t start, std::uintptr_t end) {
  const std::uint64_t version = slot.version.load(std::memory_order_relaxed);
  slot.version.store(version + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  slot.start.store(start, std::memory_order_relaxed);
  slot.end.store(end, std::memory_order_relaxed);
  slot.lost.store(0, std::memory_order_relaxed);
  slot.version.store(version + 2, std::memory_order_release);
}

// Keeps the lowest offset of a lost page (stored as 1 + the offset).
void record_loss(std::atomic<std::uint64_t>& lost, std::uint64_t value) {
  std::uint64_t seen = lost.load(std::memory_order_relaxed);
  while ((seen == 0 || value < seen) && !lost.compare_exchange_weak(seen, value, std::memory_order_acq_rel)) {
  }
}

// Zero-filled read-only pages over [at, at + length). The raw system call:
// a sanitizer's wrapper of mmap is not meant to run in a signal handler.
bool zero_fill(std::uintptr_t at, std::uintptr_t length) {
  return ::syscall(SYS_mmap, at, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != -1;
}

// When `address` lies in a watched map: records the damage and puts zeros
// in place of the faulting page and all after it, so the faulting read
// goes on. Async-signal-safe.
bool repair_watched_map(std::uintptr_t address) {
  const std::uint32_t used = g_slots_used.load(std::memory_order_acquire);
  for (std::uint32_t i = 0; i < used; ++i) {
    MapSlot& slot = g_slots[i];
    const std::uint64_t version = slot.version.load(std::memory_order_acquire);
    if (version % 2 != 0) continue;
    const std::uintptr_t start = slot.start.load(std::memory_order_relaxed);
    const std::uintptr_t end = slot.end.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.version.load(std::memory_order_relaxed) != version) continue;
    if (address < start || address >= end) continue;
    const std::uintptr_t page_size = g_page_size.load(std::memory_order_relaxed);
    const std::uintptr_t page = address & ~(page_size - 1);
    // Recorded before the zeros go in: a reader that meets them sees the
    // damage too.
    record_loss(slot.lost, page - start + 1);
    // A file cut short has lost every page after the faulting one as well:
    // one mapping for them all, rather than one per page as reads reach them.
    const std::uintptr_t stop = (end + page_size - 1) & ~(page_size - 1);
    return zero_fill(page, stop - page) || zero_fill(page, page_size);
  }
  return false;
}

void reset_to_default(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

// Ends the process by the signal's default action: raised while the
// handler blocks it, it is delivered as the handler returns.
void take_default_action(int signal) {
  reset_to_default(signal);
  ::raise(signal);
}

pid_t current_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool forwarding(pid_t thread) {
  for (const auto& slot : g_forwarding) {
    if (slot.load(std::memory_order_acquire) == thread) return true;
  }
  return false;
}

// Marks `thread` as forwarding; kForwardingSlots when every mark is taken.
std::size_t mark_forwarding(pid_t thread) {
  for (std::size_t i = 0; i < kForwardingSlots; ++i) {
    pid_t none = 0;
    if (g_forwarding[i].compare_exchange_strong(none, thread, std::memory_order_acq_rel)) return i;
  }
  return kForwardingSlots;
}

// A SIGBUS that is not ours, handed to the handler installed before ours.
void forward_sigbus(int signal, siginfo_t* info, void* context) {
  const pid_t thread = current_thread_id();
  if (forwarding(thread)) {
    take_default_action(signal);
    return;
  }
  const struct sigaction* previous = g_previous.load(std::memory_order_acquire);
  const bool with_info = previous != nullptr && (previous->sa_flags & SA_SIGINFO) != 0;
  if (with_info ? previous->sa_sigaction == nullptr : previous == nullptr || previous->sa_handler == SIG_DFL) {
    take_default_action(signal);
    return;
  }
  if (!with_info && previous->sa_handler == SIG_IGN) {
    // A SIGBUS another process sent is dropped as asked; a fault cannot be
    // ignored (the read would fault again at once), so it ends the process
    // as the kernel would.
    if (info == nullptr || info->si_code <= 0) return;
    take_default_action(signal);
    return;
  }
  const std::size_t mark = mark_forwarding(thread);
  if (with_info) {
    previous->sa_sigaction(signal, info, context);
  } else {
    previous->sa_handler(signal);
  }
  if (mark < kForwardingSlots) g_forwarding[mark].store(0, std::memory_order_release);
  // A handler that ends the process by raising the signal again (Python's
  // faulthandler does, after its report) leaves it pending here, and the
  // handler it put back may be ours: the default action takes it instead.
  sigset_t pending;
  if (::sigpending(&pending) == 0 && ::sigismember(&pending, signal) == 1) reset_to_default(signal);
}

void on_sigbus(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  // Only a fault (a positive code) has an address; a SIGBUS sent by a
  // process never lies in a map.
  if (info == nullptr || info->si_code <= 0 || !repair_watched_map(reinterpret_cast<std::uintptr_t>(info->si_addr))) {
    forward_sigbus(signal, info, context);
  }
  errno = saved_errno;
}

bool is_ours(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == &on_sigbus;
}

bool same_handler(const struct sigaction& a, const struct sigaction& b) {
  // sa_handler and sa_sigaction share their storage.
  return a.sa_handler == b.sa_handler && a.sa_flags == b.sa_flags &&
         std::memcmp(&a.sa_mask, &b.sa_mask, sizeof(sigset_t)) == 0;
}

// The kept copy of `action`, made the first time a handler is chained to:
// one that takes our place again and again (faulthandler enabled and
// disabled in turn) costs one copy, however often ours is put back over it.
// Under g_writers.
const struct sigaction* kept_handler(const struct sigaction& action) {
  auto& chained = chained_handlers();
  for (const auto& kept : chained) {
    if (same_handler(*kept, action)) return kept.get();
  }
  chained.push_back(std::make_unique<const struct sigaction>(action));
  return chained.back().get();
}

// Makes ours the current handler, chained to the one it replaces, unless
// it is already. Under g_writers.
Status install_handler() {
  // Zeroed first: the C library fills only the part of the mask the kernel
  // has, and the rest must compare equal in same_handler.
  struct sigaction current {};
  if (::sigaction(SIGBUS, nullptr, &current) != 0) return fail(Error::io_errno(errno));
  if (is_ours(current)) return {};
  if (g_page_size.load(std::memory_order_relaxed) == 0) {
    g_page_size.store(static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)), std::memory_order_relaxed);
  }
  g_previous.store(kept_handler(current), std::memory_order_release);
  struct sigaction ours {};
  ours.sa_sigaction = &on_sigbus;
  ours.sa_flags = SA_SIGINFO;
  sigemptyset(&ours.sa_mask);
  if (::sigaction(SIGBUS, &ours, nullptr) != 0) return fail(Error::io_errno(errno));
  return {};
}

}  // namespace

void guard_reads_from_here() { g_starts.fetch_add(1, std::memory_order_acq_rel); }

void guard_before_read() {
  const std::uint64_t starts = g_starts.load(std::memory_order_acquire);
  if (starts == t_guarded_at) [[likely]] return;
  // Read before the guard: a start while it runs is guarded again at the
  // next read. A handler that cannot be installed was refused when the map
  // was made; the read goes on as it would have.
  (void)guard_mapped_reads();
  t_guarded_at = starts;
}

Status guard_mapped_reads() {
  if (g_watched.load(std::memory_order_acquire) == 0) return {};
  struct sigaction current {};
  if (::sigaction(SIGBUS, nullptr, &current) != 0) return fail(Error::io_errno(errno));
  if (is_ours(current)) [[likely]] return {};
  std::lock_guard lock(g_writers);
  return install_handler();
}

Result<MapWatch> MapWatch::watch(const void* start, std::size_t length) {
  std::lock_guard lock(g_writers);
  HX_TRY(install_handler());
  std::uint32_t slot = 0;
  auto& spare = free_slots();
  if (!spare.empty()) {
    slot = spare.back();
    spare.pop_back();
  } else {
    slot = g_slots_used.load(std::memory_order_relaxed);
    if (slot == kMapSlots) {
      return fail(Error::io_other(fmt::format("{} maps are open already, the most that are watched", kMapSlots)));
    }
  }
  const auto at = reinterpret_cast<std::uintptr_t>(start);
  write_bounds(g_slots[slot], at, at + length);
  if (slot == g_slots_used.load(std::memory_order_relaxed)) g_slots_used.store(slot + 1, std::memory_order_release);
  g_watched.fetch_add(1, std::memory_order_release);
  return MapWatch(slot, &g_slots[slot].lost);
}

MapWatch& MapWatch::operator=(MapWatch&& other) noexcept {
  if (this != &other) {
    unwatch();
    slot_ = other.slot_;
    lost_ = other.lost_;
    other.lost_ = nullptr;
  }
  return *this;
}

void MapWatch::unwatch() {
  if (lost_ == nullptr) return;
  std::lock_guard lock(g_writers);
  write_bounds(g_slots[slot_], 0, 0);
  free_slots().push_back(slot_);
  g_watched.fetch_sub(1, std::memory_order_release);
  lost_ = nullptr;
}

std::uint64_t MapWatch::lost_from() const {
  const std::uint64_t lost = lost_ != nullptr ? lost_->load(std::memory_order_acquire) : 0;
  return lost == 0 ? 0 : lost - 1;
}

}  // namespace hx

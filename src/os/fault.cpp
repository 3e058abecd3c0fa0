#include "os/fault.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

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
};

Registry& registry() {
  static Registry r;
  return r;
}

std::atomic<bool> g_any_fault{false};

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
  if (r.faults.empty()) g_any_fault.store(false, std::memory_order_release);
}

int ScopedFsFault::fired() const {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = std::find_if(r.faults.begin(), r.faults.end(), [this](const Installed& i) { return i.id == id_; });
  return it == r.faults.end() ? 0 : it->fired;
}

std::optional<FaultAction> take_fs_fault(FsOp op, std::string_view path) {
  if (!g_any_fault.load(std::memory_order_acquire)) return std::nullopt;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto it = r.faults.rbegin(); it != r.faults.rend(); ++it) {
    FsFault& f = it->fault;
    if (f.times == 0 || !matches(f, op, path)) continue;
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    if (f.times > 0) --f.times;
    ++it->fired;
    return FaultAction{f.os_errno, f.short_read};
  }
  return std::nullopt;
}

}  // namespace hx

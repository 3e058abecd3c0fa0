/*
 * Keeps a process-wide count of marks per directory identity and base name, guarded by a mutex.
 * Constructing a mark raises its count, and destroying it or assigning over it lowers the count.
 * An atomic total beside the map lets a lookup skip both the stat and the lock while no mark is
 * held.
 */
#include "engine/generations_in_motion.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "os/file.h"

namespace hx {
namespace {

struct Marks {
  std::mutex mutex;
  std::map<GenerationInMotion::Key, int> count;
};

Marks& marks() {
  static Marks m;
  return m;
}

// Marks held in the process: a walk with none to look up stats nothing.
std::atomic<std::uint64_t> g_held{0};

std::optional<GenerationInMotion::Key> key_of(const std::filesystem::path& dir, std::string base) {
  auto st = stat_path(dir.string());
  if (!st) return std::nullopt;
  return GenerationInMotion::Key{st->device, st->inode, std::move(base)};
}

}  // namespace

GenerationInMotion::GenerationInMotion(const std::filesystem::path& dir, std::string base)
    : key_(key_of(dir, std::move(base))) {
  if (!key_) return;
  Marks& m = marks();
  std::lock_guard lock(m.mutex);
  ++m.count[*key_];
  g_held.fetch_add(1);
}

GenerationInMotion::~GenerationInMotion() { release(); }

// A moved-from std::optional still holds a value, so the exchange empties the source; otherwise
// both destructors would release one mark.
GenerationInMotion::GenerationInMotion(GenerationInMotion&& other) noexcept
    : key_(std::exchange(other.key_, std::nullopt)) {}

GenerationInMotion& GenerationInMotion::operator=(GenerationInMotion&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::exchange(other.key_, std::nullopt);
  }
  return *this;
}

void GenerationInMotion::release() {
  if (!key_) return;
  Marks& m = marks();
  std::lock_guard lock(m.mutex);
  // With two marks on one key, the first release leaves 1 and the second reaches 0 and erases the
  // entry, since lookups test only for presence.
  if (auto it = m.count.find(*key_); it != m.count.end() && --it->second == 0) m.count.erase(it);
  g_held.fetch_sub(1);
  key_.reset();
}

bool generation_in_motion(const std::filesystem::path& dir, std::string_view base) {
  if (g_held.load() == 0) return false;
  auto key = key_of(dir, std::string(base));
  if (!key) return false;
  Marks& m = marks();
  std::lock_guard lock(m.mutex);
  return m.count.contains(*key);
}

}  // namespace hx

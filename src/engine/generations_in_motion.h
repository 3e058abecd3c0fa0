// Generations this process is moving into or out of their table directory.
//
// A flush or a compaction publishes its output by moving the files into the
// table directory, TOC.txt last, and retires its inputs by removing their
// files, TOC.txt first. A walk of the directory in between meets such a
// generation without its TOC.txt: a step of this process under way, not a
// generation that lost its TOC.txt. The walk does not read it either way,
// and says nothing of it while it is marked here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hx {

// Marks one generation as moving for the object's lifetime: generation
// `base` ("nb-5-big", its files' common prefix) of the directory `dir`,
// which is known by its identity (device and inode), so that every
// spelling of its path finds the mark. A directory that cannot be read
// holds nothing to move, and is not marked. Marks of one generation nest.
class GenerationInMotion {
 public:
  GenerationInMotion(const std::filesystem::path& dir, std::string base);
  ~GenerationInMotion();
  GenerationInMotion(GenerationInMotion&& other) noexcept;
  GenerationInMotion& operator=(GenerationInMotion&& other) noexcept;
  GenerationInMotion(const GenerationInMotion&) = delete;
  GenerationInMotion& operator=(const GenerationInMotion&) = delete;

  struct Key {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string base;
    auto operator<=>(const Key&) const = default;
  };

 private:
  void release();
  std::optional<Key> key_;
};

// Whether a step of this process is moving generation `base` of `dir` now.
bool generation_in_motion(const std::filesystem::path& dir, std::string_view base);

}  // namespace hx

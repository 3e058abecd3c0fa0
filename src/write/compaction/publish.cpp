#include "write/compaction/publish.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "engine/generations_in_motion.h"
#include "format/descriptor/component.h"
#include "os/component_file.h"
#include "os/directory.h"
#include "os/pending_file.h"
#include "os/file.h"
#include "os/writable_file.h"
#include "write/deferred_delete.h"

namespace hx {
namespace {

using C = SSTableComponent;

// The order the files move in: the data first, TOC.txt (which publishes the
// generation) last.
constexpr C kMoveOrder[] = {C::Data, C::Index, C::Filter, C::Summary, C::Statistics, C::Digest, C::Crc, C::Toc};

constexpr std::string_view kDataSuffix = "-Data.db";

// Removes what this publication moved, TOC.txt first, so the output is
// unpublished before it loses files.
void roll_back(const std::vector<std::filesystem::path>& moved, const std::filesystem::path& to_dir) {
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) (void)remove_file_if_exists(it->string());
  (void)sync_directory(to_dir.string());
}

// `dir`, then its parents up to and including `top` when `top` is one of
// them (compared by whole components).
std::vector<std::filesystem::path> directories_up_to(const std::filesystem::path& dir, const std::filesystem::path& top) {
  std::vector<std::filesystem::path> out{dir};
  if (top.empty()) return out;
  const auto [t, d] = std::mismatch(top.begin(), top.end(), dir.begin(), dir.end());
  if (t != top.end()) return out;
  while (out.back() != top) {
    const std::filesystem::path parent = out.back().parent_path();
    if (parent.empty() || parent == out.back()) break;
    out.push_back(parent);
  }
  return out;
}

// Levels of an input below the data directory: <keyspace>/<table>/<file>.
constexpr std::size_t kInputDepth = 3;

// Whether `rel` is an input's place below the data directory:
// <keyspace>/<table>/<name>-Data.db, with no "." or "..".
bool input_place(const std::filesystem::path& rel) {
  std::size_t depth = 0;
  for (const std::filesystem::path& part : rel) {
    if (part.empty() || part == "." || part == ".." || part.has_root_path()) return false;
    ++depth;
  }
  const std::string name = rel.filename().string();
  return depth == kInputDepth && name.size() > kDataSuffix.size() && name.ends_with(kDataSuffix);
}

// How a retirement record names an input: by its place below the data
// directory, the record's own directory, so that any spelling of that
// directory (relative, through a link, after a move) finds it.
std::optional<std::filesystem::path> recorded_name(const std::filesystem::path& input,
                                                   const std::filesystem::path& data_dir) {
  std::filesystem::path rel = input.lexically_normal().lexically_relative(data_dir.lexically_normal());
  if (!input_place(rel)) return std::nullopt;
  return rel;
}

// The input one line of a retirement record names, below `data_dir`. A
// line of an earlier version is the input's absolute path as that process
// spelled the data directory: its last three components are the input's
// place below it (every record lies in the data directory whose inputs it
// lists), whatever the directory is called now.
std::optional<std::filesystem::path> recorded_input(std::string_view line, const std::filesystem::path& data_dir) {
  const std::filesystem::path p(line);
  std::filesystem::path rel = p;
  if (p.is_absolute()) {
    const std::filesystem::path normal = p.lexically_normal();
    const std::vector<std::filesystem::path> parts(normal.begin(), normal.end());
    if (parts.size() <= kInputDepth) return std::nullopt;
    rel.clear();
    for (std::size_t i = parts.size() - kInputDepth; i < parts.size(); ++i) rel /= parts[i];
  }
  if (!input_place(rel)) return std::nullopt;
  return data_dir / rel;
}

// The lines of a retirement record that are not empty, in order.
std::vector<std::string_view> record_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Whether the input's directory is there, every level between it and the
// data directory a directory of its own: through a link, a removal would
// reach outside the write directory. A level that is missing holds nothing
// to remove (false).
Result<bool> input_dir_present(const std::filesystem::path& input, const std::filesystem::path& data_dir) {
  std::vector<std::filesystem::path> levels;
  for (std::filesystem::path dir = input.parent_path(); dir != data_dir && dir.has_parent_path();
       dir = dir.parent_path()) {
    levels.push_back(dir);
  }
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    auto type = entry_type(*it);
    if (!type && type.error().os_errno() == ENOENT) return false;
    if (!type || *type != std::filesystem::file_type::directory) {
      return fail(Error::storage(fmt::format("{} is not a directory of the write directory's own", it->string())));
    }
  }
  return true;
}

}  // namespace

Result<PublishedGeneration> publish_generation(const FinishedGeneration& finished, const std::filesystem::path& from_dir,
                                               const std::filesystem::path& to_dir,
                                               const std::filesystem::path& sync_up_to) {
  if (Status made = create_dir_all(to_dir); !made) {
    return fail(Error::storage(
        fmt::format("Failed to create SSTable directory {}: {}", to_dir.string(), made.error().message())));
  }
  const std::string data_name = std::filesystem::path(finished.data_path).filename().string();
  const std::string base = data_name.substr(0, data_name.size() - kDataSuffix.size());
  // Until TOC.txt is in (or the roll-back has taken the files out again), a
  // walk of this process meets the generation without it: ours, not lost.
  const GenerationInMotion moving(to_dir, base);
  std::vector<std::filesystem::path> moved;
  PublishedGeneration out;
  out.data_path = to_dir / data_name;
  for (C component : kMoveOrder) {
    if (std::find(finished.components.begin(), finished.components.end(), component) == finished.components.end()) {
      continue;
    }
    const std::string name = base + "-" + std::string(component_file_name(component));
    const std::filesystem::path from = from_dir / name;
    const std::filesystem::path to = to_dir / name;
    if (component == C::Toc) {
      // Every other file's name must be durable before TOC.txt can say the
      // generation is whole, and so must the table directory's own entry
      // (new at a table's first flush).
      for (const std::filesystem::path& d : directories_up_to(to_dir, sync_up_to)) {
        if (Status synced = sync_directory(d.string()); !synced) {
          roll_back(moved, to_dir);
          return fail(Error::storage(fmt::format(
              "Failed to sync SSTable directory {} (rolling back, inputs intact): {}", d.string(),
              synced.error().message())));
        }
      }
    }
    if (Status renamed = rename_no_replace(from.string(), to.string()); !renamed) {
      roll_back(moved, to_dir);
      return fail(Error::storage(fmt::format("Atomic rename of {} to {} failed (rolling back, inputs intact): {}",
                                             from.string(), to.string(), renamed.error().message())));
    }
    moved.push_back(to);
  }
  if (Status synced = sync_directory(to_dir.string()); !synced) {
    roll_back(moved, to_dir);
    return fail(Error::storage(fmt::format("Failed to sync SSTable directory {} (rolling back, inputs intact): {}",
                                           to_dir.string(), synced.error().message())));
  }
  for (const std::filesystem::path& p : moved) {
    if (p.string().ends_with(component_file_name(C::Toc))) continue;
    if (auto st = stat_path(p.string())) out.bytes_written += st->size;
  }
  return out;
}

RetiredInputs retire_inputs(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& record) {
  RetiredInputs out;
  std::vector<std::filesystem::path> unique;
  for (const std::filesystem::path& p : inputs) {
    if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(p);
  }
  if (!record.empty()) {
    std::string text;
    for (const std::filesystem::path& p : unique) {
      const std::optional<std::filesystem::path> name = recorded_name(p, record.parent_path());
      if (!name) {
        out.not_durable = Error::storage(fmt::format(
            "Failed to record the retirement of {} in {}: it lies outside the record's directory; nothing retired",
            p.string(), record.string()));
        out.errors.push_back(out.not_durable->message());
        out.left = unique;
        return out;
      }
      text += name->generic_string() + "\n";
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (Status written = write_file_atomically(record.string(), bytes); !written) {
      // Not durable (a directory that could not be synced leaves it in
      // place): nothing is removed on its word, and it goes too.
      (void)remove_file_if_exists(record.string());
      out.not_durable = Error::storage(fmt::format("Failed to write the retirement record {}: {} (nothing retired)",
                                                   record.string(), written.error().to_string()));
      out.errors.push_back(out.not_durable->message());
      out.left = unique;
      return out;
    }
  }
  // Every input leaves the published set before any loses data: an output
  // that purged a tombstone must never sit beside an input the tombstone
  // shadowed while the input holding the tombstone is already gone.
  std::set<std::filesystem::path> dirs;
  std::set<std::filesystem::path> failed;
  // A walk of this process meets the inputs without TOC.txt until they are
  // gone: ours, not lost.
  std::vector<GenerationInMotion> leaving;
  for (const std::filesystem::path& p : unique) {
    const std::string name = p.filename().string();
    if (!name.ends_with(kDataSuffix)) {
      out.errors.push_back(fmt::format("{}: Invalid Data.db filename", p.string()));
      failed.insert(p);
      continue;
    }
    leaving.emplace_back(p.parent_path(), name.substr(0, name.size() - kDataSuffix.size()));
    const std::filesystem::path toc =
        p.parent_path() / (name.substr(0, name.size() - kDataSuffix.size()) + "-" + std::string(component_file_name(C::Toc)));
    // A TOC.txt that stays is tried again below; the input's data goes
    // regardless, so that it cannot stay readable beside the output.
    (void)remove_file_if_exists(toc.string());
    dirs.insert(p.parent_path());
  }
  for (const std::filesystem::path& d : dirs) {
    if (Status synced = sync_directory(d.string()); !synced) {
      out.errors.push_back(fmt::format("{}: {}", d.string(), synced.error().message()));
      if (!out.not_durable) {
        out.not_durable = Error::storage(
            fmt::format("Failed to sync SSTable directory {}: {} (its inputs' TOC.txt are removed; their files stay "
                        "for the retirement record to remove)",
                        d.string(), synced.error().message()));
      }
      // Without a durable unpublish no data file may go.
      for (const std::filesystem::path& p : unique) {
        if (p.parent_path() == d) failed.insert(p);
      }
    }
  }
  for (const std::filesystem::path& p : unique) {
    if (failed.contains(p)) {
      out.left.push_back(p);
      continue;
    }
    if (Status removed = delete_components_deferred(p); !removed) {
      out.errors.push_back(removed.error().message());
      out.left.push_back(p);
    }
  }
  // A record left behind only repeats removals of files that are gone.
  if (!record.empty() && out.left.empty()) (void)remove_file_if_exists(record.string());
  return out;
}

void mark_retiring(const std::vector<std::filesystem::path>& left, std::vector<GenerationInMotion>& marks) {
  for (const std::filesystem::path& p : left) {
    const std::string name = p.filename().string();
    if (name.ends_with(kDataSuffix)) marks.emplace_back(p.parent_path(), name.substr(0, name.size() - kDataSuffix.size()));
  }
}

RetiredInputs finish_interrupted_retirements(const std::filesystem::path& data_dir) {
  RetiredInputs out;
  auto listing = open_dir(data_dir);
  if (!listing) return out;  // no data directory yet: nothing was retired
  std::vector<std::filesystem::path> records;
  for (;;) {
    auto entry = listing->next();
    if (!entry || !*entry) break;
    const std::string& name = (*entry)->file_name;
    if ((*entry)->type != std::filesystem::file_type::regular) continue;
    if (name.starts_with(kRetirementRecordPrefix)) {
      records.push_back((*entry)->path);
    } else if (name.starts_with(kPendingFilePrefix) && name.find(kRetirementRecordPrefix) != std::string::npos) {
      // A record a crash stopped before it took its name: it never counted.
      (void)remove_file_if_exists((*entry)->path.string());
    }
  }
  std::sort(records.begin(), records.end());
  for (const std::filesystem::path& record : records) {
    auto text = read_whole_file(record.string());
    if (!text) {
      out.errors.push_back(fmt::format("{}: {}", record.string(), text.error().to_string()));
      continue;
    }
    std::vector<std::filesystem::path> inputs;
    // A line this directory cannot act on keeps the record: it goes only
    // once its work is done.
    bool undone = false;
    for (const std::string_view line : record_lines(*text)) {
      // Only what lies below the data directory, reached through no link:
      // the record is ours, but a path elsewhere is never removed on its word.
      const std::optional<std::filesystem::path> input = recorded_input(line, data_dir);
      if (!input) {
        out.errors.push_back(
            fmt::format("{}: {} names no generation below the data directory; left alone", record.string(), line));
        undone = true;
        continue;
      }
      auto present = input_dir_present(*input, data_dir);
      if (!present) {
        out.errors.push_back(
            fmt::format("{}: {} left alone: {}", record.string(), input->string(), present.error().message()));
        undone = true;
        continue;
      }
      if (*present) inputs.push_back(*input);
    }
    RetiredInputs done = retire_inputs(inputs);
    if (done.left.empty() && !undone) (void)remove_file_if_exists(record.string());
    for (auto& p : done.left) out.left.push_back(std::move(p));
    for (auto& e : done.errors) out.errors.push_back(std::move(e));
  }
  return out;
}

std::vector<std::filesystem::path> interrupted_retirement_inputs(const std::filesystem::path& data_dir) {
  std::vector<std::filesystem::path> out;
  auto listing = open_dir(data_dir);
  if (!listing) return out;
  for (;;) {
    auto entry = listing->next();
    if (!entry || !*entry) break;
    const DirEntry& e = **entry;
    if (e.type != std::filesystem::file_type::regular || !e.file_name.starts_with(kRetirementRecordPrefix)) continue;
    auto text = read_whole_file(e.path.string());
    if (!text) continue;
    for (const std::string_view line : record_lines(*text)) {
      if (auto input = recorded_input(line, data_dir)) out.push_back(std::move(*input));
    }
  }
  return out;
}

}  // namespace hx

#include "write/compaction/publish.h"

#include <algorithm>
#include <cerrno>
#include <map>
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
void roll_back(const std::vector<std::string>& moved, const HeldDirectory& to) {
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) (void)to.handle->remove_child(*it, (to.path / *it).string());
  (void)to.handle->sync(to.path.string());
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

}  // namespace

Result<PublishedGeneration> publish_generation(const FinishedGeneration& finished, const PublishPlaces& places) {
  const HeldDirectory& to = places.to;
  const std::string data_name = std::filesystem::path(finished.data_path).filename().string();
  const std::string base = data_name.substr(0, data_name.size() - kDataSuffix.size());
  // Until TOC.txt is in (or the roll-back has taken the files out again), a
  // walk of this process meets the generation without it: ours, not lost.
  const GenerationInMotion moving(to.path, base);
  std::vector<std::string> moved;
  PublishedGeneration out;
  out.data_path = to.path / data_name;
  auto in_place = [&]() -> Status {
    if (!places.in_place) return {};
    if (Status there = places.in_place(); !there) {
      roll_back(moved, to);
      return fail(Error::storage(fmt::format("Refusing to publish {}: {} (rolled back, inputs intact)",
                                             out.data_path.string(), there.error().message())));
    }
    return {};
  };
  for (C component : kMoveOrder) {
    if (std::find(finished.components.begin(), finished.components.end(), component) == finished.components.end()) {
      continue;
    }
    const std::string name = base + "-" + std::string(component_file_name(component));
    const std::string target = (to.path / name).string();
    if (component == C::Toc) {
      // Every other file's name must be durable before TOC.txt can say the
      // generation is whole, and so must the table directory's own entry
      // (new at a table's first flush).
      std::vector<const HeldDirectory*> synced{&to};
      for (const HeldDirectory& d : places.synced_before_toc) synced.push_back(&d);
      for (const HeldDirectory* d : synced) {
        if (Status done = d->handle->sync(d->path.string()); !done) {
          roll_back(moved, to);
          return fail(Error::storage(fmt::format("Failed to sync SSTable directory {} (rolling back, inputs intact): {}",
                                                 d->path.string(), done.error().message())));
        }
      }
      // The table directory is still the one the reads walk: checked last
      // before the generation counts.
      HX_TRY(in_place());
    }
    if (Status renamed = rename_no_replace_at(*places.from.handle, name, *to.handle, name, target); !renamed) {
      roll_back(moved, to);
      return fail(Error::storage(fmt::format("Atomic rename of {} to {} failed (rolling back, inputs intact): {}",
                                             (places.from.path / name).string(), target, renamed.error().message())));
    }
    moved.push_back(name);
  }
  if (Status synced = to.handle->sync(to.path.string()); !synced) {
    roll_back(moved, to);
    return fail(Error::storage(fmt::format("Failed to sync SSTable directory {} (rolling back, inputs intact): {}",
                                           to.path.string(), synced.error().message())));
  }
  // And still so once TOC.txt is durable there: a directory put in its
  // place meanwhile would leave the generation where no read finds it.
  HX_TRY(in_place());
  for (const std::string& name : moved) {
    if (name.ends_with(component_file_name(C::Toc))) continue;
    if (auto st = stat_path((to.path / name).string())) out.bytes_written += st->size;
  }
  return out;
}

RetiredInputs retire_inputs(const std::vector<std::filesystem::path>& inputs, const InputDirectory& directory_of,
                            const HeldDirectory* record_dir, const std::filesystem::path& record) {
  RetiredInputs out;
  std::vector<std::filesystem::path> unique;
  for (const std::filesystem::path& p : inputs) {
    if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(p);
  }
  const bool recorded = record_dir != nullptr && !record.empty();
  const std::string record_name = record.filename().string();
  if (recorded) {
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
    if (Status written = write_file_atomically_in(*record_dir->handle, record_name, record.string(), bytes); !written) {
      // Not durable (a directory that could not be synced leaves it in
      // place): nothing is removed on its word, and it goes too.
      (void)record_dir->handle->remove_child(record_name, record.string());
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
  std::map<std::filesystem::path, HeldDirectory> dirs;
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
    auto dir = dirs.find(p.parent_path());
    if (dir == dirs.end()) {
      auto held = directory_of(p.parent_path());
      if (!held) {
        out.errors.push_back(fmt::format("{}: {}", p.string(), held.error().message()));
        failed.insert(p);
        continue;
      }
      dir = dirs.emplace(p.parent_path(), std::move(*held)).first;
    }
    const std::string base = name.substr(0, name.size() - kDataSuffix.size());
    leaving.emplace_back(p.parent_path(), base);
    const std::string toc = base + "-" + std::string(component_file_name(C::Toc));
    // A TOC.txt that stays is tried again below; the input's data goes
    // regardless, so that it cannot stay readable beside the output.
    (void)dir->second.handle->remove_child(toc, (p.parent_path() / toc).string());
  }
  for (const auto& [path, d] : dirs) {
    if (Status synced = d.handle->sync(path.string()); !synced) {
      out.errors.push_back(fmt::format("{}: {}", path.string(), synced.error().message()));
      if (!out.not_durable) {
        out.not_durable = Error::storage(
            fmt::format("Failed to sync SSTable directory {}: {} (its inputs' TOC.txt are removed; their files stay "
                        "for the retirement record to remove)",
                        path.string(), synced.error().message()));
      }
      // Without a durable unpublish no data file may go.
      for (const std::filesystem::path& p : unique) {
        if (p.parent_path() == path) failed.insert(p);
      }
    }
  }
  for (const std::filesystem::path& p : unique) {
    if (failed.contains(p)) {
      out.left.push_back(p);
      continue;
    }
    if (Status removed = delete_components_deferred(*dirs.at(p.parent_path()).handle, p); !removed) {
      out.errors.push_back(removed.error().message());
      out.left.push_back(p);
    }
  }
  // A record left behind only repeats removals of files that are gone.
  if (recorded && out.left.empty()) (void)record_dir->handle->remove_child(record_name, record.string());
  return out;
}

void mark_retiring(const std::vector<std::filesystem::path>& left, std::vector<GenerationInMotion>& marks) {
  for (const std::filesystem::path& p : left) {
    const std::string name = p.filename().string();
    if (name.ends_with(kDataSuffix)) marks.emplace_back(p.parent_path(), name.substr(0, name.size() - kDataSuffix.size()));
  }
}

RetiredInputs finish_interrupted_retirements(const std::filesystem::path& data_dir) {
  auto data = hold_path(data_dir);
  if (!data) return {};  // no data directory yet: nothing was retired
  return finish_interrupted_retirements(*data);
}

RetiredInputs finish_interrupted_retirements(const HeldDirectory& data) {
  RetiredInputs out;
  auto listing = data.handle->list(data.path.string());
  if (!listing) return out;
  std::vector<std::string> records;
  for (const NamedDirEntry& entry : *listing) {
    const std::string& name = entry.name;
    if (entry.type != std::filesystem::file_type::regular) continue;
    if (name.starts_with(kRetirementRecordPrefix)) {
      records.push_back(name);
    } else if (name.starts_with(kPendingFilePrefix) && name.find(kRetirementRecordPrefix) != std::string::npos) {
      // A record a crash stopped before it took its name: it never counted.
      (void)data.handle->remove_child(name, (data.path / name).string());
    }
  }
  std::sort(records.begin(), records.end());
  // Each input's directory reached from the data directory a name at a
  // time: a path through a link is never removed on a record's word.
  const InputDirectory directory_of = [&data](const std::filesystem::path& dir) -> Result<HeldDirectory> {
    HX_ASSIGN_OR_RETURN(std::optional<HeldDirectory> held, held_below(data, dir));
    if (!held) return fail(Error::io_errno(ENOENT));
    return std::move(*held);
  };
  for (const std::string& record_name : records) {
    const std::filesystem::path record = data.path / record_name;
    auto text = read_whole_file_in(*data.handle, record_name, record.string());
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
      const std::optional<std::filesystem::path> input = recorded_input(line, data.path);
      if (!input) {
        out.errors.push_back(
            fmt::format("{}: {} names no generation below the data directory; left alone", record.string(), line));
        undone = true;
        continue;
      }
      auto present = held_below(data, input->parent_path());
      if (!present) {
        out.errors.push_back(
            fmt::format("{}: {} left alone: {}", record.string(), input->string(), present.error().message()));
        undone = true;
        continue;
      }
      if (*present) inputs.push_back(*input);  // a missing level holds nothing to remove
    }
    RetiredInputs done = retire_inputs(inputs, directory_of);
    if (done.left.empty() && !undone) (void)data.handle->remove_child(record_name, record.string());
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

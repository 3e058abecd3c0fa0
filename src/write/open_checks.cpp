#include "write/open_checks.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "engine/data_files.h"
#include "engine/schema_check.h"
#include "format/statistics/statistics_image.h"
#include "os/directory.h"
#include "os/platform.h"
#include "schema/files/schema_file_text.h"
#include "sstable/sstable_reader.h"
#include "write/compaction/held_directories.h"
#include "write/compaction/publish.h"

namespace hx::write {
namespace {

namespace fs = std::filesystem;

// Links followed, at most, to the end of a chain that leads nowhere (as the
// kernel follows at most 40 to resolve a path).
constexpr int kMaxLinksFollowed = 40;

// A generation of the table written under another partitioner than the
// writer's: every generation of a table must share one, as a node's do (a
// Cassandra node refuses a generation of another partitioner than its
// own), since each partitioner orders partitions its own way and no read
// merges two orders. The writer's first flush beside it would leave every
// read of the table refused, so the open is refused before anything is
// written.
Error other_partitioner(const WriteEngineConfig& config, const fs::path& data_file, std::string_view partitioner) {
  return Error::unsupported_format(fmt::format(
      "Refusing to {}: its generation {} was written under {}, and this writer writes under {} only (Cassandra's "
      "default); the generations of a table written under two partitioners order their partitions two ways, which "
      "no read merges, so after the first flush every read of {}.{} would be refused. A read-only open reads the "
      "table as it is",
      write_action(config), path_display(data_file), partitioner, kDefaultPartitioner, config.schema.keyspace,
      config.schema.table));
}

}  // namespace

std::string write_action(const WriteEngineConfig& config) {
  return fmt::format("write table {}.{} into {}", config.schema.keyspace, config.schema.table,
                     path_display(config.data_dir / config.schema.keyspace / config.schema.table));
}

Status check_own_directories(const WriteEngineConfig& config, bool files_too) {
  const fs::path keyspace_dir = config.data_dir / config.schema.keyspace;
  const fs::path table_dir = keyspace_dir / config.schema.table;
  for (const fs::path& p : {keyspace_dir, table_dir}) {
    auto type = entry_type(p);
    if (!type) {
      if (type.error().os_errno() == ENOENT) return {};  // made by the first flush
      return fail(Error::storage(fmt::format("Failed to read {}: {}", path_display(p), type.error().message())));
    }
    if (*type == fs::file_type::symlink) {
      const auto target = canonical_path(p);
      return fail(Error::invalid_path(fmt::format(
          "Refusing to {}: {} is a symbolic link{}, and nothing is written through a link (generations written there "
          "would lie outside the write directory, and its sweeps would reach there); make it a directory of the "
          "write directory: a node's table directory read beside the writes may be linked into {} as {}-<id>",
          write_action(config), path_display(p), target ? fmt::format(" to {}", path_display(*target)) : std::string(),
          path_display(keyspace_dir), config.schema.table)));
    }
    if (*type != fs::file_type::directory) {
      if (!files_too) return {};
      return fail(Error::invalid_path(
          fmt::format("Refusing to {}: {} is not a directory", write_action(config), path_display(p))));
    }
  }
  return {};
}

Status check_table_files(const WriteEngineConfig& config, std::set<fs::path>& checked) {
  HX_TRY(check_own_directories(config, false));
  const fs::path table_dir = config.data_dir / config.schema.keyspace / config.schema.table;
  // A keyspace directory that is a file holds no generation (the open
  // refuses it once it holds the lock).
  if (auto type = entry_type(table_dir.parent_path()); type && *type != fs::file_type::directory) return {};
  const Config read_config = Config::default_config();
  HX_ASSIGN_OR_RETURN(std::shared_ptr<const Platform> platform, Platform::create(read_config));
  HX_ASSIGN_OR_RETURN(const std::vector<fs::path> dirs, table_directories(platform->fs(), table_dir));
  const std::vector<fs::path> retiring = interrupted_retirement_inputs(config.data_dir);
  // The node's directories of the table that hold generations, each once
  // however many links lead to it.
  std::vector<fs::path> with_id;
  std::vector<fs::path> with_id_real;
  std::vector<fs::path> to_check;
  for (const fs::path& dir : dirs) {
    // (Anything there that is no directory holds no generation; one that
    // cannot be told is not passed over unchecked.)
    auto type = path_type(dir);
    if (!type) {
      if (type.error().os_errno() == ENOENT) continue;
      return fail(Error::io_at(path_display(dir), type.error()));
    }
    if (*type != fs::file_type::directory) continue;
    HX_ASSIGN_OR_RETURN(const DataDirectoryScan scan, scan_data_directory(platform->fs(), dir));
    bool holds = false;
    for (const fs::path& data_file : scan.data_files) {
      if (data_file.parent_path() != dir) continue;
      holds = true;
      if (checked.contains(data_file) ||
          std::find(retiring.begin(), retiring.end(), data_file) != retiring.end()) {
        continue;
      }
      to_check.push_back(data_file);
    }
    if (!holds || dir == table_dir) continue;
    const fs::path real = canonical_path_or_self(dir);
    if (std::find(with_id_real.begin(), with_id_real.end(), real) != with_id_real.end()) continue;
    with_id.push_back(dir);
    with_id_real.push_back(real);
  }
  if (with_id.size() >= 2) {
    std::sort(with_id.begin(), with_id.end());
    std::string listed;
    for (std::size_t i = 0; i < with_id.size(); ++i) {
      if (i > 0) listed += i + 1 == with_id.size() ? " and " : ", ";
      listed += path_display(with_id[i]);
    }
    return fail(Error::schema(fmt::format(
        "Refusing to {}: its keyspace directory holds {} copies of the table with different ids, {}, the directories "
        "of different tables of that name (a table dropped and created again); every read refuses a table whose "
        "generations lie in both, so no write to it would be read: keep the copy of the table to write beside in {} "
        "and move the other out",
        write_action(config), with_id.size(), listed, path_display(table_dir.parent_path()))));
  }
  for (const fs::path& data_file : to_check) {
    auto reader = SSTableReader::open(data_file.string(), read_config, platform);
    if (reader) {
      if ((*reader)->partitioner() != kDefaultPartitioner) {
        return fail(other_partitioner(config, data_file, (*reader)->partitioner()));
      }
      HX_TRY(check_schema_against_generation(config.schema, **reader));
    }
    checked.insert(data_file);
  }
  return {};
}

Status check_write_directory(const WriteEngineConfig& config) {
  const fs::path write_dir = config.data_dir.parent_path();
  fs::path on_the_way;
  for (const fs::path& part : write_dir) {
    on_the_way /= part;
    auto type = entry_type(on_the_way);
    // Missing: the open makes it and what is below it. What cannot be told
    // is left to the steps that need it.
    if (!type) return {};
    if (*type != fs::file_type::symlink) continue;
    auto followed = path_type(on_the_way);
    if (followed || followed.error().os_errno() != ENOENT) continue;
    // A link that leads nowhere: the missing directory is where its chain
    // of links ends (each relative one read from its own directory).
    fs::path link = on_the_way;
    fs::path missing = on_the_way;
    for (int links = 0; links < kMaxLinksFollowed; ++links) {
      auto held = link_target(link);
      if (!held) break;
      missing = held->is_absolute() ? *held : (link.parent_path() / *held).lexically_normal();
      if (auto next = entry_type(missing); !next || *next != fs::file_type::symlink) break;
      link = missing;
    }
    const std::string where = on_the_way == write_dir
                                  ? fmt::format("the write directory {}", path_display(write_dir))
                                  : fmt::format("{}, on the path of the write directory {},", path_display(on_the_way),
                                                path_display(write_dir));
    return fail(Error::invalid_path(fmt::format(
        "Refusing to {}: {} is a symbolic link that leads to {}, which does not exist (a disk not mounted, say); "
        "nothing is made through it: mount or make {}, or give another write_dir",
        write_action(config), where, path_display(missing), path_display(missing))));
  }
  return {};
}

Status check_data_directory(const WriteEngineConfig& config) {
  auto type = entry_type(config.data_dir);
  if (!type) {
    if (type.error().os_errno() == ENOENT) return {};  // made by the open
    return fail(Error::storage(fmt::format("Failed to read {}: {}", path_display(config.data_dir),
                                           type.error().message())));
  }
  if (*type == fs::file_type::symlink) return fail(linked_data_directory(write_action(config), config.data_dir));
  if (*type != fs::file_type::directory) {
    return fail(Error::invalid_path(
        fmt::format("Refusing to {}: {} is not a directory", write_action(config), path_display(config.data_dir))));
  }
  return {};
}

}  // namespace hx::write

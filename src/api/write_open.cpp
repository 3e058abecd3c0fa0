#include "api/write_open.h"

#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/data_files.h"
#include "os/directory.h"
#include "os/platform.h"
#include "schema/files/registration.h"
#include "schema/files/schema_file_text.h"
#include "schema/files/schema_loading.h"
#include "schema/schema_registry.h"

namespace hx::api {
namespace {

// Why a schema gives the writer no table to write. A view whose base table
// the schema lacks is the likely reason: the base table is what to give.
// What else the load skipped (a schema file named schema.txt, say) is said
// after, as the refusal ends the open before any warning of it is given.
std::string no_table_message(const std::filesystem::path& schema_path, const std::string& schema_text,
                             const std::vector<SchemaLoadWarning>& warnings) {
  std::vector<std::string> views;
  std::set<std::string> bases;
  std::string skipped;
  for (const SchemaLoadWarning& w : warnings) {
    if (const auto& v = w.view_without_base) {
      std::string where;
      if (v->statement) where = fmt::format("statement {}", *v->statement);
      // Given a directory, the file the view is declared in.
      if (w.path && *w.path != schema_path) where += (where.empty() ? "" : " of ") + path_display(*w.path);
      views.push_back(where.empty() ? v->view : fmt::format("{} ({})", v->view, where));
      bases.insert(v->base_table);
      continue;
    }
    skipped += ' ';
    skipped += schema_load_warning_text(w);
    skipped += '.';
  }
  if (views.empty()) {
    return "No table schema found in " + schema_text +
           ". Verify the schema file contains at least one CREATE TABLE statement." + skipped;
  }
  const bool one_view = views.size() == 1;
  const bool one_base = bases.size() == 1;
  return fmt::format(
      "No table schema found in {}, only the materialized view{} {}, whose columns are those "
      "of {} {}: give {} beside {} ({} one schema directory, or the keyspace's snapshot).{}",
      schema_text, one_view ? "" : "s", fmt::join(views, ", "), one_view ? "its base table" : "their base tables",
      fmt::join(bases, ", "), one_base ? "the base table's schema" : "the base tables' schemas",
      one_view ? "it" : "them", one_view ? "both files in" : "in", skipped);
}

// Whether `a` and `b` name one directory, whatever links lead to it.
bool same_directory(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto x = canonical_path(a);
  const auto y = canonical_path(b);
  return x && y && *x == *y;
}

}  // namespace

Result<write::WriteEngineConfig> write_engine_config(const std::filesystem::path& write_dir,
                                                     const std::filesystem::path& schema_path,
                                                     const std::string& schema_text, const Config& config,
                                                     std::uint64_t flush_threshold, SchemaPipeTexts* pipe_texts) {
  HX_ASSIGN_OR_RETURN(auto platform, Platform::create(config));
  auto registry = std::make_shared<SchemaRegistry>(config, SchemaRegistryConfig::standard(), platform);
  SchemaAggregator aggregator(registry);
  aggregator.continue_on_error = false;
  aggregator.validate = true;
  const SchemaLoadReport report = load_schema_files(aggregator, {schema_path}, pipe_texts);
  if (!report.errors.empty()) return fail(Error::schema(schema_load_failure_summary(report.errors)));
  std::vector<TableSchema> tables = registry->list_tables();
  if (tables.empty()) return fail(Error::schema(no_table_message(schema_path, schema_text, report.warnings)));
  write::WriteEngineConfig out;
  out.data_dir = write_dir / "data";
  out.wal_dir = write_dir / "wal";
  out.schema = std::move(tables.front());
  out.flush_threshold = flush_threshold;
  out.memtable_hard_limit = write::kDefaultMemtableHardLimit;
  {
    std::shared_lock lock(registry->udts()->mutex);
    out.udts = std::make_shared<const UdtRegistry>(registry->udts()->registry);
  }
  out.merge_policy_enabled = config.storage.compaction.auto_compaction;
  return out;
}

std::optional<std::string> unread_writes_warning(const std::filesystem::path& data_dir,
                                                 const write::WriteEngineConfig& config) {
  const std::filesystem::path keyspace_dir = config.data_dir / config.schema.keyspace;
  const std::filesystem::path table_dir = keyspace_dir / config.schema.table;
  const std::string written = filed_table_name_text(FiledTableName{config.schema.keyspace, config.schema.table});
  if (const auto filed = walk_files_as(data_dir, table_dir)) {
    if (filed->keyspace == config.schema.keyspace && filed->table == config.schema.table) return std::nullopt;
    // Reached, but read under other names: the table directory itself
    // given as the path (its generations a table of no keyspace), or a
    // link of another name to the keyspace directory.
    const std::string why =
        filed->keyspace ? fmt::format("leads to {}, and the tables of the directory given as the path are read in "
                                      "the keyspace of its name, {}",
                                      path_display(keyspace_dir), *filed->keyspace)
                        : "leads to that directory itself, and the generations of the directory given as the path are "
                          "read as a table of no keyspace, named by it";
    return fmt::format(
        "The writes to {} are flushed into {}, which this database reads as table {}, not {}: its path {} {}, so no "
        "SELECT of {} shows them. To read them as {}, open with path {} (a node's table read beside the writes goes "
        "into it as {}/{}-<id>, copied or linked)",
        written, path_display(table_dir), filed_table_name_text(*filed), written, path_display(data_dir), why, written,
        written, path_display(config.data_dir), path_display(keyspace_dir), config.schema.table);
  }
  // The walk reads a linked directory where it leads, under the link's
  // name: a link in the path of the keyspace's (or the table's) name to the
  // writer's own directory shows the writes too.
  if (same_directory(data_dir / config.schema.keyspace, keyspace_dir) ||
      same_directory(data_dir / config.schema.keyspace / config.schema.table, table_dir)) {
    return std::nullopt;
  }
  return fmt::format(
      "The writes to {}.{} are flushed into {}, which this database does not read: its path {} does not hold {}, so "
      "no SELECT shows them and refresh() finds none of them. To read them, open with path {} (a node's table read "
      "beside the writes goes into it as {}/{}-<id>, copied or linked)",
      config.schema.keyspace, config.schema.table, table_dir.string(), data_dir.string(), config.data_dir.string(),
      config.data_dir.string(), keyspace_dir.string(), config.schema.table);
}

Status check_writes_read_as_one_table(const std::filesystem::path& data_dir, const write::WriteEngineConfig& config,
                                      const Config& read_config) {
  namespace fs = std::filesystem;
  const std::string& keyspace = config.schema.keyspace;
  const std::string& table = config.schema.table;
  const fs::path keyspace_dir = config.data_dir / keyspace;
  const fs::path table_dir = keyspace_dir / table;
  const auto filed = walk_files_as(data_dir, table_dir);
  if (!filed || filed->keyspace != keyspace || filed->table != table) return {};
  // The walk files a table by the names of its directory and of the one
  // above it: with the path the keyspace directory, or the directory above
  // it, the only other directories of the table's names it meets are those
  // of the writer's keyspace directory, one table with its own. From
  // higher up (the write directory itself given as the path), a keyspace
  // directory of that name elsewhere in the walk holds another table.
  const auto real_path = canonical_path_as_far_as_it_exists(data_dir);
  const auto real_keyspace = canonical_path_as_far_as_it_exists(keyspace_dir);
  if (!real_path || !real_keyspace || *real_keyspace == *real_path || real_keyspace->parent_path() == *real_path) {
    return {};
  }
  HX_ASSIGN_OR_RETURN(auto platform, Platform::create(read_config));
  HX_ASSIGN_OR_RETURN(const DataDirectoryScan scan, scan_data_directory(platform->fs(), data_dir));
  std::vector<fs::path> others;
  for (const fs::path& data_file : scan.data_files) {
    const auto name = filed_table_name(data_file.string(), data_directory_own_name(data_dir), "");
    if (!name || name->keyspace != keyspace || name->table != table) continue;
    const fs::path dir = data_file.parent_path();
    if (canonical_path_or_self(dir.parent_path()) == *real_keyspace) continue;
    if (std::find(others.begin(), others.end(), dir) == others.end()) others.push_back(dir);
  }
  if (others.empty()) return {};
  const std::string written = filed_table_name_text(FiledTableName{keyspace, table});
  const fs::path write_dir = config.data_dir.parent_path();
  const std::string advice =
      same_directory(data_dir, write_dir) && real_path->filename() == "data"
          ? fmt::format("give write_dir {} (the directory above the path, whose data/ is the path: the writes then go "
                        "into {}, beside it)",
                        path_display(real_path->parent_path()), path_display(*real_path / keyspace / table))
          : fmt::format("give a write directory whose data/ is the path, or copy or link the node's table directory "
                        "into {} as {}-<id> and open with path {}",
                        path_display(keyspace_dir), table, path_display(config.data_dir));
  return fail(Error::invalid_path(fmt::format(
      "Refusing to write table {} into {}: the path {} reads that directory as table {}, and reads {} as that table "
      "too, and the files of two directories are read as one table only when they lie in one keyspace directory: "
      "after the first flush every read of {} would be refused. To write beside the node's table, {}",
      written, path_display(table_dir), path_display(data_dir), written, path_list_text(others), written, advice)));
}

namespace {

// What an open that is not writable says of an argument only writes use.
std::string unused_argument_warning(std::string_view given, std::string_view to_use_it) {
  return fmt::format(
      "{} is not used: the database is opened read-only (writable=False), and takes no write; give writable=True, "
      "{}",
      given, to_use_it);
}

}  // namespace

std::string unused_write_dir_warning(const std::filesystem::path& write_dir) {
  return unused_argument_warning(fmt::format("write_dir {}", path_display(write_dir)),
                                 "with a schema, to write into it");
}

std::string unused_flush_threshold_warning(std::uint64_t flush_threshold) {
  return unused_argument_warning(fmt::format("flush_threshold {}", flush_threshold),
                                 "with a schema and a write_dir, for its writes to be flushed at that size");
}

}  // namespace hx::api

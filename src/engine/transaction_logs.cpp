#include "engine/transaction_logs.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "engine/data_files.h"
#include "format/descriptor/sstable_paths.h"
#include "format/descriptor/transaction_log.h"
#include "os/component_file.h"
#include "os/directory.h"
#include "schema/files/schema_file_text.h"

namespace hx {
namespace fs = std::filesystem;

namespace {

// `path` without a trailing separator ("/a/b/" is "/a/b").
fs::path without_trailing_separator(fs::path path) {
  if (!path.has_filename() && path.has_relative_path()) return path.parent_path();
  return path;
}

// Whether `path` is `dir` or lies below it, component by component (both
// absolute and normal).
bool within(const fs::path& path, const fs::path& dir) {
  return std::mismatch(dir.begin(), dir.end(), path.begin(), path.end()).first == dir.end();
}

// Where a record's generation lies, as far as this directory is concerned.
enum class RecordPlace {
  Elsewhere,  // another directory's: the record says nothing of this one
  Here,       // this directory's own path
  Copied,     // another path whose last directory has this one's name
};

// The files of one directory, by name, for the records' prefixes.
class DirectoryFiles {
 public:
  DirectoryFiles(fs::path dir, std::vector<std::string> names) : dir_(std::move(dir)), names_(std::move(names)) {
    std::sort(names_.begin(), names_.end());
  }

  // How many files begin with `prefix`.
  size_t count(std::string_view prefix) const {
    size_t n = 0;
    for (auto it = std::lower_bound(names_.begin(), names_.end(), prefix);
         it != names_.end() && std::string_view(*it).starts_with(prefix); ++it) {
      ++n;
    }
    return n;
  }

  // Cassandra's listing takes a record for the directory it lists when the
  // record's path lies in it, both made absolute and canonical: a record
  // that names the directory through a link (to it, or to a directory above
  // it) is its own. A path that is not absolute it resolves against the
  // node's working directory, which means nothing here, so such a record
  // names no generation of this directory. A table directory copied
  // elsewhere keeps logs whose paths are the node's: a record whose last
  // directory has this one's name, or this one's name and a table id (the
  // node's <table>-<id>/ copied as <table>/), and whose generation has files
  // here, is taken as this directory's too.
  RecordPlace place(const TransactionRecord& record) const {
    const fs::path recorded(record.path);
    if (!recorded.is_absolute()) return RecordPlace::Elsewhere;
    resolve();
    const fs::path parent = recorded.lexically_normal().parent_path();
    const fs::path real = real_directory(parent) / recorded.lexically_normal().filename();
    if (within(real, canonical_) || within(real, absolute_)) return RecordPlace::Here;
    if (names_this_directory(parent.filename().string()) && count(record.file_prefix) > 0) return RecordPlace::Copied;
    return RecordPlace::Elsewhere;
  }

  bool holds(const TransactionRecord& record) const { return place(record) != RecordPlace::Elsewhere; }

 private:
  void resolve() const {
    if (resolved_) return;
    resolved_ = true;
    std::error_code ec;
    fs::path absolute = fs::absolute(dir_, ec);
    absolute_ = without_trailing_separator(ec ? dir_.lexically_normal() : absolute.lexically_normal());
    canonical_ = without_trailing_separator(canonical_path(dir_).value_or(absolute_));
  }

  // The canonical form of a record's directory, as Cassandra makes it (the
  // links of the part that exists resolved); the path as written when that
  // cannot be resolved. Records of one directory are resolved once.
  const fs::path& real_directory(const fs::path& dir) const {
    auto [it, fresh] = real_directories_.try_emplace(dir.string());
    if (fresh) it->second = canonical_path_as_far_as_it_exists(dir).value_or(dir);
    return it->second;
  }

  // Whether `name` is this directory's name, or its name and a table id
  // ("<name>-<32 hex digits>").
  bool names_this_directory(const std::string& name) const {
    for (const fs::path* own : {&absolute_, &canonical_}) {
      const std::string own_name = own->filename().string();
      if (own_name.empty()) continue;
      if (name == own_name || table_name_from_dir(name + "/x") == own_name) return true;
    }
    return false;
  }

  fs::path dir_;
  std::vector<std::string> names_;
  mutable bool resolved_ = false;
  mutable fs::path absolute_;
  mutable fs::path canonical_;
  mutable std::unordered_map<std::string, fs::path> real_directories_;
};

bool has_file(const TransactionRecord& r) {
  return r.type == TransactionRecordType::Add || r.type == TransactionRecordType::Remove;
}

// A generation's file name prefix: "<version>-<id>-<format>-" or an older
// layout's, never empty and always ending in the dash before the component.
bool names_generation(const TransactionRecord& r) {
  return r.file_prefix.size() > 1 && r.file_prefix.ends_with('-');
}

// The first REMOVE record of this directory whose generation has fewer
// files than it had when retired, other than `except`.
const TransactionRecord* incomplete_removal(const TransactionLog& log, const DirectoryFiles& files,
                                            const TransactionRecord* except = nullptr) {
  for (const TransactionRecord& r : log.records) {
    if (&r == except || !r.valid() || r.type != TransactionRecordType::Remove || !files.holds(r)) continue;
    if (files.count(r.file_prefix) < static_cast<size_t>(std::max(r.file_count, 0))) return &r;
  }
  return nullptr;
}

struct Reading {
  std::optional<TransactionLog> log;  // none: the log has gone
  std::optional<Error> refusal;
};

Error damaged(const fs::path& path, std::string_view why) {
  return Error::corruption(fmt::format("Transaction log {} cannot be followed: {}", path_display(path), why));
}

// The log read and verified as Cassandra verifies it before using it.
Reading read_log(const fs::path& path, const DirectoryFiles& files) {
  auto content = read_component_file(path.string(), kMaxTransactionLogSize);
  if (!content) return {std::nullopt, Error::io_at(path_display(path), content.error())};
  if (!*content) return {};
  const std::string_view text(reinterpret_cast<const char*>((*content)->data()), (*content)->size());
  auto parsed = parse_transaction_log(text);
  if (!parsed) return {std::nullopt, damaged(path, parsed.error().message())};
  TransactionLog& log = *parsed;
  if (!log.damage.empty()) return {std::nullopt, damaged(path, log.damage)};
  for (const TransactionRecord& r : log.records) {
    if (r.valid() && has_file(r) && !names_generation(r)) {
      return {std::nullopt, damaged(path, fmt::format("line {} names no generation's files: {}", r.line, r.path))};
    }
  }
  const auto first_invalid =
      std::find_if(log.records.begin(), log.records.end(), [](const TransactionRecord& r) { return !r.valid(); });
  if (first_invalid != log.records.end()) {
    const TransactionRecord& bad = *first_invalid;
    if (&bad != &log.records.back()) {
      return {std::nullopt, damaged(path, fmt::format("line {}: {}", bad.line, bad.problem))};
    }
    // A torn last line is the write a node stopped in: Cassandra reads on
    // only while every generation the log removes is whole.
    if (const TransactionRecord* cut = incomplete_removal(log, files, &bad)) {
      return {std::nullopt,
              damaged(path, fmt::format("its last line is damaged ({}), and files of {} it removes are missing",
                                        bad.problem, cut->file_prefix))};
    }
  }
  return {std::move(log), std::nullopt};
}

void mark(const TransactionLog& log, TransactionRecordType type, const DirectoryFiles& files,
          DirectoryTransactions& out) {
  for (const TransactionRecord& r : log.records) {
    if (r.valid() && r.type == type && files.holds(r)) out.leftover_prefixes.push_back(r.file_prefix);
  }
}

// Says of a log followed with records of another path taken as this
// directory's (a copy of a node's table directory) where it was written,
// one warning for each such directory.
void tell_copied(const fs::path& path, const TransactionLog& log, const DirectoryFiles& files,
                 DirectoryTransactions& out) {
  std::vector<fs::path> written_at;
  for (const TransactionRecord& r : log.records) {
    if (!r.valid() || !has_file(r) || files.place(r) != RecordPlace::Copied) continue;
    const fs::path dir = fs::path(r.path).lexically_normal().parent_path();
    if (std::find(written_at.begin(), written_at.end(), dir) == written_at.end()) written_at.push_back(dir);
  }
  for (const fs::path& dir : written_at) {
    out.warnings.push_back(fmt::format(
        "Transaction log {} was written at {}: taken as this directory's, a copy of that one, its records matched "
        "to the files here by name",
        path_display(path), path_display(dir)));
  }
}

// Follows one log: marks its leftovers, or refuses it.
void follow_log(const fs::path& path, const DirectoryFiles& files, DirectoryTransactions& out) {
  // A log neither committed nor aborted while a generation it removes has
  // lost files may have been completed since it was read: Cassandra reads it
  // once more before refusing.
  for (int reading = 0; reading < 2; ++reading) {
    Reading read = read_log(path, files);
    if (read.refusal) {
      out.refused.push_back({path, std::move(*read.refusal)});
      return;
    }
    if (!read.log || read.log->records.empty()) return;
    const TransactionLog& log = *read.log;
    const TransactionRecord& last = log.records.back();
    // Completed by a last record of its kind even when its checksum is
    // wrong; committed only by a valid COMMIT.
    const bool completed = last.final();
    const bool committed = last.type == TransactionRecordType::Commit && last.valid();
    if (completed || !incomplete_removal(log, files)) {
      tell_copied(path, log, files, out);
      mark(log, committed ? TransactionRecordType::Remove : TransactionRecordType::Add, files, out);
      return;
    }
    if (reading == 1) {
      tell_copied(path, log, files, out);
      out.refused.push_back(
          {path, Error::corruption(fmt::format(
                     "Inconsistent disk state for transaction log {}: it is neither committed nor aborted, yet files "
                     "of {} it removes are missing; Cassandra refuses to list the directory",
                     path_display(path), incomplete_removal(log, files)->file_prefix))});
    }
  }
}

}  // namespace

bool DirectoryTransactions::leftover(std::string_view file_name) const {
  // A prefix ends at a dash: each of the name's few dashes ends one
  // candidate, looked up in the sorted prefixes.
  for (size_t dash = file_name.find('-'); dash != std::string_view::npos; dash = file_name.find('-', dash + 1)) {
    if (std::binary_search(leftover_prefixes.begin(), leftover_prefixes.end(), file_name.substr(0, dash + 1),
                           std::less<>{})) {
      return true;
    }
  }
  return false;
}

namespace {

// The logs of `dir` a listing finds, sorted; none when it is missing, or
// when it cannot be listed and `unlisted_fails` is false.
Result<std::vector<fs::path>> transaction_logs_of(const PlatformFs& platform_fs, const fs::path& dir,
                                                  bool unlisted_fails) {
  std::vector<fs::path> logs;
  auto listing = platform_fs.read_dir(dir);
  if (!listing) {
    if (!unlisted_fails || listing.error().os_errno() == ENOENT) return logs;
    return fail(Error::io_at(fmt::format("Failed to read directory {}", path_display(dir)), listing.error()));
  }
  for (;;) {
    HX_ASSIGN_OR_RETURN(const auto next, next_listed_entry(*listing, dir));
    if (!next) break;
    const DirEntry& entry = *next;
    if (entry.type != fs::file_type::directory && is_transaction_log_name(entry.file_name)) logs.push_back(entry.path);
  }
  std::sort(logs.begin(), logs.end());
  return logs;
}

}  // namespace

Result<DirectoryTransactions> read_transaction_logs(const PlatformFs& platform_fs, const fs::path& dir,
                                                    std::vector<std::string> files) {
  DirectoryTransactions out;
  HX_ASSIGN_OR_RETURN(const std::vector<fs::path> logs, transaction_logs_of(platform_fs, dir, false));
  const DirectoryFiles by_name(dir, std::move(files));
  for (const fs::path& log : logs) follow_log(log, by_name, out);
  std::sort(out.leftover_prefixes.begin(), out.leftover_prefixes.end());
  out.leftover_prefixes.erase(std::unique(out.leftover_prefixes.begin(), out.leftover_prefixes.end()),
                              out.leftover_prefixes.end());
  return out;
}

Result<std::vector<std::string>> logged_file_prefixes(const PlatformFs& platform_fs, const fs::path& dir) {
  std::vector<std::string> out;
  HX_ASSIGN_OR_RETURN(const std::vector<fs::path> logs, transaction_logs_of(platform_fs, dir, true));
  for (const fs::path& log : logs) {
    auto content = read_component_file(log.string(), kMaxTransactionLogSize);
    if (!content) return fail(Error::io_at(path_display(log), content.error()));
    if (!*content) continue;
    const std::string_view text(reinterpret_cast<const char*>((*content)->data()), (*content)->size());
    auto parsed = parse_transaction_log(text);
    if (!parsed) continue;
    for (TransactionRecord& r : parsed->records) {
      if (!r.file_prefix.empty()) out.push_back(std::move(r.file_prefix));
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace hx

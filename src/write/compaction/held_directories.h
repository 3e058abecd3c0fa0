// The directories a flush or a compaction writes in, held open from the check
// on. A path is looked up again at every use: were a directory of it replaced
// by a symbolic link between the check and a write, the write would follow
// the link out of the write directory. A directory held by its descriptor is
// the one checked, whatever is put in its place since; before a publication
// counts (before TOC.txt arrives, and before the log is emptied), the table
// directory is walked to again and compared by identity, so a generation is
// taken as published only where the reads walk.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "os/directory.h"

namespace hx {

// A directory held open, with its path as the engine spells it (for messages
// and the fault seam; nothing is looked up by it).
struct HeldDirectory {
  std::shared_ptr<const DirHandle> handle;
  std::filesystem::path path;
};

// How a read path reaches the write directory's data/, links resolved:
// data/ itself or a directory below it (`names` lead from data/ down to it,
// "." for data/ itself), or a directory above it (`above`: `names` lead
// from it down to data/).
struct DataReach {
  bool above = false;
  std::filesystem::path names;
};

// The directories of one table of the write directory: data/,
// data/<keyspace>/ and data/<keyspace>/<table>/.
struct HeldTable {
  HeldDirectory data;
  HeldDirectory keyspace;
  HeldDirectory table;
};

// The write directory (the directory above data/), resolved once, when the
// engine opens it, and held by descriptor: it may itself be a link (a write
// directory on another disk), followed then and never again. data/ and
// everything below it are reached from it a name at a time, never through a
// link. data/ as the open found it is held too: a directory put in its place
// since (a disk mounted or unmounted there, the directory renamed and
// another made) is not the one whose generations the database holds, and
// nothing is written into it. Nor is anything written while the path the
// database was given for data/ leads elsewhere (the write directory renamed
// and another made, a link at its path pointed elsewhere, a disk mounted
// there): the reads, which take the path, would not find it. So too for the
// keyspace and table directories below data/: held from the first time
// they are reached (at the open, or made by the first flush), and once
// another stands in the place of one, or none does (a backup job renaming
// data/<keyspace> away, say), nothing is written until it is back: the
// generations in the one held would be read as another table's, and a new
// one made in its place would hold only the writes since.
class WriteDirectory {
 public:
  // Holds the directory above `data_dir` (links followed), and `data_dir`
  // when it is a directory there; Io when the write directory cannot be
  // opened.
  static Result<std::shared_ptr<const WriteDirectory>> open(const std::filesystem::path& data_dir);

  const std::filesystem::path& data_path() const { return data_path_; }
  // Whether the open found data/ there, and holds it.
  bool holds_data() const { return data_ != nullptr; }

  // data/, opened from the write directory without following a link.
  // `action` says what is refused ("flush into ks.t", say): InvalidPath
  // "Refusing to <action>: <data> is a symbolic link ...; link the write
  // directory itself instead ..." or "... is not a directory"; and, when the
  // open held data/, InvalidPath "Refusing to <action>: <data> is no longer
  // the directory the database opened (device d, inode i): another directory
  // is there now (device d, inode j)" (or "nothing is there now"), whether
  // in the write directory held or at data/'s path (check_data_unmoved).
  Result<HeldDirectory> data(std::string_view action) const;

  // Whether data/'s path, the write directory's resolved again and links
  // followed (as a read walks), still leads to the directory the open held:
  // InvalidPath naming both as `data` does when it leads to another or to
  // none; Io, naming data/, when it cannot be told. Nothing to check when
  // the open held none.
  Status check_data_unmoved(std::string_view action) const;

  // How the path `read_dir` (the read side's data directory) reaches
  // data/ now, links resolved: none when it does not (the write directory
  // elsewhere), or when the open held no data/.
  std::optional<DataReach> reach_of(const std::filesystem::path& read_dir) const;

  // Whether a walk of `read_dir`, which reached data/ as `reach` says when
  // the database opened, read the directory held as data/: the directories
  // it listed, by the paths it reached them by (`listed`), with the
  // identity of each. Starting at data/ or below it, the directory it read
  // at `read_dir` must be data/ or what the same names lead to below it;
  // starting above it, it must have read data/ where the names lead.
  // InvalidPath naming both as `data` does when data/'s path leads
  // elsewhere now, and when it does not, InvalidPath "Refusing to <action>:
  // the path <read_dir> no longer leads to <data> in the write directory
  // <write_dir>, as it did when the database opened: the walk read ...
  // there. ..." naming the path and the write directory. So too for the
  // keyspace and table directories held (see `table`) that the walk reaches:
  // it must have read each at its path, else InvalidPath naming it as
  // check_table_unmoved does (a backup job renaming it away and back while
  // the walk listed data/ leaves the walk without it, and its generations
  // would be dropped). Nothing to check without a reach.
  Status check_walked(std::string_view action, const std::filesystem::path& read_dir,
                      const std::optional<DataReach>& reach, std::span<const std::filesystem::path> listed,
                      std::span<const FileIdentity> identities) const;

  // The table's directories, each opened from the one above without
  // following a link; with `make`, one missing is made (and the directories
  // above it synced before anything counts on it, by the publication).
  // None when one is missing and not made. A link is refused as `data`
  // refuses it, naming the link (a node's table directory is read beside
  // the writes as <table>-<id>, never written through). A keyspace or table
  // directory reached for the first time is held from then on; one held
  // before must be the one found, else InvalidPath "Refusing to <action>:
  // <dir> is no longer the keyspace directory the database writes ks.t in
  // (device d, inode i): nothing is there now; that directory is at <where
  // it is now> ..." (or "another directory is there now (device d, inode
  // j)"), and nothing is made in its place.
  Result<std::optional<HeldTable>> table(std::string_view keyspace, std::string_view table, bool make,
                                                std::string_view action) const;

  // Whether the paths <data>/<keyspace> and <data>/<keyspace>/<table>
  // (links followed, as a read walks) still lead to the keyspace and table
  // directories held (see `table`): InvalidPath naming both as `table`
  // does when one leads to another or to none, the keyspace's first; Io,
  // naming the path, when it cannot be told. Nothing to check for a level
  // not held yet. As safe beside a write on another thread as
  // check_data_unmoved.
  Status check_table_unmoved(std::string_view action) const;

  // Whether `held` are still the table's directories where the reads walk:
  // walked again from the write directory and compared by identity, and
  // data/'s path still leading to the data/ held. Storage error naming the
  // first one replaced or gone, or the first that could not be opened for
  // another reason (its error then).
  Status unchanged(const HeldTable& held) const;

 private:
  // check_walked's halves: data/ as the path reaches it, and the keyspace
  // and table directories held below it.
  Status check_data_walked(std::string_view action, const std::filesystem::path& read_dir, const DataReach& reach,
                           std::span<const std::filesystem::path> listed,
                           std::span<const FileIdentity> identities) const;
  Status check_levels_walked(std::string_view action, const std::filesystem::path& read_dir,
                             const DataReach& reach, std::span<const std::filesystem::path> listed,
                             std::span<const FileIdentity> identities) const;

  // A keyspace or table directory held: where it lies below data/
  // ("<keyspace>" or "<keyspace>/<table>"), the table written in it
  // ("<keyspace>.<table>"), and the directory it was found in, where it is
  // looked for once it is no longer at its path.
  struct HeldLevel {
    std::filesystem::path below;
    std::string table;
    std::shared_ptr<const DirHandle> handle;
    HeldDirectory parent;
  };

  // What data/'s path leads to now, links followed: none when nothing does.
  Result<std::optional<FileIdentity>> data_by_path() const;
  // What stands there, for a message: "another directory", "a regular
  // file", ...
  std::string_view data_path_holds() const;
  // `name` of `parent` (`below` data/), opened or made as `table` does,
  // and held, or checked to be the one held.
  Result<std::optional<HeldDirectory>> reach_level(const HeldDirectory& parent, const std::string& name,
                                                   const std::filesystem::path& below, std::string_view table,
                                                   bool make, std::string_view action) const;
  // The level held at `below`, none when none is.
  std::optional<HeldLevel> held_level(const std::filesystem::path& below) const;
  // The refusal of a held level that `now` stands in the place of.
  Error moved_level(std::string_view action, const HeldLevel& level, std::string_view now) const;
  // Whether data/'s path still leads to `data`: Storage "<data> was replaced
  // while the generation was published (it is now ...)" when not.
  Status still_reached(const HeldDirectory& data) const;

  WriteDirectory(std::shared_ptr<const DirHandle> root, std::filesystem::path data_path,
                 std::shared_ptr<const DirHandle> data)
      : root_(std::move(root)), data_path_(std::move(data_path)), data_(std::move(data)) {}

  // The refusal of a data/ the open held that another took the place of:
  // `now` says what is there instead.
  Error replaced_data(std::string_view action, std::string_view now) const;
  // The refusal of a walk that read `read` ("another directory (device d,
  // inode i)", "nothing") at the path `walked`, which led to `expected` (at
  // or below data/) when the database opened, data/'s own path still
  // leading to data/.
  Error path_moved(std::string_view action, const std::filesystem::path& walked,
                   const std::filesystem::path& expected, std::string_view read) const;

  std::shared_ptr<const DirHandle> root_;
  std::filesystem::path data_path_;
  // data/ as the open found it (held, so that its identity is never
  // another's), none when there was none; never written through.
  std::shared_ptr<const DirHandle> data_;
  // The keyspace and table directories held, keyspaces first; guarded by
  // the mutex, as a refresh checks them beside a flush that holds one.
  mutable std::mutex levels_mutex_;
  mutable std::vector<HeldLevel> levels_;
};

// The directory `dir`, which lies below `data` (as <keyspace>/<table>),
// reached from it a name at a time without following a link. Storage
// "<path> is not a directory of the write directory's own" for a link or a
// file on the way; none when a level is missing.
Result<std::optional<HeldDirectory>> held_below(const HeldDirectory& data, const std::filesystem::path& dir);

// A directory held by the path as given (links followed), for a caller that
// holds none: the tools and tests that write a generation by path.
Result<HeldDirectory> hold_path(const std::filesystem::path& dir);

// The directory <base>/<names[0]>/<names[1]>/..., each level made when
// missing in the one above, through its descriptor, and opened without
// following a link (a temporary directory's <keyspace>/<table>/, say). Io
// with the system's error.
Result<HeldDirectory> make_below(const HeldDirectory& base, std::span<const std::string> names);

// The refusal of a data/ that is a symbolic link: InvalidPath "Refusing to
// <action>: <data_dir> is a symbolic link to <target>, and nothing is
// written through a link ...; to keep the writes on another disk, link the
// write directory itself instead: ...".
Error linked_data_directory(std::string_view action, const std::filesystem::path& data_dir);

}  // namespace hx

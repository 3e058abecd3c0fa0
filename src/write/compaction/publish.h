// Publishing a new generation (a flush's or a compaction's) and retiring a
// compaction's inputs, in the one order that never loses a row: the
// generation's files (already synced where the writer finished them, in a
// temporary directory of data/) are moved into the table directory without
// ever replacing a file there, TOC.txt last, with the directories from the
// table's up to data/ synced before TOC.txt arrives and the table's after;
// only then are the inputs unpublished (every TOC.txt first, the directory
// synced) and removed. Until the output's TOC.txt is durable no input is
// touched, and a failure before that point removes exactly the files this
// publication moved, nothing else. While the temporary directory is there,
// a generation of its number without TOC.txt in the table directory is this
// publication's unfinished work, which the next open removes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/generations_in_motion.h"
#include "sstable/writer/sstable_writer.h"
#include "write/compaction/held_directories.h"

namespace hx {

struct PublishedGeneration {
  std::filesystem::path data_path;  // in the table directory
  // Sizes of the published files other than TOC.txt (0 for one whose size
  // cannot be read).
  std::uint64_t bytes_written = 0;
};

// Where a generation moves: from the held directory it was finished in to
// the held table directory, every rename, sync and removal through their
// descriptors (a link put in the place of either since leads nowhere).
struct PublishPlaces {
  HeldDirectory from;
  HeldDirectory to;
  // Synced after `to` and before TOC.txt moves: the table directory's
  // parents up to data/, for a publication that may have made it.
  std::vector<HeldDirectory> synced_before_toc;
  // Asked before TOC.txt moves and once it is durable: whether `to` is
  // still the table directory the reads walk (WriteDirectory::unchanged).
  // An error rolls the publication back and is its error. None: not asked.
  std::function<Status()> in_place;
};

// Moves the components of `finished` into the table directory; `to`, then
// `synced_before_toc`, are synced before TOC.txt moves, and `to` once it
// has. The generation is marked in motion meanwhile
// (engine/generations_in_motion.h). Storage errors:
// "Atomic rename of <from> to <to> failed (rolling back, inputs intact): <error>",
// "Failed to sync SSTable directory <dir> (rolling back, inputs intact): <error>",
// "Refusing to publish <Data.db>: <in_place's error> (rolled back, inputs intact)";
// after a failure the files it moved are removed again, TOC.txt first (one
// that cannot be is left for the next open, which the temporary directory
// still names).
Result<PublishedGeneration> publish_generation(const FinishedGeneration& finished, const PublishPlaces& places);

struct RetiredInputs {
  // Inputs some file of which could not be removed, with why; the caller
  // retries them (delete_components_deferred) later.
  std::vector<std::filesystem::path> left;
  std::vector<std::string> errors;
  // Why the retirement could not be made durable, naming the path: the
  // record could not be written or synced (no input was touched: every one
  // stays published), or a directory could not be synced once its inputs'
  // TOC.txt were removed (those inputs are left to the record). A caller
  // that retires its own inputs fails with it.
  std::optional<Error> not_durable;
};

// Unpublishes every input (its TOC.txt removed, each directory synced once),
// then removes their other components. Inputs listed twice are removed once.
//
// Unpublishing several generations is not one atomic step: were the process
// to stop between two of them, an input holding data whose tombstone the
// output purged could stay published while the input of the tombstone is
// gone. With `record` given, the inputs are first written to it (durably),
// each by its place below the record's directory, the data directory, where
// every input must lie; `finish_interrupted_retirements` completes such a
// record after a crash, and it is removed once every input is gone. When the
// record cannot be written, or its directory cannot be synced, it is removed
// again and nothing else is: the inputs stay published beside the output,
// which holds everything they hold, until a later compaction merges them.
// While their files go, the inputs are marked in motion
// (engine/generations_in_motion.h).
//
// Every removal goes through the held directory `directory_of` gives for an
// input's directory (an input whose directory it cannot give is left, with
// its error); the record is written in `record_dir`, held, the directory
// `record` names.
using InputDirectory = std::function<Result<HeldDirectory>(const std::filesystem::path& dir)>;
RetiredInputs retire_inputs(const std::vector<std::filesystem::path>& inputs, const InputDirectory& directory_of,
                            const HeldDirectory* record_dir = nullptr, const std::filesystem::path& record = {});

// Marks in motion (engine/generations_in_motion.h), for as long as `marks`
// holds them, the inputs a retirement left to its record: this process is
// retiring them, not a generation that lost its TOC.txt.
void mark_retiring(const std::vector<std::filesystem::path>& left, std::vector<GenerationInMotion>& marks);

// Name prefix of retirement records in the data directory.
inline constexpr std::string_view kRetirementRecordPrefix = ".compaction-retire-";

// Completes every retirement record in `data_dir`, and removes the temporary
// file of a record a crash left; run when a write directory is opened,
// before anything is read, and before each maintenance step. A record names
// each input by its place below the data directory (<keyspace>/<table>/<file>;
// an earlier version's absolute path by its last three components), so any
// spelling of the directory finds it. An input behind a link, or a line that
// names no such place, is left alone and reported; a record goes only once
// every input it lists is gone.
RetiredInputs finish_interrupted_retirements(const std::filesystem::path& data_dir);
// The same in the held data directory: the records read, the inputs reached
// and every file removed through descriptors, each level below `data` opened
// without following a link.
RetiredInputs finish_interrupted_retirements(const HeldDirectory& data);

// The inputs the retirement records in `data_dir` name below it, which
// finish_interrupted_retirements would retire; nothing is changed. A record
// that cannot be read names none.
std::vector<std::filesystem::path> interrupted_retirement_inputs(const std::filesystem::path& data_dir);

}  // namespace hx

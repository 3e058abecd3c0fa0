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
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/generations_in_motion.h"
#include "sstable/writer/sstable_writer.h"

namespace hx {

struct PublishedGeneration {
  std::filesystem::path data_path;  // in the table directory
  // Sizes of the published files other than TOC.txt (0 for one whose size
  // cannot be read).
  std::uint64_t bytes_written = 0;
};

// Moves the components of `finished`, written in `from_dir`, into `to_dir`
// (created with its parents when missing); `to_dir` and each of its parents
// up to and including `sync_up_to` (when it is one of them) are synced
// before TOC.txt moves. The generation is marked in motion meanwhile
// (engine/generations_in_motion.h). Storage errors:
// "Failed to create SSTable directory <dir>: <error>" (nothing moved),
// "Atomic rename of <from> to <to> failed (rolling back, inputs intact): <error>",
// "Failed to sync SSTable directory <dir> (rolling back, inputs intact): <error>";
// after a failure the files it moved are removed again, TOC.txt first (one
// that cannot be is left for the next open, which the temporary directory
// still names).
Result<PublishedGeneration> publish_generation(const FinishedGeneration& finished, const std::filesystem::path& from_dir,
                                               const std::filesystem::path& to_dir,
                                               const std::filesystem::path& sync_up_to = {});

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
RetiredInputs retire_inputs(const std::vector<std::filesystem::path>& inputs,
                            const std::filesystem::path& record = {});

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

// The inputs the retirement records in `data_dir` name below it, which
// finish_interrupted_retirements would retire; nothing is changed. A record
// that cannot be read names none.
std::vector<std::filesystem::path> interrupted_retirement_inputs(const std::filesystem::path& data_dir);

}  // namespace hx

// One compaction: its inputs merged (every input read whole through the full
// row walk, with every timestamp, TTL, deletion and complex cell) in the
// merge's compaction mode, written as one new generation below a temporary
// directory, then published into the table directory and the inputs
// retired.
//
// The merge advances in steps a caller bounds (a maintenance step checks
// its budget between partitions); between steps the compaction keeps its
// producers, merge and writer. It runs on its caller's thread; only the
// producers that read the inputs run on the process runtime's blocking pool.
// Dropping a compaction that was not published stops its producers and
// removes its temporary directory; its inputs are never touched before the
// output is durably published.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "merge/generation_producer.h"
#include "schema/table_schema.h"
#include "write/compaction/publish.h"

namespace hx {

class UdtRegistry;

struct CompactionSpec {
  TableSchema schema;
  // User-type definitions of the schema's types; must outlive the
  // compaction. The output writes frozen user types by their definition.
  const UdtRegistry* udts = nullptr;
  // Data.db paths merged, and those removed with them unread (fully
  // expired); a path in both lists is removed once.
  std::vector<std::filesystem::path> inputs;
  std::vector<std::filesystem::path> retire_also;
  // Where the inputs being retired are recorded first, so that a retirement
  // a crash interrupted is completed (finish_interrupted_retirements); none:
  // no record.
  std::filesystem::path retire_record;
  // The output is written in <temp_dir>/<keyspace>/<table>; temp_dir is
  // created if missing (its parent synced) and removed when the compaction
  // ends.
  std::filesystem::path temp_dir;
  // Where the output is published.
  std::filesystem::path table_dir;
  // The directories above, held from the check on: `data` the parent of
  // temp_dir and of the record, `table` the table directory, which every
  // file of the output moves into and every input leaves through. None:
  // held by the paths above (links followed) when the compaction starts.
  std::optional<HeldTable> held;
  // Asked before the output counts, as PublishPlaces::in_place.
  std::function<Status()> in_place;
  std::uint64_t generation = 0;
  // The merge's clock (seconds): TTL data expired by then becomes a
  // tombstone kept with its original times.
  std::int64_t now_seconds = 0;
  // Purging: unset, nothing is purged; otherwise a tombstone whose local
  // deletion time is before gc_before and whose timestamp is below
  // max_purgeable_timestamp is dropped.
  std::optional<std::int64_t> gc_before;
  std::int64_t max_purgeable_timestamp = std::numeric_limits<std::int64_t>::max();
};

struct CompactionResult {
  // Empty data_path: nothing was left to write (everything was purged), so
  // nothing was published; the inputs are retired all the same.
  PublishedGeneration output;
  // The rows merged, as Cassandra's compaction counts them (see
  // PartitionMerge::compacted_rows); none when every input is one Cassandra
  // drops unread as fully expired.
  std::uint64_t rows_merged = 0;
  // The rows (static rows among them) written to the output.
  std::uint64_t rows_written = 0;
  std::uint64_t partitions_written = 0;
  // Inputs not wholly removed after the output was published, with why;
  // the caller retries them.
  RetiredInputs retire;
};

class Compaction {
 public:
  // Checks the inputs' headers (user-type agreement), their shared repair
  // state, opens each input, learns which dropped columns the output must
  // still declare (a merge of its own over the inputs, only when an input
  // declares a dropped column), sets up the output writer without the
  // others and starts each input's producer. On failure nothing is left
  // behind: the temporary directory is removed.
  static Result<std::unique_ptr<Compaction>> start(CompactionSpec spec,
                                                   const TaskLauncher& launch = launch_on_blocking_pool);
  ~Compaction();
  Compaction(const Compaction&) = delete;
  Compaction& operator=(const Compaction&) = delete;

  // Merges and writes partitions until the merge is exhausted (true) or
  // `keep_going` says stop (false); `keep_going` is asked before every
  // partition but the first, so each call makes progress. `rows` grows by
  // the rows merged, counted as CompactionResult::rows_merged counts them.
  // An error leaves the compaction unusable: drop it.
  Result<bool> advance(const std::function<bool()>& keep_going, std::uint64_t& rows);

  // Once exhausted: finishes the output, publishes it and retires the
  // inputs. Storage "Compaction merge write failed (inputs intact): <error>"
  // when finishing fails; the publication's errors otherwise. The
  // compaction is spent either way.
  Result<CompactionResult> complete();

  bool exhausted() const;
  const CompactionSpec& spec() const;
  std::uint64_t rows_merged() const;
  // The inputs' Data.db sizes at start (0 for one that cannot be read).
  std::uint64_t input_bytes() const;

 private:
  struct State;
  explicit Compaction(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A whole compaction in one call: start, merge to the end, complete.
Result<CompactionResult> compact_generations(CompactionSpec spec, const TaskLauncher& launch = launch_on_blocking_pool);

}  // namespace hx

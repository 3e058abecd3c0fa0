#include "write/compaction/compaction.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "config/config.h"
#include "os/directory.h"
#include "os/file.h"
#include "os/writable_file.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"
#include "sstable/statistics_loading.h"
#include "sstable/writer/component_files.h"
#include "sstable/writer/sstable_writer.h"
#include "write/compaction/dropped_columns.h"
#include "write/compaction/input_headers.h"

namespace hx {

namespace {

// Partitions in flight per input, fewer than a read's: a compaction's
// producers and its merge often share one core, and every partition queued
// or kept for reuse is memory decoded into while cold; at three, the rows a
// producer decodes into are still cached (a compaction of four generations
// on one core spent 15% less CPU than at eight).
constexpr size_t kCompactionChannelCapacity = 3;

}  // namespace

struct Compaction::State {
  CompactionSpec spec;
  // Heap-held: the decoders and the writer refer to it.
  std::unique_ptr<TableSchema> merge_schema;
  // data/ (which holds the temporary directory), the table directory and
  // the output's directory below the temporary one, held.
  HeldDirectory data;
  HeldDirectory table;
  HeldDirectory output;
  std::unique_ptr<SSTableWriter> writer;
  std::unique_ptr<PartitionMerge> merge;
  std::uint64_t input_bytes = 0;
  std::uint64_t rows = 0;
  std::uint64_t rows_written = 0;
  std::uint64_t partitions = 0;
  // Whether the merge's rows count: not when every input is one Cassandra
  // drops unread as fully expired (the merge reads the first of them only
  // because it needs an input; Cassandra's compaction merges none).
  bool counts_rows = true;
  bool exhausted = false;
  bool spent = false;

  // Stops the producers, closes the writer and removes the temporary
  // directory with whatever it holds.
  void abandon() {
    merge.reset();
    writer.reset();
    remove_temp_dir();
  }
  void remove_temp_dir() {
    if (spec.temp_dir.empty() || !data.handle) return;
    (void)data.handle->remove_child_tree(spec.temp_dir.filename().string(), spec.temp_dir.string());
  }
};

Compaction::Compaction(std::unique_ptr<State> state) : state_(std::move(state)) {}

Compaction::~Compaction() {
  if (state_) state_->abandon();
}

Result<std::unique_ptr<Compaction>> Compaction::start(CompactionSpec spec, const TaskLauncher& launch) {
  auto s = std::make_unique<State>();
  s->spec = std::move(spec);
  // From here on a failure drops `s`, which removes the temporary directory.
  struct Guard {
    std::unique_ptr<State>& s;
    ~Guard() {
      if (s) s->abandon();
    }
  } guard{s};
  const CompactionSpec& sp = s->spec;
  if (sp.inputs.empty()) return fail(Error::invalid_input("a compaction needs at least one input"));
  s->counts_rows = !std::all_of(sp.inputs.begin(), sp.inputs.end(), [&](const std::filesystem::path& p) {
    return std::find(sp.retire_also.begin(), sp.retire_also.end(), p) != sp.retire_also.end();
  });
  for (const std::filesystem::path& p : sp.inputs) {
    if (auto st = stat_path(p.string())) s->input_bytes += st->size;
  }

  s->merge_schema = std::make_unique<TableSchema>(extend_schema_from_input_headers(sp.schema, sp.inputs));
  HX_TRY(check_udt_encoding_agreement(*s->merge_schema, sp.inputs, sp.udts));
  std::vector<std::string> input_paths;
  for (const std::filesystem::path& p : sp.inputs) input_paths.push_back(p.string());
  HX_ASSIGN_OR_RETURN(const RepairMetadata repair, classify_repair_state(input_paths));
  const EncodingMinima minima = read_input_headers(sp.inputs);

  if (sp.held) {
    s->data = sp.held->data;
    s->table = sp.held->table;
  } else {
    // data/, which holds the temporary directory; the table directory is
    // held by its path when the output is published.
    HX_ASSIGN_OR_RETURN(s->data, hold_path(sp.temp_dir.parent_path()));
  }
  // <temp_dir>/<keyspace>/<table>, each level made in the one above through
  // its descriptor.
  const std::string levels[] = {sp.temp_dir.filename().string(), s->merge_schema->keyspace, s->merge_schema->table};
  auto made = make_below(s->data, levels);
  if (!made) {
    return fail(Error::storage("Failed to create compaction tmp directory " + sp.temp_dir.string() + ": " +
                               made.error().message()));
  }
  s->output = std::move(*made);
  // The temporary directory's name proves the output's files in the table
  // directory this compaction's own to the next open: it is durable before
  // anything moves out of it.
  if (Status synced = s->data.handle->sync(s->data.path.string()); !synced) {
    return fail(Error::storage("Failed to sync the directory of compaction tmp directory " + sp.temp_dir.string() +
                               ": " + synced.error().message()));
  }

  std::vector<GenerationInput> opened;
  for (const std::filesystem::path& p : sp.inputs) {
    // Each input gets a reader (and block cache) of its own: a compaction
    // reads every block once, and shares nothing with the read path.
    HX_ASSIGN_OR_RETURN(std::shared_ptr<SSTableReader> reader,
                        SSTableReader::open(p.string(), Config::default_config(), nullptr));
    HX_ASSIGN_OR_RETURN(std::shared_ptr<const GenerationDecoder> decoder,
                        GenerationDecoder::create(*reader, s->merge_schema.get(), sp.udts));
    opened.push_back(GenerationInput{std::move(reader), std::move(decoder)});
  }
  // Merged as a read merges them, so that the new generation keeps the
  // clustering bytes the reads answered its rows with.
  order_newest_first(opened);
  MergeOptions merge_options;
  merge_options.now = sp.now_seconds;
  merge_options.row_liveness = s->merge_schema->row_liveness;
  merge_options.keep_tombstones = true;
  merge_options.gc_before = sp.gc_before;
  merge_options.max_purgeable_timestamp = sp.max_purgeable_timestamp;
  merge_options.dropped_columns = s->merge_schema->dropped_columns;

  // The output declares a dropped column only while something of it
  // survives this merge.
  std::set<std::string> present;
  if (!s->merge_schema->dropped_columns.empty()) {
    HX_ASSIGN_OR_RETURN(present, collect_present_dropped_columns(opened, *s->merge_schema, sp.udts, merge_options));
  }
  SSTableWriterOptions options;
  options.udts = sp.udts;
  options.repair = repair;
  options.size_filter_at_finish = true;
  options.now_seconds = static_cast<std::uint32_t>(std::clamp<std::int64_t>(sp.now_seconds, 0, UINT32_MAX));
  options.directory_handle = s->output.handle;
  HX_ASSIGN_OR_RETURN(s->writer, SSTableWriter::create(s->output.path, sp.generation,
                                                       derive_writer_schema(*s->merge_schema, present), minima, options));

  std::vector<std::unique_ptr<PartitionSource>> sources;
  for (GenerationInput& input : opened) {
    sources.push_back(start_generation_producer(std::move(input), kCompactionChannelCapacity, launch));
  }
  // The writer's own layout: the merged rows' column numbers are the ones
  // it encodes by, and a column it does not declare is left out.
  s->merge = std::make_unique<PartitionMerge>(std::move(sources), s->writer->layout(), std::move(merge_options));
  return std::unique_ptr<Compaction>(new Compaction(std::move(s)));
}

Result<bool> Compaction::advance(const std::function<bool()>& keep_going, std::uint64_t& rows) {
  State& s = *state_;
  if (s.spent) return fail(Error::invalid_state("the compaction is over"));
  if (s.exhausted) return true;
  if (!s.merge) return fail(Error::invalid_state("the compaction is over"));
  for (bool first = true;; first = false) {
    if (!first && !keep_going()) return false;
    const std::uint64_t merged_before = s.merge->compacted_rows();
    HX_ASSIGN_OR_RETURN(std::optional<Partition> p, s.merge->next());
    if (!p) {
      s.exhausted = true;
      // The producers are done; let them go before the output is finished.
      s.merge.reset();
      return true;
    }
    // Counted whether or not anything of the partition is left to write.
    if (s.counts_rows) {
      const std::uint64_t merged = s.merge->compacted_rows() - merged_before;
      s.rows += merged;
      rows += merged;
    }
    // Nothing at all left of the key: not written. A partition holding only
    // its deletion is written: older data of the key may sit in a
    // generation outside this compaction.
    const bool has_static = p->static_row && (!p->static_row->columns.empty() || p->static_row->deletion ||
                                              !p->static_row->liveness.empty());
    if (!p->deletion && !has_static && p->unfiltereds.empty()) {
      s.merge->recycle(std::move(*p));
      continue;
    }
    HX_TRY(s.writer->append_partition(*p));
    std::uint64_t n = has_static ? 1 : 0;
    for (const Unfiltered& u : p->unfiltereds) n += std::holds_alternative<Row>(u) ? 1 : 0;
    s.rows_written += n;
    ++s.partitions;
    s.merge->recycle(std::move(*p));
  }
}

Result<CompactionResult> Compaction::complete() {
  State& s = *state_;
  if (s.spent) return fail(Error::invalid_state("the compaction is over"));
  if (!s.exhausted) return fail(Error::invalid_state("the compaction's merge is not finished"));
  s.spent = true;
  CompactionResult out;
  out.rows_merged = s.rows;
  out.rows_written = s.rows_written;
  out.partitions_written = s.partitions;
  if (!s.table.handle) {
    // Not held by the caller: made when missing and held by its path now.
    if (Status made = create_dir_all(s.spec.table_dir); !made) {
      s.remove_temp_dir();
      return fail(Error::storage(fmt::format("Failed to create SSTable directory {}: {}", s.spec.table_dir.string(),
                                             made.error().message())));
    }
    auto held = hold_path(s.spec.table_dir);
    if (!held) {
      s.remove_temp_dir();
      return fail(Error::storage(fmt::format("Failed to open SSTable directory {}: {}", s.spec.table_dir.string(),
                                             held.error().message())));
    }
    s.table = std::move(*held);
  }
  if (s.partitions == 0) {
    // Everything the inputs held was purged: there is no output to publish,
    // only inputs to retire.
    s.writer.reset();
  } else {
    auto finished = s.writer->finish();
    s.writer.reset();
    if (!finished) {
      s.remove_temp_dir();
      return fail(Error::storage("Compaction merge write failed (inputs intact): " + finished.error().to_string()));
    }
    PublishPlaces places{s.output, s.table, {}, s.spec.in_place};
    auto published = publish_generation(*finished, places);
    if (!published) {
      // A file the roll-back could not remove from the table directory is
      // proven the compaction's own by its temporary directory, which then
      // stays for the next open's sweep.
      if (any_component_file(*s.table.handle, s.table.path, s.spec.generation)) s.spec.temp_dir.clear();
      return fail(std::move(published).error());
    }
    out.output = std::move(*published);
  }
  std::vector<std::filesystem::path> retiring = s.spec.inputs;
  retiring.insert(retiring.end(), s.spec.retire_also.begin(), s.spec.retire_also.end());
  // The inputs lie in the table directory, held; any other is reached from
  // data/ a name at a time.
  const InputDirectory directory_of = [&s](const std::filesystem::path& dir) -> Result<HeldDirectory> {
    if (dir == s.table.path) return s.table;
    HX_ASSIGN_OR_RETURN(std::optional<HeldDirectory> held, held_below(s.data, dir));
    if (!held) return fail(Error::io_errno(ENOENT));
    return std::move(*held);
  };
  out.retire = retire_inputs(retiring, directory_of, s.spec.retire_record.empty() ? nullptr : &s.data,
                             s.spec.retire_record);
  s.remove_temp_dir();
  return out;
}

bool Compaction::exhausted() const { return state_->exhausted; }
const CompactionSpec& Compaction::spec() const { return state_->spec; }
std::uint64_t Compaction::rows_merged() const { return state_->rows; }
std::uint64_t Compaction::input_bytes() const { return state_->input_bytes; }

Result<CompactionResult> compact_generations(CompactionSpec spec, const TaskLauncher& launch) {
  HX_ASSIGN_OR_RETURN(std::unique_ptr<Compaction> compaction, Compaction::start(std::move(spec), launch));
  std::uint64_t rows = 0;
  HX_ASSIGN_OR_RETURN(const bool done, compaction->advance([] { return true; }, rows));
  if (!done) return fail(Error::internal("an unbounded compaction stopped early"));
  return compaction->complete();
}

}  // namespace hx

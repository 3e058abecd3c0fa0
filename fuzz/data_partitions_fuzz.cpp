// Data.db partitions through the row walk, decoded with the layout of a real
// generation: once from its serialization header alone and once with the
// table's schema (the first input byte picks the table and which).
#include <memory>
#include <vector>

#include "base/byte_cursor.h"
#include "config/config.h"
#include "format/rows/partition_reader.h"
#include "schema/files/cql_loader.h"
#include "format/compression/compression_algorithm.h"
#include "format/compression/compression_info.h"
#include "format/compression/decompress.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"
#include "support/fuzz_support.h"

namespace {

struct Table {
  const char* format;
  const char* set;
  const char* table;
};

// The order is part of the input format: the first byte picks by position among two decoders per
// table. Adding a table changes the modulus from 10 to 12, so saved inputs may pick other
// decoders.
constexpr Table kTables[] = {
    {"oa", "set1_types", "scalars"},
    {"oa", "set3_deletions", "ranges"},
    {"da", "set2_collections", "statics"},
    {"nb", "set1_types", "clustering_mixed"},
    {"da", "set1_types", "counters"},
};

// Table t has its reader at index t and its decoders at 2 * t (header only) and 2 * t + 1 (with
// schema).
struct Decoders {
  std::vector<std::shared_ptr<hx::SSTableReader>> readers;
  std::vector<std::shared_ptr<const hx::GenerationDecoder>> decoders;  // header only, then with schema, per table
};

// Built once, on the first call, and shared by the seeds and every fuzz run. Missing or unreadable
// test data aborts, so a run can't go on with fewer tables than the choice byte assumes.
const Decoders& decoders() {
  static const Decoders d = [] {
    Decoders out;
    for (const Table& t : kTables) {
      auto reader = hx::SSTableReader::open(
          hxfuzz::first_data_file(hxfuzz::generated_table_dir(t.format, t.set, t.table)).string(),
          hx::Config::default_config(), nullptr);
      auto schemas = hx::load_cql_schema_file(hxfuzz::generated_set(t.format, t.set) / "schema.cql");
      if (!reader || !schemas || !*schemas) std::abort();
      auto schema = (*schemas)->tables.find(std::string(t.set) + "." + t.table);
      if (schema == (*schemas)->tables.end()) std::abort();
      auto plain = hx::GenerationDecoder::create(**reader);
      auto typed = hx::GenerationDecoder::create(**reader, &schema->second);
      if (!plain || !typed) std::abort();
      out.readers.push_back(*reader);
      out.decoders.push_back(*plain);
      out.decoders.push_back(*typed);
    }
    return out;
  }();
  return d;
}

}  // namespace

// Each table's Data.db as its decoders see it (its chunks decompressed), for
// each of them.
extern "C" void HxFuzzSeedInputs(void (*add)(const std::uint8_t* data, size_t size)) {
  const auto& d = decoders();
  for (size_t t = 0; t < d.readers.size(); ++t) {
    const std::string path = d.readers[t]->path();
    // Cuts "Data.db" off the path, leaving the prefix shared with the generation's other files.
    const std::string base = path.substr(0, path.size() - std::string("Data.db").size());
    const auto file = hxfuzz::read_whole_file(path);
    auto info = hx::CompressionInfo::read(hxfuzz::read_whole_file(base + "CompressionInfo.db"));
    if (!info) continue;
    auto algorithm = hx::compression_algorithm_from_class_name(info->algorithm);
    if (!algorithm) continue;
    std::vector<std::uint8_t> bytes;
    for (size_t i = 0; i < info->chunk_offsets.size(); ++i) {
      const std::uint64_t from = info->chunk_offsets[i];
      // A chunk runs to the next chunk's offset, and the last one to the end of the file.
      const std::uint64_t to = i + 1 < info->chunk_offsets.size() ? info->chunk_offsets[i + 1] : file.size();
      // Also keeps the length below from wrapping under zero. Offsets 0 and 100 give a first chunk
      // of 96 compressed bytes. A bad chunk ends the loop, but those already decompressed still
      // become the seed.
      if (to < from + 4 || to > file.size()) break;  // each chunk ends with its 4-byte checksum
      auto chunk = hx::decompress_chunk(*algorithm, std::span(file).subspan(from, to - 4 - from));
      if (!chunk) break;
      bytes.insert(bytes.end(), chunk->begin(), chunk->end());
    }
    for (std::uint8_t which : {0, 1}) {
      // The leading byte is the decoder's index: table 3 with its schema is 7.
      std::vector<std::uint8_t> seed{static_cast<std::uint8_t>(2 * t + which)};
      // At most 64 KiB of data goes into a seed, so its last partition may be cut off.
      seed.insert(seed.end(), bytes.begin(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(bytes.size(), 65536)));
      add(seed.data(), seed.size());
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  auto input = hxfuzz::bytes_of(data, size);
  const std::uint8_t choice = hxfuzz::take_byte(input);
  const auto& all = decoders().decoders;
  const auto& decoder = *all[choice % all.size()];
  // The high bit selects the mode and also counts in the modulus: 0x87 is 135, which picks decoder
  // 5 of 10 and keeps raw values.
  hx::RowDecodeContext context = (choice & 0x80) != 0 ? decoder.context_keeping_raw_values() : decoder.context();

  // The callback returns success each time, so only the end of the data or an error stops this
  // walk.
  hx::ByteCursor walk(input, "Data.db");
  (void)hx::for_each_partition(walk, context, {}, [](hx::Partition&) -> hx::Status { return {}; });
  // A new cursor, because the walk above has moved its own; framing starts again from the first
  // byte.
  hx::ByteCursor framing(input, "Data.db");
  while (framing.remaining() > 0) {
    const size_t before = framing.remaining();
    auto framed = hx::frame_partition(framing, context);
    // The last test stops the loop when a round consumes nothing, which would otherwise repeat
    // forever.
    if (!framed || *framed != hx::PartitionFraming::Complete || framing.remaining() >= before) break;
  }
  return 0;
}

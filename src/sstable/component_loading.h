// Loading the sibling components of a generation being opened, each read
// whole, checked and attached to the reader: the "bti" tries, the Data.db
// header, compression, the partition index, the bloom filter, Summary.db,
// Statistics.db and Digest.crc32. An optional component that is present but unusable is
// left out with a warning on the reader; the rest fail the open.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "sstable/generation_name.h"
#include "sstable/sstable_reader.h"

namespace hx {

// The first bytes of Data.db, where a header record would be; the shared
// source is left at an unspecified position.
Result<std::vector<std::uint8_t>> read_header_buffer(SharedDataSource& shared, std::uint64_t file_size);

// The header record of Data.db (`head` being its first bytes) and where its
// rows start; the shared data source is left at that offset.
Status load_data_header(SSTableParts& r, const GenerationName& name, std::span<const std::uint8_t> head);

// The Partitions.db and Rows.db tries a "bti" generation cannot be read
// without.
Status load_bti_tries(SSTableParts& r, const GenerationName& name);

// The compression named by the header, CompressionInfo.db, and CRC.db of an
// uncompressed generation.
Status load_compression(SSTableParts& r);

// The partition index: inline in this system's own layout (the header's
// "index_offset"), else Index.db. A Cassandra "big" generation requires it:
// missing or not parsing, it fails the open; elsewhere it is dropped with a
// warning.
Status load_partition_index(SSTableParts& r, const GenerationName& name);

// The bloom filter: inline in this system's own layout, else Filter.db.
// A filter that rejects a key Index.db holds would hide a partition from
// every lookup (the pre-release "na" files keep their words in an older
// order): such a filter is no filter.
Status load_filter(SSTableParts& r, const GenerationName& name);

// Digest.crc32 of an uncompressed Data.db (after load_compression), kept
// for a whole read of Data.db to check: read with the other components,
// from the directory the generation is opened in, and never looked up by
// its path again. What it says, or why it could not be read or parsed, is
// told by that read: it never fails the open.
void load_data_digest(SSTableParts& r);

// Summary.db, optional: one that does not parse or whose positions do not
// rise is dropped with a warning; one whose first or last key is not
// Index.db's refuses the generation, as either file may be the damaged one.
Status load_summary_component(SSTableParts& r, const std::string& summary_path);

// Statistics.db: required of a Cassandra generation; a damaged one fails
// the open.
Status load_statistics_component(SSTableParts& r, const GenerationName& name, const std::string& statistics_path);

}  // namespace hx

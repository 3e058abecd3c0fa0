#include "sstable/row_decoder.h"

#include <fmt/format.h>

namespace hx {

Result<std::shared_ptr<const GenerationDecoder>> GenerationDecoder::create(const SSTableReader& reader,
                                                                            const TableSchema* schema,
                                                                            const UdtRegistry* udts) {
  auto out = std::make_shared<GenerationDecoder>();
  std::shared_ptr<const TableSchema> registered;
  if (schema == nullptr) {
    registered = reader.table_schema();
    if (!registered) registered = reader.header_schema();
    schema = registered.get();
  }
  const SerializationHeader* header = reader.statistics() ? &reader.statistics()->header : nullptr;
  // The names the table is read by: a schema's (that of a table read
  // through a linked directory is named by the link), else the names of
  // the generation's own directories. User types resolve in that keyspace,
  // and its values name it.
  const bool named = schema != nullptr && !schema->keyspace.empty();
  out->keyspace_ = named ? schema->keyspace : reader.header().keyspace;
  out->qualified_table_ =
      fmt::format("{}.{}", out->keyspace_, named ? schema->table : reader.header().table_name);
  auto layout = ColumnLayout::build(header, schema, udts, out->keyspace_);
  if (!layout) {
    return fail(Error::make(layout.error().kind(),
                            fmt::format("{}: column layout: {}", reader.path(), layout.error().message())));
  }
  out->layout_ = std::make_shared<const ColumnLayout>(std::move(*layout));
  RowDecodeContext& c = out->context_;
  c.layout = out->layout_.get();
  if (header != nullptr) {
    c.deltas.min_timestamp = header->encoding_stats.min_timestamp;
    c.deltas.min_local_deletion_time = header->encoding_stats.min_local_deletion_time;
    c.deltas.min_ttl = header->encoding_stats.min_ttl;
  }
  // "oa" and "da" (Cassandra 5.0) store local deletion times unsigned and
  // write the one-byte live partition deletion.
  const bool v5 = reader.gates() && reader.gates()->has_uint_deletion_time;
  c.deltas.unsigned_local_deletion_time = v5;
  c.v5_partition_deletion = v5;
  c.values.udts = udts;
  c.values.keyspace = out->keyspace_;
  return std::shared_ptr<const GenerationDecoder>(std::move(out));
}

}  // namespace hx

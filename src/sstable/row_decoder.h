// The row decoding set-up of one opened generation: its column layout and
// decode context, built once and shared by every read of the generation.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "format/rows/decode_context.h"
#include "schema/table_schema.h"
#include "sstable/sstable_reader.h"

namespace hx {

class UdtRegistry;

class GenerationDecoder {
 public:
  // The layout comes from the generation's serialization header; the
  // schema (the given one, else the one registered with the reader, else
  // the one derived from the header) names its clustering columns.
  // `udts`, when given, must outlive the decoder.
  static Result<std::shared_ptr<const GenerationDecoder>> create(const SSTableReader& reader,
                                                                 const TableSchema* schema = nullptr,
                                                                 const UdtRegistry* udts = nullptr);

  const RowDecodeContext& context() const { return context_; }
  const ColumnLayout& layout() const { return *layout_; }
  // "keyspace.table" of the generation, as its schema names the table.
  const std::string& qualified_table() const { return qualified_table_; }

  // A copy of the context that also keeps each cell value's stored bytes.
  RowDecodeContext context_keeping_raw_values() const {
    RowDecodeContext c = context_;
    c.keep_raw_values = true;
    return c;
  }

 private:
  std::shared_ptr<const ColumnLayout> layout_;
  RowDecodeContext context_;
  std::string keyspace_;
  std::string qualified_table_;
};

}  // namespace hx

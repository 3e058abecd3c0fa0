// What a mutation must pass before the write path logs it: every value it
// writes is one the flush's writer encodes into an "nb" generation and a
// reader decodes and shows again, and every deletion or expiry time is one
// "nb" can hold. The memtable then only ever holds what its flush can write,
// so one accepted statement can never make every later flush fail: what
// would fail is refused before its first record is logged, and a record of
// an older log that fails is dropped at replay (see WriteEngine::open).
//
// The checks are the writer's and the reader's own functions, run over the
// table's column layout as the writer builds it: the value encoder and
// decoder, and the "nb" time rule of the row encoder. The shape of a
// mutation (its columns exist, its clustering is whole) is the statement
// builders' concern and the flush's; values and times are this check's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/byte_writer.h"
#include "base/error.h"
#include "format/rows/column_layout.h"
#include "format/values/cell_value.h"
#include "mutation/mutation.h"
#include "schema/table_schema.h"
#include "types/udt_registry.h"

namespace hx::write {

class StorableCheck {
 public:
  // The table's layout as the flush's writer builds it; the schema's user
  // types resolve through `udts`, which must outlive the check.
  static Result<StorableCheck> create(const TableSchema& schema, std::shared_ptr<const UdtRegistry> udts);

  // InvalidInput naming the column (or the time) that cannot be written or
  // read back. Not thread-safe: it keeps a scratch buffer.
  Status check(const Mutation& m);

 private:
  // Where a column's values are written: the partition key's bytes (checked
  // when the key is made), every row's clustering, or cells.
  enum class Role : std::uint8_t { PartitionKey, Clustering, Cell };
  struct Column {
    const CqlType* type = nullptr;     // the column's type as the writer encodes it
    const ColumnInfo* info = nullptr;  // regular and static columns
    Role role = Role::Cell;
    bool holds_time = false;  // a time of day somewhere in the type
  };

  Status check_value(const CqlType& type, const Value& value, bool holds_time, std::string_view what);
  Status check_element(const Column& column, const CellOperation::WriteComplexElement& e);

  std::shared_ptr<const UdtRegistry> udts_;
  std::unique_ptr<ColumnLayout> layout_;  // the columns point into it
  std::string keyspace_;
  std::unordered_map<std::string, Column> columns_;
  Bytes scratch_;
};

}  // namespace hx::write

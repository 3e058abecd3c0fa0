#include "engine/schema_check.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "schema/ddl/table_options.h"
#include "types/cql_type.h"
#include "types/grown_user_types.h"
#include "types/readd_compatibility.h"

namespace hx {
namespace {

constexpr std::string_view kAbsent = "(none)";

// Keys are always frozen, so types are compared with frozen<> taken away.
CqlType comparable(CqlType type) {
  while (type.kind == CqlType::Kind::Frozen && !type.args.empty()) type = CqlType(type.args[0]);
  if (type.kind == CqlType::Kind::Varchar) type.kind = CqlType::Kind::Text;
  for (CqlType& arg : type.args) arg = comparable(std::move(arg));
  return type;
}

// A header writes a user type (and any type it does not know by a CQL
// name) by its class-name text, which names fields in hex: such types are
// not compared here.
bool names_a_user_or_custom_type(const CqlType& type) {
  if (type.kind == CqlType::Kind::Udt || type.kind == CqlType::Kind::UdtName || type.kind == CqlType::Kind::Custom) {
    return true;
  }
  for (const CqlType& arg : type.args) {
    if (names_a_user_or_custom_type(arg)) return true;
  }
  return false;
}

bool holds_custom_type(const CqlType& type) {
  if (type.kind == CqlType::Kind::Custom) return true;
  for (const CqlType& arg : type.args) {
    if (holds_custom_type(arg)) return true;
  }
  return false;
}

// Whether `agree` holds of the two columns' type trees, which were resolved
// when their schemas were built (the file's from its header). Types written
// alike agree; a type either side cannot parse, and one naming a user or
// custom type, are not this check's to judge.
template <typename Column, typename Agree>
bool types_agree(const Column& file_column, const Column& schema_column, const Agree& agree) {
  if (file_column.data_type == schema_column.data_type) return true;
  const CqlTypeRef file = column_type(file_column);
  const CqlTypeRef schema = column_type(schema_column);
  if (!file || !schema) return true;
  if (names_a_user_or_custom_type(*file) || names_a_user_or_custom_type(*schema)) return true;
  return agree(*file, *schema);
}

// A key column: keys are always frozen.
template <typename Column>
bool same_type(const Column& file_column, const Column& schema_column) {
  return types_agree(file_column, schema_column,
                     [](const CqlType& file, const CqlType& schema) { return comparable(file) == comparable(schema); });
}

// Whether cells written as `file` read under `schema` as Cassandra reads
// them: the same type (text and varchar are one), ascii read as text (every
// ascii value is that text), and collections and tuples of such types.
// Whether a collection is frozen is part of its type: a frozen one is one
// cell, one that is not a cell per element.
bool reads_alike(const CqlType& schema, const CqlType& file) {
  using K = CqlType::Kind;
  if (schema == file || (schema.kind == K::Text && file.kind == K::Ascii)) return true;
  switch (schema.kind) {
    case K::List:
    case K::Set:
    case K::Map:
    case K::Tuple:
    case K::Frozen:
      if (file.kind != schema.kind || file.args.size() != schema.args.size()) return false;
      for (size_t i = 0; i < schema.args.size(); ++i) {
        if (!reads_alike(schema.args[i], file.args[i])) return false;
      }
      return true;
    default: return false;
  }
}

// A regular or static column: its cells are decoded as the file's type.
bool cells_read_alike(const ColumnSchema& file_column, const ColumnSchema& schema_column) {
  return types_agree(file_column, schema_column,
                     [](const CqlType& file, const CqlType& schema) { return reads_alike(schema, file); });
}

// A column dropped and added again: the generations written before the
// drop hold it with the dropped type, and the cells that survive the drop
// read as the table's type, as Cassandra reads every cell of a column. The
// table's type must read the file's as Cassandra's rule for adding a column
// back has it (text read as blob, ascii as text, ...); a user type known
// only by its name, or a custom type, is not this check's to judge.
bool readded_cells_read(const ColumnSchema& file_column, const ColumnSchema& schema_column) {
  if (file_column.data_type == schema_column.data_type) return true;
  const CqlTypeRef file = column_type(file_column);
  const CqlTypeRef schema = column_type(schema_column);
  if (!file || !schema) return true;
  if (reads_alike(*schema, *file) || reads_as(*file, *schema)) return true;
  if (readd_verdict(*schema, *file) != ReaddVerdict::Refused) return true;
  return holds_custom_type(*file) || holds_custom_type(*schema);
}

Error mismatch(const TableSchema& schema, const SSTableReader& reader, std::string_view what, std::string_view column,
               std::string_view file_type, std::string_view schema_type) {
  // A COMPACT STORAGE table's generations hold its columns in another
  // layout (a hidden clustering column, values as cells of it), which this
  // reader does not map back onto the declared columns.
  const bool compact = schema.options.contains(std::string(cql_schema::kCompactStorageOption));
  // A regular column the files hold and the schema leaves out is most
  // often one dropped since: the table as DESCRIBE TABLE shows it today
  // leaves out its dropped columns, and only a schema that records the
  // drop tells which cells to leave out.
  const bool left_out = what == "column" && schema_type == kAbsent;
  return Error::schema(fmt::format(
      "Schema of table {}.{} does not match {}: {} '{}' is {} in the file but {} in the schema{}", schema.keyspace,
      schema.table, reader.path(), what, column, file_type, schema_type,
      compact ? "; the table is declared WITH COMPACT STORAGE, whose layout is not read with its schema: open it "
                "without the schema file to read the columns its generations hold"
      : left_out
          ? fmt::format("; the likely cause is a column dropped from the table, whose drop the schema does not "
                        "record: give the schema.cql of a snapshot of the table, or the output of DESCRIBE TABLE "
                        "{}.{} WITH INTERNALS, which record it",
                        schema.keyspace, schema.table)
          : std::string()));
}

const ColumnSchema* find_column(const TableSchema& schema, const std::string& name) {
  for (const ColumnSchema& c : schema.columns) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

bool is_key(const TableSchema& schema, const std::string& name) {
  for (const KeyColumn& k : schema.partition_keys) {
    if (k.name == name) return true;
  }
  for (const ClusteringColumn& k : schema.clustering_keys) {
    if (k.name == name) return true;
  }
  return false;
}

}  // namespace

Status check_schema_against_generation(const TableSchema& schema, const SSTableReader& reader) {
  if (!reader.header_schema()) return {};
  const TableSchema& file = *reader.header_schema();

  const auto schema_pk = sort_key_columns_by_position(schema.partition_keys);
  const auto file_pk = sort_key_columns_by_position(file.partition_keys);
  for (size_t i = 0; i < std::max(schema_pk.size(), file_pk.size()); ++i) {
    const KeyColumn* s = i < schema_pk.size() ? &schema_pk[i].get() : nullptr;
    const KeyColumn* f = i < file_pk.size() ? &file_pk[i].get() : nullptr;
    if (s && f && same_type(*f, *s)) continue;
    return fail(mismatch(schema, reader, fmt::format("partition key column {}", i + 1), s ? s->name : f->name,
                         f ? f->data_type : kAbsent, s ? s->data_type : kAbsent));
  }

  const auto schema_ck = schema.clustering_keys_by_position();
  const auto file_ck = file.clustering_keys_by_position();
  for (size_t i = 0; i < std::max(schema_ck.size(), file_ck.size()); ++i) {
    const ClusteringColumn* s = i < schema_ck.size() ? &schema_ck[i].get() : nullptr;
    const ClusteringColumn* f = i < file_ck.size() ? &file_ck[i].get() : nullptr;
    if (!s || !f || !same_type(*f, *s)) {
      return fail(mismatch(schema, reader, fmt::format("clustering column {}", i + 1), s ? s->name : f->name,
                           f ? f->data_type : kAbsent, s ? s->data_type : kAbsent));
    }
    if (s->order != f->order) {
      auto order = [](ClusteringOrder o) { return o == ClusteringOrder::Desc ? "DESC" : "ASC"; };
      return fail(mismatch(schema, reader, fmt::format("clustering column {}", i + 1), s->name,
                           fmt::format("{} {}", f->data_type, order(f->order)),
                           fmt::format("{} {}", s->data_type, order(s->order))));
    }
  }

  for (const ColumnSchema& f : file.columns) {
    if (is_key(file, f.name)) continue;
    const ColumnSchema* s = find_column(schema, f.name);
    if (s == nullptr) {
      // A column dropped since keeps its place in the headers of the
      // generations written before the drop (and of their compactions).
      // Any other column the schema leaves out is a schema that is not the
      // table's: Cassandra refuses to read such a file ("Unknown column ...
      // during deserialization").
      if (schema.removed_columns.contains(f.name) || schema.dropped_columns.contains(f.name)) continue;
      return fail(mismatch(schema, reader, "column", f.name, f.data_type, kAbsent));
    }
    auto kind = [](const TableSchema& t, const ColumnSchema& c) {
      if (is_key(t, c.name)) return "key";
      return c.is_static ? "static" : "regular";
    };
    const std::string file_kind = kind(file, f);
    const std::string schema_kind = kind(schema, *s);
    if (file_kind != schema_kind) {
      return fail(mismatch(schema, reader, "column", f.name, fmt::format("{} {}", f.data_type, file_kind),
                           fmt::format("{} {}", s->data_type, schema_kind)));
    }
    const bool readded = schema.dropped_columns.contains(f.name);
    if (readded ? !readded_cells_read(f, *s) : !cells_read_alike(f, *s)) {
      return fail(mismatch(schema, reader, "column", f.name, f.data_type, s->data_type));
    }
  }
  return {};
}

}  // namespace hx

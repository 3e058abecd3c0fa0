#include "engine/schema_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/table_copies.h"
#include "format/values/vector_shape.h"
#include "schema/ddl/table_options.h"
#include "types/cql_type.h"
#include "types/grown_user_types.h"
#include "types/readd_compatibility.h"

namespace hx {
namespace {

constexpr std::string_view kAbsent = "(none)";
// Type trees nest at most 32 levels from text and a little more once user
// types are filled in; a deeper pair is not judged.
constexpr int kMaxCompareDepth = 64;

// How the types of a column in a file and in the schema compare: they
// agree, they contradict each other, or this check cannot tell (a class the
// reader does not know, given by its class name; a user type named and
// never filled in).
enum class Fit : std::uint8_t { Agrees, Contradicts, Untold };

Fit both(Fit a, Fit b) {
  if (a == Fit::Contradicts || b == Fit::Contradicts) return Fit::Contradicts;
  return a == Fit::Untold || b == Fit::Untold ? Fit::Untold : Fit::Agrees;
}

// A class the reader knows no CQL type of: given (in the schema, or by a
// header) by its class name, it may read another type's cells.
bool unknown_class(const CqlType& type) {
  if (type.kind != CqlType::Kind::Custom || type.name == kEmptyTypeName) return false;
  auto vector = vector_shape(type);
  return !vector || !*vector;
}

bool holds_unknown_class(const CqlType& type) {
  if (unknown_class(type)) return true;
  for (const CqlType& arg : type.args) {
    if (holds_unknown_class(arg)) return true;
  }
  return false;
}

const CqlType& unfrozen(const CqlType& type) {
  const CqlType* t = &type;
  while (t->kind == CqlType::Kind::Frozen && t->args.size() == 1) t = &t->args[0];
  return *t;
}

// Whether cells (or key components) written as `file` read under `schema`
// as Cassandra reads them: the same type (text and varchar are one), ascii
// read as text for a cell (every ascii value is that text), collections,
// tuples and vectors (of one dimension) of such types, and a user type
// read through one with at least its fields, the first ones of such types
// (fields are only ever added to a user type, at its end; a value written
// before has no bytes for them, and a renamed field keeps its place), as
// Cassandra's UserType.isValueCompatibleWith has it. Whether a collection
// or a user type is frozen is part of a column's type: a frozen one is one
// cell, one that is not a cell per element. Below the column's own type
// every value is frozen, written so or not; a key is frozen throughout.
Fit reads_alike(const CqlType& schema_type, const CqlType& file_type, bool key, int depth) {
  using K = CqlType::Kind;
  const bool frozen_throughout = key || depth > 0;
  const CqlType& schema = frozen_throughout ? unfrozen(schema_type) : schema_type;
  const CqlType& file = frozen_throughout ? unfrozen(file_type) : file_type;
  if (schema == file) return Fit::Agrees;
  if (depth > kMaxCompareDepth || unknown_class(schema) || unknown_class(file)) return Fit::Untold;
  // text and varchar are one type.
  const auto kind = [](const CqlType& t) { return t.kind == K::Varchar ? K::Text : t.kind; };
  if (!key && kind(schema) == K::Text && file.kind == K::Ascii) return Fit::Agrees;
  if (schema.kind == K::UdtName || file.kind == K::UdtName) {
    const auto user_type = [](const CqlType& t) { return t.kind == K::Udt || t.kind == K::UdtName; };
    return user_type(schema) && user_type(file) ? Fit::Untold : Fit::Contradicts;
  }
  auto schema_vector = vector_shape(schema);
  auto file_vector = vector_shape(file);
  if (!schema_vector || !file_vector) return Fit::Untold;
  if (*schema_vector || *file_vector) {
    if (!*schema_vector || !*file_vector || (*schema_vector)->dimension != (*file_vector)->dimension) {
      return Fit::Contradicts;
    }
    return reads_alike((*schema_vector)->element, (*file_vector)->element, key, depth + 1);
  }
  if (kind(schema) != kind(file)) return Fit::Contradicts;
  switch (schema.kind) {
    case K::Udt:
      if (file.args.size() > schema.args.size()) return Fit::Contradicts;
      break;
    case K::List:
    case K::Set:
    case K::Map:
    case K::Tuple:
    case K::Frozen:
      if (file.args.size() != schema.args.size()) return Fit::Contradicts;
      break;
    default: return schema.args.empty() && file.args.empty() ? Fit::Agrees : Fit::Contradicts;
  }
  Fit out = Fit::Agrees;
  for (size_t i = 0; i < file.args.size() && out != Fit::Contradicts; ++i) {
    out = both(out, reads_alike(schema.args[i], file.args[i], key, depth + 1));
  }
  return out;
}

// Whether `agree` holds of the two columns' type trees, which were resolved
// when their schemas were built (the file's from its header). Types written
// alike agree; a type either side cannot parse is not this check's to judge.
template <typename Column, typename Agree>
bool types_agree(const Column& file_column, const Column& schema_column, const Agree& agree) {
  if (file_column.data_type == schema_column.data_type) return true;
  const CqlTypeRef file = column_type(file_column);
  const CqlTypeRef schema = column_type(schema_column);
  if (!file || !schema) return true;
  return agree(*file, *schema);
}

// A key column: the same type, frozen throughout.
template <typename Column>
bool same_type(const Column& file_column, const Column& schema_column) {
  return types_agree(file_column, schema_column, [](const CqlType& file, const CqlType& schema) {
    return reads_alike(schema, file, /*key=*/true, 0) != Fit::Contradicts;
  });
}

// A regular or static column: its cells are decoded as the file's type.
bool cells_read_alike(const ColumnSchema& file_column, const ColumnSchema& schema_column) {
  return types_agree(file_column, schema_column, [](const CqlType& file, const CqlType& schema) {
    return reads_alike(schema, file, /*key=*/false, 0) != Fit::Contradicts;
  });
}

// A column dropped and added again: the generations written before the
// drop hold it with the dropped type, and the cells that survive the drop
// read as the table's type, as Cassandra reads every cell of a column. The
// table's type must read the file's as Cassandra's rule for adding a column
// back has it (text read as blob, ascii as text, ...); a user type known
// only by its name, or a custom type, is not this check's to judge.
bool readded_cells_read(const ColumnSchema& file_column, const ColumnSchema& schema_column) {
  return types_agree(file_column, schema_column, [](const CqlType& file, const CqlType& schema) {
    if (reads_alike(schema, file, /*key=*/false, 0) != Fit::Contradicts || reads_as(file, schema)) return true;
    if (readd_verdict(schema, file) != ReaddVerdict::Refused) return true;
    return holds_unknown_class(file) || holds_unknown_class(schema);
  });
}

// What a message adds to say why the schema and a file may disagree.
enum class Cause : std::uint8_t {
  None,
  // A regular column the files hold and the schema leaves out is most
  // often one dropped since: the table as DESCRIBE TABLE shows it today
  // leaves out its dropped columns, and only a schema that records the
  // drop tells which cells to leave out.
  LeftOut,
  // A column whose type in the file the schema's could have been added
  // back with (Cassandra has no other way to change a column's type):
  // dropped and added back, the drop unrecorded.
  Readded,
};

// Where to find the drops a schema leaves out.
std::string drop_record_advice(const TableSchema& schema) {
  return fmt::format("give the schema.cql of a snapshot of the table, or the output of DESCRIBE TABLE {}.{} WITH "
                     "INTERNALS, which record it",
                     schema.keyspace, schema.table);
}

Error mismatch(const TableSchema& schema, const SSTableReader& reader, std::string_view what, std::string_view column,
               std::string_view file_type, std::string_view schema_type, Cause cause = Cause::None) {
  // A COMPACT STORAGE table's generations hold its columns in another
  // layout (a hidden clustering column, values as cells of it), which this
  // reader does not map back onto the declared columns.
  const bool compact = schema.options.contains(std::string(cql_schema::kCompactStorageOption));
  std::string why;
  if (compact) {
    why = "; the table is declared WITH COMPACT STORAGE, whose layout is not read with its schema: open it without "
          "the schema file to read the columns its generations hold";
  } else if (cause == Cause::LeftOut) {
    why = "; the likely cause is a column dropped from the table, whose drop the schema does not record: " +
          drop_record_advice(schema);
  } else if (cause == Cause::Readded) {
    why = "; the likely cause is a column dropped and added back with another type, whose drop the schema does not "
          "record: " +
          drop_record_advice(schema);
  }
  // The schema file beside the data file: the two that disagree.
  const std::string declared =
      schema.declared_in.empty() ? std::string() : fmt::format(" (declared in {})", schema.declared_in.path);
  // Then the keys the schema file passed over that likely mean another: a
  // misspelt "clustering_keys" or "dropped_columns" is most often why.
  return Error::schema(fmt::format("Schema of table {}.{}{} does not match {}: {} '{}' is {} in the file but {} in the "
                                   "schema{}{}",
                                   schema.keyspace, schema.table, declared, reader.path(), what, column, file_type,
                                   schema_type, why, schema.declared_in.ignored_keys_note));
}

// The user types of a tree, each once, outermost first.
void collect_user_types(const CqlType& type, std::vector<const CqlType*>& out) {
  if (type.kind == CqlType::Kind::Udt) {
    const bool seen = std::any_of(out.begin(), out.end(), [&](const CqlType* t) { return t->name == type.name; });
    if (!seen) out.push_back(&type);
  }
  for (const CqlType& arg : type.args) collect_user_types(arg, out);
}

// A type's message text followed by the fields of its user types:
// "frozen<ud> (ud: a int, b text)".
std::string with_user_type_fields(const CqlType& type) {
  std::vector<const CqlType*> user_types;
  collect_user_types(type, user_types);
  std::string out = cql_type_message_text(type);
  for (std::size_t i = 0; i < user_types.size(); ++i) {
    const CqlType& udt = *user_types[i];
    out += i == 0 ? " (" : "; ";
    out += cql_type_message_text(CqlType::udt_name(udt.name)) + ":";
    // A field's value is frozen, as its CREATE TYPE writes it
    // (frozen<point>, frozen<set<text>>).
    for (std::size_t f = 0; f < udt.args.size(); ++f) {
      out += fmt::format("{} {} {}", f == 0 ? "" : ",", udt.field_names[f], cql_type_frozen_message_text(udt.args[f]));
    }
  }
  if (!user_types.empty()) out += ')';
  return out;
}

// The two columns' types as a message names them: as each schema writes
// it, but a header's user type (written by its class name, the names of
// its fields in hex) as CQL names it; where the two then read alike, each
// with the fields of its user types.
template <typename Column>
std::pair<std::string, std::string> type_texts(const Column& file_column, const Column& schema_column) {
  const CqlTypeRef file = column_type(file_column);
  const CqlTypeRef schema = column_type(schema_column);
  if (!file || !schema || !holds_user_type(*file)) return {file_column.data_type, schema_column.data_type};
  std::pair<std::string, std::string> out{cql_type_message_text(*file), schema_column.data_type};
  if (out.first == out.second || out.first == cql_type_message_text(*schema)) {
    out = {with_user_type_fields(*file), with_user_type_fields(*schema)};
  }
  return out;
}

// A column alone (the other side lacks it): a header's user type as CQL
// names it.
template <typename Column>
std::string type_text(const Column& column) {
  const CqlTypeRef type = column_type(column);
  if (!type || !holds_user_type(*type)) return column.data_type;
  return cql_type_message_text(*type);
}

template <typename Column>
Error key_mismatch(const TableSchema& schema, const SSTableReader& reader, std::string_view what, const Column* s,
                   const Column* f) {
  if (s && f) {
    auto [file_type, schema_type] = type_texts(*f, *s);
    return mismatch(schema, reader, what, s->name, file_type, schema_type);
  }
  return mismatch(schema, reader, what, s ? s->name : f->name, f ? type_text(*f) : std::string(kAbsent),
                  s ? s->data_type : std::string(kAbsent));
}

// Whether Cassandra would have let a column of the file's type be dropped
// and added back with the schema's: the likely history of a column whose
// files and schema disagree while the schema records no drop of it.
bool could_be_readded(const ColumnSchema& file_column, const ColumnSchema& schema_column) {
  const CqlTypeRef file = column_type(file_column);
  const CqlTypeRef schema = column_type(schema_column);
  return file && schema && readd_verdict(*schema, *file) != ReaddVerdict::Refused;
}

const ColumnSchema* find_column(const TableSchema& schema, const std::string& name) {
  return column_named(schema, name);
}

bool is_key(const TableSchema& schema, const std::string& name) {
  return partition_key_named(schema, name) != nullptr || clustering_column_named(schema, name) != nullptr;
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
    return fail(key_mismatch(schema, reader, fmt::format("partition key column {}", i + 1), s, f));
  }

  const auto schema_ck = schema.clustering_keys_by_position();
  const auto file_ck = file.clustering_keys_by_position();
  for (size_t i = 0; i < std::max(schema_ck.size(), file_ck.size()); ++i) {
    const ClusteringColumn* s = i < schema_ck.size() ? &schema_ck[i].get() : nullptr;
    const ClusteringColumn* f = i < file_ck.size() ? &file_ck[i].get() : nullptr;
    if (!s || !f || !same_type(*f, *s)) {
      return fail(key_mismatch(schema, reader, fmt::format("clustering column {}", i + 1), s, f));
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
      return fail(mismatch(schema, reader, "column", f.name, type_text(f), kAbsent, Cause::LeftOut));
    }
    auto kind = [](const TableSchema& t, const ColumnSchema& c) {
      if (is_key(t, c.name)) return "key";
      return c.is_static ? "static" : "regular";
    };
    const std::string file_kind = kind(file, f);
    const std::string schema_kind = kind(schema, *s);
    if (file_kind != schema_kind) {
      return fail(mismatch(schema, reader, "column", f.name, fmt::format("{} {}", type_text(f), file_kind),
                           fmt::format("{} {}", s->data_type, schema_kind)));
    }
    const bool readded = schema.dropped_columns.contains(f.name);
    if (readded ? !readded_cells_read(f, *s) : !cells_read_alike(f, *s)) {
      auto [file_type, schema_type] = type_texts(f, *s);
      return fail(mismatch(schema, reader, "column", f.name, file_type, schema_type,
                           !readded && could_be_readded(f, *s) ? Cause::Readded : Cause::None));
    }
  }
  return {};
}

namespace {

// How many of the files that declare one type a warning names.
constexpr std::size_t kNamedFilesPerType = 3;

// One type a column's generations declare, and the files that declare it.
struct DeclaredType {
  CqlTypeRef type;
  // `type` under the names the schema gives its user types.
  CqlType named;
  std::vector<std::filesystem::path> files;
};

// Whether two header types of one column are one type: the same, or a user
// type and the same grown by fields added at its end.
bool one_type(const CqlType& a, const CqlType& b) { return a == b || reads_as(a, b) || reads_as(b, a); }

// Gives the user types of a header's type `file` the names of those the
// schema's `schema` holds at the same places, their fields the schema's
// field names: a schema may declare the files' user type under another
// name (its fields under others too), and the values read so, whatever name
// the generation that wrote them gave it. Nothing else of `file` changes,
// so two types that differ otherwise stay apart.
void take_schema_names(CqlType& file, const CqlType& schema, int depth) {
  using K = CqlType::Kind;
  if (depth > kMaxCompareDepth) return;
  CqlType* frozen_below = &file;
  while (frozen_below->kind == K::Frozen && frozen_below->args.size() == 1) frozen_below = &frozen_below->args[0];
  CqlType& node = *frozen_below;
  const CqlType& named = unfrozen(schema);
  if (node.kind == K::Udt && named.kind == K::Udt) {
    node.name = named.name;
    for (std::size_t i = 0; i < std::min(node.field_names.size(), named.field_names.size()); ++i) {
      node.field_names[i] = named.field_names[i];
    }
  } else if (is_vector_type(node) && is_vector_type(named)) {
    // A vector's name holds its element's; the dimension must be one.
    if (vector_dimension_text(node) != vector_dimension_text(named)) return;
    node.name = named.name;
  } else if (node.kind != named.kind || node.args.size() != named.args.size()) {
    return;
  }
  for (std::size_t i = 0; i < std::min(node.args.size(), named.args.size()); ++i) {
    take_schema_names(node.args[i], named.args[i], depth + 1);
  }
}

// The types as a warning lists them: as CQL names them, but where two of
// them would read alike (one user type's name, its fields differing), each
// with the fields of its user types.
std::vector<std::string> declared_type_texts(const std::vector<DeclaredType>& declared) {
  std::vector<std::string> out;
  for (const DeclaredType& d : declared) out.push_back(cql_type_message_text(*d.type));
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (std::find(out.begin() + static_cast<std::ptrdiff_t>(i) + 1, out.end(), out[i]) == out.end()) continue;
    for (std::size_t j = 0; j < declared.size(); ++j) out[j] = with_user_type_fields(*declared[j].type);
    break;
  }
  return out;
}

// "a", "a and b", ..., or the first few and how many more.
std::string files_text(const std::vector<std::filesystem::path>& files) {
  if (files.size() <= kNamedFilesPerType) return path_list_text(files);
  std::string out;
  for (std::size_t i = 0; i < kNamedFilesPerType; ++i) out += (i > 0 ? ", " : "") + path_display(files[i]);
  return fmt::format("{} and {} more", out, files.size() - kNamedFilesPerType);
}

}  // namespace

std::vector<std::string> readded_column_warnings(const TableSchema& schema,
                                                 const std::vector<std::shared_ptr<const SSTableReader>>& readers) {
  std::vector<std::string> out;
  // Files named in path order, whatever order the walk found them in.
  std::vector<std::shared_ptr<const SSTableReader>> by_path = readers;
  std::erase_if(by_path, [](const auto& reader) { return !reader || !reader->header_schema(); });
  std::sort(by_path.begin(), by_path.end(), [](const auto& a, const auto& b) { return a->path() < b->path(); });
  for (const ColumnSchema& column : schema.columns) {
    if (is_key(schema, column.name) || schema.dropped_columns.contains(column.name) ||
        schema.removed_columns.contains(column.name)) {
      continue;
    }
    const CqlTypeRef schema_type = column_type(column);
    std::vector<DeclaredType> declared;
    bool untold = false;
    for (const auto& reader : by_path) {
      const ColumnSchema* in_file = find_column(*reader->header_schema(), column.name);
      if (in_file == nullptr || is_key(*reader->header_schema(), column.name)) continue;
      CqlTypeRef type = column_type(*in_file);
      if (!type || holds_unknown_class(*type)) {
        untold = true;
        break;
      }
      CqlType named = *type;
      if (schema_type) take_schema_names(named, *schema_type, 0);
      auto same = std::find_if(declared.begin(), declared.end(),
                               [&](const DeclaredType& d) { return one_type(d.named, named); });
      if (same == declared.end()) {
        same = declared.insert(declared.end(), DeclaredType{std::move(type), std::move(named), {}});
      }
      same->files.emplace_back(reader->path());
    }
    if (untold || declared.size() < 2) continue;
    const std::vector<std::string> texts = declared_type_texts(declared);
    std::string types;
    for (std::size_t i = 0; i < declared.size(); ++i) {
      if (!types.empty()) types += "; ";
      types += fmt::format("{} in {}", texts[i], files_text(declared[i].files));
    }
    out.push_back(fmt::format(
        "Column '{}' of table {}.{} has {} types in its generations ({}), and the schema records no drop of it: "
        "Cassandra changes a column's type only by dropping it and adding it back, and leaves out its values "
        "written before the drop, which are read here; {}",
        column.name, schema.keyspace, schema.table, declared.size(), types, drop_record_advice(schema)));
  }
  return out;
}

}  // namespace hx

#include "types/grown_user_types.h"

#include <string_view>

namespace hx {
namespace {

// Type trees nest at most 32 levels from text and a little more once user
// types are filled in; a deeper pair is not judged.
constexpr int kMaxCompareDepth = 64;

const CqlType& unfrozen(const CqlType& type) {
  const CqlType* t = &type;
  while (t->kind == CqlType::Kind::Frozen && t->args.size() == 1) t = &t->args[0];
  return *t;
}

// Whether the two nodes are one but for their names, as far as values go.
bool same_names(const CqlType& written, const CqlType& read, bool renamed) {
  if (written.name == read.name) return true;
  if (!renamed) return false;
  if (written.kind == CqlType::Kind::Udt) return true;
  // A vector's name holds its element's, which its argument compares.
  return is_vector_type(written) && vector_dimension_text(written) == vector_dimension_text(read);
}

bool reads_as_at(const CqlType& written_as, const CqlType& read_as, bool renamed, int depth) {
  // Below a column's own type every value is frozen, whether or not the
  // tree says so there (a non-frozen user type's fields, a collection's
  // elements): frozen<> changes nothing that is read.
  const CqlType& written = depth > 0 ? unfrozen(written_as) : written_as;
  const CqlType& read = depth > 0 ? unfrozen(read_as) : read_as;
  if (depth > kMaxCompareDepth || written.kind != read.kind || !same_names(written, read, renamed)) return false;
  if (written.kind == CqlType::Kind::Udt) {
    if (written.args.size() > read.args.size()) return false;
  } else if (written.args.size() != read.args.size() || written.field_names != read.field_names) {
    return false;
  }
  for (size_t i = 0; i < written.args.size(); ++i) {
    if (!reads_as_at(written.args[i], read.args[i], renamed, depth + 1)) return false;
  }
  return true;
}

}  // namespace

bool reads_as(const CqlType& written, const CqlType& read) { return reads_as_at(written, read, false, 0); }

bool reads_as_renamed(const CqlType& written, const CqlType& read) { return reads_as_at(written, read, true, 0); }

bool holds_user_type(const CqlType& type) {
  if (type.kind == CqlType::Kind::Udt || type.kind == CqlType::Kind::UdtName) return true;
  for (const CqlType& arg : type.args) {
    if (holds_user_type(arg)) return true;
  }
  return false;
}

}  // namespace hx

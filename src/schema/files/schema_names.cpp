#include "schema/files/schema_names.h"

#include <fmt/format.h>

namespace hx {
namespace {

bool is_word_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// What names a keyspace or a table, and Cassandra's longest such name (a
// table's directory name adds a dash and 32 hex digits of its id, and must
// fit in 255 bytes).
struct NameKind {
  std::string_view word;        // in a sentence
  std::string_view first_word;  // opening one
  std::size_t most;
};
constexpr NameKind kKeyspace{"keyspace", "Keyspace", 48};
constexpr NameKind kTable{"table", "Table", 222};

Status check_name(const NameKind& kind, std::string_view name) {
  if (!is_word_name(name)) {
    return fail(Error::schema(
        fmt::format("Invalid {} name '{}': only letters, digits and underscores are allowed", kind.word, name)));
  }
  if (name.size() <= kind.most) return {};
  // In Cassandra's words (such a name holds ASCII characters only).
  return fail(Error::schema(fmt::format("{} name must not be more than {} characters long (got {} characters for \"{}\")",
                                        kind.first_word, kind.most, name.size(), name)));
}

}  // namespace

Status check_keyspace_name(std::string_view name) { return check_name(kKeyspace, name); }
Status check_table_name(std::string_view name) { return check_name(kTable, name); }

}  // namespace hx

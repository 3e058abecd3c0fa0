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

Status check_name(std::string_view what, std::string_view name) {
  if (is_word_name(name)) return {};
  return fail(Error::schema(
      fmt::format("Invalid {} name '{}': only letters, digits and underscores are allowed", what, name)));
}

}  // namespace

Status check_keyspace_name(std::string_view name) { return check_name("keyspace", name); }
Status check_table_name(std::string_view name) { return check_name("table", name); }

}  // namespace hx

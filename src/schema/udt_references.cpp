/*
 * Walks a type tree, collects the names that refer to user types as pairs of keyspace and name,
 * and checks those pairs against a registry. The recursive collect does the walk and
 * udt_references wraps it, so validation and the test for a bare type name share one notion of a
 * reference. type_references_udt walks on its own: it compares stored names and builds no list.
 */
#include "schema/udt_references.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "base/utf8_text.h"

namespace hx {
namespace {

// A user type name or Custom type text made only of name
// characters, optionally keyspace-qualified.
bool is_reference_text(std::string_view text) {
  // The scan has to reach the end of the text: "a(b)" stops at the bracket and is no reference.
  const auto in_reference = [](char32_t c) { return c == '.' || c == '_' || unicode::is_alphanumeric(c); };
  return !text.empty() && utf8::skip_while(text, 0, in_reference) == text.size();
}

// Splits at the first full stop: "ks.addr" gives ks and addr, "a.b.c" gives a and "b.c", and a
// bare "addr" takes the given keyspace.
UdtReference make_reference(std::string_view text, std::string_view keyspace) {
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return {std::string(keyspace), std::string(text)};
  return {std::string(text.substr(0, dot)), std::string(text.substr(dot + 1))};
}

// Appends in visiting order and keeps duplicates. A Udt node ends the descent.
void collect(const CqlType& type, std::string_view keyspace, std::vector<UdtReference>& out) {
  switch (type.kind) {
    case CqlType::Kind::List:
    case CqlType::Kind::Set:
    case CqlType::Kind::Frozen:
    case CqlType::Kind::Map:
    case CqlType::Kind::Tuple:
      for (const auto& arg : type.args) collect(arg, keyspace, out);
      return;
    case CqlType::Kind::Udt:
      out.push_back(make_reference(type.name, keyspace));
      return;
    case CqlType::Kind::UdtName:
      // Named as a user type (a name in double quotes, whatever it holds:
      // a full stop in it is the name's, no keyspace qualifier).
      if (type.quoted) {
        out.push_back({std::string(keyspace), type.name});
      } else if (!type.name.empty()) {
        out.push_back(make_reference(type.name, keyspace));
      }
      return;
    case CqlType::Kind::Custom:
      if (is_reference_text(type.name)) out.push_back(make_reference(type.name, keyspace));
      // A vector is Custom whose one argument is its element type.
      for (const auto& arg : type.args) collect(arg, keyspace, out);
      return;
    default:
      return;
  }
}

}  // namespace

std::vector<UdtReference> udt_references(const CqlType& type, std::string_view keyspace) {
  std::vector<UdtReference> out;
  collect(type, keyspace, out);
  return out;
}

bool is_user_type_reference(const CqlType& type) {
  if (type.kind == CqlType::Kind::UdtName) return true;
  // The vector test is needed because a vector's element type could otherwise make the list
  // non-empty. The keyspace can be left blank, as only emptiness is asked.
  return type.kind == CqlType::Kind::Custom && !is_vector_type(type) && !udt_references(type, {}).empty();
}

bool type_references_udt(const CqlType& type, std::string_view name) {
  switch (type.kind) {
    case CqlType::Kind::Udt:
      return type.name == name;
    case CqlType::Kind::List:
    case CqlType::Kind::Set:
    case CqlType::Kind::Frozen:
    case CqlType::Kind::Map:
    case CqlType::Kind::Tuple:
      for (const auto& arg : type.args) {
        if (type_references_udt(arg, name)) return true;
      }
      return false;
    default:
      return false;
  }
}

std::string undefined_type(const UdtReference& reference) {
  return fmt::format("the type '{}', which is no CQL type and no user type declared in keyspace '{}'", reference.name,
                     reference.keyspace);
}

Status validate_column_udt_refs(std::string_view column, const CqlType& type, std::string_view keyspace,
                                const UdtRegistry& udts) {
  // Stops at the first bad reference; a type with no references passes.
  for (const auto& ref : udt_references(type, keyspace)) {
    // Tested before the registry, so with keyspace ks a qualified "system.addr" is refused even if
    // registered, while a bare "addr" may still be found in system.
    if (ref.keyspace != keyspace) {
      return fail(Error::schema(fmt::format("Statement on keyspace {} cannot refer to a user type in keyspace {}; "
                                            "user types can only be used in the keyspace they are defined in",
                                            keyspace, ref.keyspace)));
    }
    if (udts.udt_exists(ref.keyspace, ref.name) || udts.udt_exists(kSystemKeyspace, ref.name)) continue;
    return fail(Error::schema(fmt::format("Column '{}' names {}", column, undefined_type(ref))));
  }
  return {};
}

}  // namespace hx

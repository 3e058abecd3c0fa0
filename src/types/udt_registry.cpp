#include "types/udt_registry.h"

#include <utility>

#include <fmt/format.h>

namespace hx {

const UdtDefinition* UdtRegistry::lookup_udt(std::string_view keyspace, std::string_view name) const {
  const KeyspaceUdts* udts = keyspace_udts(keyspace);
  if (udts == nullptr) return nullptr;
  const auto it = udts->find(name);
  return it == udts->end() ? nullptr : &it->second;
}

bool UdtRegistry::udt_exists(std::string_view keyspace, std::string_view name) const {
  return lookup_udt(keyspace, name) != nullptr;
}

const UdtRegistry::KeyspaceUdts* UdtRegistry::keyspace_udts(std::string_view keyspace) const {
  if (keyspaces_.empty()) return nullptr;
  const auto it = keyspaces_.find(keyspace);
  return it == keyspaces_.end() ? nullptr : &it->second;
}

void UdtRegistry::register_udt(UdtDefinition definition) {
  KeyspaceUdts& udts = keyspaces_[definition.keyspace];
  std::string name = definition.name;
  udts.insert_or_assign(std::move(name), std::move(definition));
}

Status UdtRegistry::check_udt_dependencies(const CqlType& type, std::string_view keyspace) const {
  using K = CqlType::Kind;
  switch (type.kind) {
    case K::List:
    case K::Set:
    case K::Frozen:
    case K::Map:
    case K::Tuple:
      for (const CqlType& arg : type.args) HX_TRY(check_udt_dependencies(arg, keyspace));
      return {};
    case K::Udt:
      if (udt_exists(keyspace, type.name)) return {};
      return fail(Error::schema(
          fmt::format("UDT dependency '{}' not found in keyspace '{}'", type.name, keyspace)));
    default:
      return {};
  }
}

}  // namespace hx

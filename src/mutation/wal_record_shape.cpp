/*
 * Gives record shapes their names for messages and checks a mutation against the TTL and expiry
 * rules of tagged records. tagged_rule_broken looks at the mutation's own TTL first, then at the
 * operations in order, and sends the TTLs it finds through expiry_problem, which starts with
 * ttl_problem. The first problem comes back as text, and an absent result means that no rule is
 * broken.
 */
#include "mutation/wal_record_shape.h"

#include <fmt/format.h>

namespace hx {

std::string_view wal_shape_name(WalShape shape) {
  switch (shape) {
    case WalShape::Tagged: return "Tagged";
    case WalShape::UntaggedMutation: return "UntaggedMutation";
    case WalShape::PreCellWriteTimestamps: return "PreCellWriteTimestamps";
    case WalShape::PreRowTombstone: return "PreRowTombstone";
    case WalShape::LegacyWithLdt: return "LegacyWithLdt";
    case WalShape::Legacy: return "Legacy";
  }
  // Answers for a number outside the enum. With no default label, a compiler can warn when a new
  // shape has no case.
  return "?";
}

namespace wal {
namespace {

std::optional<std::string> ttl_problem(std::string_view where, std::uint32_t ttl) {
  if (ttl == 0) return fmt::format("{} has a TTL of 0 (no TTL is an absent one)", where);
  if (ttl > kMaxTtlSeconds) {
    return fmt::format("{} has a TTL of {} s, above the maximum {}", where, ttl, kMaxTtlSeconds);
  }
  return std::nullopt;
}

std::optional<std::string> expiry_problem(std::string_view where, std::uint32_t ttl,
                                          std::optional<std::uint32_t> expires) {
  if (auto problem = ttl_problem(where, ttl)) return problem;
  if (!expires) return fmt::format("{} has a TTL without the time it expires", where);
  // The limit itself is still accepted, as it is for the TTL.
  if (*expires > kMaxLocalDeletionTime) {
    return fmt::format("{} expires at {}, after the latest expiration time {}", where, *expires, kMaxLocalDeletionTime);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> tagged_rule_broken(const Mutation& m) {
  if (m.ttl) {
    if (auto problem = expiry_problem("the mutation", *m.ttl, m.local_expiration_time)) return problem;
  } else if (m.local_expiration_time) {
    return std::string("the mutation has an expiration time without a TTL");
  }
  for (std::size_t i = 0; i < m.operations.size(); ++i) {
    const auto& op = m.operations[i].op;
    if (const auto* w = std::get_if<CellOperation::WriteWithTtl>(&op)) {
      const std::string where = fmt::format("operation {} (WriteWithTtl of '{}')", i, w->column);
      if (auto problem = expiry_problem(where, w->ttl, w->local_expiration_time)) return problem;
    } else if (const auto* e = std::get_if<CellOperation::WriteComplexElement>(&op)) {
      const std::string where = fmt::format("operation {} (element of '{}')", i, e->column);
      if (e->ttl) {
        // An element has no expiry field of its own: with a TTL, its local deletion time is the
        // time it expires.
        if (auto problem = expiry_problem(where, *e->ttl, e->local_deletion_time)) return problem;
      }
      // Applies without a TTL as well, which the check above does not cover.
      if (e->deleted && !e->local_deletion_time) return where + " is deleted without a local deletion time";
    }
  }
  return std::nullopt;
}

}  // namespace wal
}  // namespace hx

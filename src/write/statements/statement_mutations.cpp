#include "write/statements/statement_mutations.h"

#include <chrono>

namespace hx::write {

WriteClock WriteClock::system() {
  return WriteClock{[] {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }};
}

Result<std::vector<Mutation>> statement_to_mutations(std::string_view, const TableSchema&, const UdtRegistry*,
                                                     const WriteClock&) {
  return std::unexpected(Error::invalid_operation("statement conversion is not built yet"));
}

}  // namespace hx::write

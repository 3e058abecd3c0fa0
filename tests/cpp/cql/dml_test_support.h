// Shared helpers of the DML parser tests: a statement's debug rendering on
// success, "ERR " and the error text on failure.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace hx::cql {

template <typename T, typename F>
std::string dml_outcome(const Result<T>& r, F&& render) {
  return r ? render(*r) : "ERR " + r.error().to_string();
}

struct DmlCase {
  std::string input;
  std::string expected;
};

// A statement text padded with blanks before its terminating semicolon to
// exactly `size` bytes.
inline std::string padded_to(std::string statement, std::size_t size) {
  statement.append(size - statement.size() - 1, ' ');
  return statement + ";";
}

// More conditions than a recursion as deep as the chain would survive.
inline constexpr std::size_t kWideWhereConditions = 200'000;

// A WHERE condition list of `n` conditions "k = 1" joined by AND.
inline std::string where_chain(std::size_t n) {
  std::string out = "k = 1";
  for (std::size_t i = 1; i < n; ++i) out += " AND k = 1";
  return out;
}

}  // namespace hx::cql

// Plans shared by point SELECTs that differ only in their key: the common
// `SELECT * FROM t WHERE k = <integer>` sent as a new text each time would
// otherwise be parsed and planned on every call.
//
// Only a text of exactly that form (unquoted names, no comments, one
// non-negative integer of at most 18 digits) has a template; the text with
// its integer cut out is the template's key. Two texts of one key lex to
// the same tokens but for that integer, so they plan alike but for the
// integer's value, which is put back into the places the plan holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "query/select_plan.h"

namespace hx::query {

struct PointSelectText {
  std::string key;  // the text with its integer taken out
  std::int64_t literal = 0;
};

// The template key and integer of a text of the point form; none otherwise.
std::optional<PointSelectText> point_select_text(std::string_view text);

// Whether `plan` (planned from a text of the point form whose integer was
// `literal`) holds that integer only where with_key_literal() replaces it:
// the one comparison of the WHERE clause, its restriction and the scan's
// copy of it. A plan of any other make is not shared.
bool holds_key_literal_only(const SelectPlan& plan, std::int64_t literal);

// `plan` (for which holds_key_literal_only() held) with `literal` in the
// key comparison's places.
SelectPlan with_key_literal(const SelectPlan& plan, std::int64_t literal);

}  // namespace hx::query

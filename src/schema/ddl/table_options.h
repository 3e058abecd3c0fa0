// The WITH options of CREATE TABLE and the CLUSTERING ORDER BY list.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schema/ddl/grammar_failure.h"

namespace hx::cql_schema {

// The name under which the CLUSTERING ORDER BY text is kept among the options.
inline constexpr std::string_view kClusteringOrderOption = "clustering order by";

// The name under which WITH COMPACT STORAGE is kept among the options
// (value "true").
inline constexpr std::string_view kCompactStorageOption = "compact storage";

// Options in the order first read; a repeated name replaces the value in
// place, except CLUSTERING ORDER BY, whose lists are joined into one.
using TableOptions = std::vector<std::pair<std::string, std::string>>;

// Blanks, WITH, a blank run, then options separated by AND. A missing WITH
// or an unreadable first option gives no options, and reading stops before
// the first unreadable later option; only a CLUSTERING ORDER BY whose list
// does not read fails (a final failure). An option written name = value
// whose name is, in any case, one of the two names above ("clustering order
// by" = '(c DESC)', in double quotes) is no option Cassandra knows, and is
// not the form: it is left out of the options, its name put in `unknown`
// (when given).
RuleResult<TableOptions> parse_with_options(std::string_view text, std::size_t at,
                                            std::vector<std::string>* unknown = nullptr);

// One parsed CLUSTERING ORDER BY entry: the column and whether it is DESC.
struct ClusteringOrderEntry {
  std::string column;
  bool descending = false;
};

// Reads "(c1 DESC, c2 ASC)" in its order, a column listed twice as often as
// it is; an unreadable list gives no entries, text after the list is
// ignored.
std::vector<ClusteringOrderEntry> parse_clustering_order(std::string_view value);

}  // namespace hx::cql_schema

// The tables a schema declares that no generation of the data directory
// holds, told beside the tables of the files that are read without a
// schema: most often they are one table under two names, its CREATE TABLE
// having landed in another keyspace (it named none) or under a name in
// other letters (written without double quotes, read in lower case).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/data_files.h"

namespace hx {

// One warning per table of `declared_without_files` when
// `read_without_schema` is not empty (a schema that declares more tables
// than the files hold, the files' every table read with it, says nothing):
// the table, the data directory, the tables read without a schema (those
// whose names match but for the keyspace or letter case, when any do) and
// the likely cause where names match so (a table of the files with no
// keyspace, `keyspace` empty, lies in the data directory itself: a table
// directory given as the path). A table among `written` (the one a
// write engine writes, whose files its flushes make) is told only where
// such a name matches. The lists sorted.
std::vector<std::string> unmatched_table_warnings(const std::vector<SSTableKeyspaceTable>& declared_without_files,
                                                  const std::vector<SSTableKeyspaceTable>& read_without_schema,
                                                  const std::filesystem::path& data_dir,
                                                  const std::vector<SSTableKeyspaceTable>& written = {});

}  // namespace hx

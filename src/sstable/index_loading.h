// Reading a generation's Index.db and Summary.db: each is read whole (both
// are bounded by the component size limit of os/component_file.h) and
// decoded by format/index/.
#pragma once

#include <string>

#include "base/error.h"
#include "format/index/index_reader.h"
#include "format/index/summary_reader.h"

namespace hx {

// NotFound "Index.db file not found: {}" for a missing file, Io for a file
// that cannot be read, Corruption "Index.db file is empty: {}" and the
// decoding errors.
Result<IndexReader> load_index(const std::string& path, const IndexReadOptions& options);

// NotFound "Summary.db file not found: {}", Io, or Corruption
// "Failed to parse Summary.db: {}" around the parse failure (which names the
// file through the wrapping).
Result<SummaryReader> load_summary(const std::string& path);

}  // namespace hx

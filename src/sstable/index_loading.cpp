/*
 * Loads an index or summary component by reading the whole file and passing its bytes to the
 * matching parser. A missing file, a failed read and undecodable content come back as separate
 * errors, with the path in the messages built here.
 */
#include "sstable/index_loading.h"

#include <fmt/format.h>

#include "os/component_file.h"

namespace hx {

Result<IndexReader> load_index(const std::string& path, const IndexReadOptions& options) {
  HX_ASSIGN_OR_RETURN(auto content, read_component_file(path));
  // A read failure has already returned above; content without a value means that the file does
  // not exist.
  if (!content) return fail(Error::not_found(fmt::format("Index.db file not found: {}", path)));
  if (content->empty()) return fail(Error::corruption(fmt::format("Index.db file is empty: {}", path)));
  HX_ASSIGN_OR_RETURN(ParsedIndex parsed, parse_index_data(std::move(*content), "Index.db " + path, options));
  return IndexReader(path, std::move(parsed.entries));
}

Result<SummaryReader> load_summary(const std::string& path) {
  HX_ASSIGN_OR_RETURN(auto content, read_component_file(path));
  if (!content) return fail(Error::not_found(fmt::format("Summary.db file not found: {}", path)));
  auto data = parse_summary(*content);
  if (!data) {
    return fail(Error::corruption(
        fmt::format("Failed to parse Summary.db: {} (file {})", data.error().debug_string(), path)));
  }
  return SummaryReader{path, std::move(*data)};
}

}  // namespace hx

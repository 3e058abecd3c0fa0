#include "schema/files/schema_file_text.h"

#include "base/utf8_text.h"
#include "os/component_file.h"

namespace hx {

Result<std::string> read_schema_file_text(const std::filesystem::path& path) {
  HX_ASSIGN_OR_RETURN(std::string content, read_whole_file(path.native()));
  if (!utf8::is_valid(content)) return fail(Error::io_other("stream did not contain valid UTF-8"));
  return content;
}

std::string path_display(const std::filesystem::path& path) { return utf8::lossy(path.native()); }

}  // namespace hx

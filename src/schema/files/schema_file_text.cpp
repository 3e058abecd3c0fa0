/*
 * Reads a schema file or a pipe whole into memory, then puts the bytes through one shared UTF-8
 * check, so bad text from either source fails with the same message.
 */
#include "schema/files/schema_file_text.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/utf8_text.h"
#include "base/utf8_validation.h"
#include "os/component_file.h"
#include "os/pipe.h"

namespace hx {
namespace {

Result<std::string> checked_utf8(std::string content) {
  if (const auto problem = find_utf8_problem(utf8_bytes(content))) {
    const auto before = content.begin() + static_cast<std::ptrdiff_t>(problem->valid_up_to);
    return fail(Error::io_other(fmt::format("stream did not contain valid UTF-8: {} (line {})",
                                            describe_utf8_problem(*problem),
                                            1 + std::count(content.begin(), before, '\n'))));
  }
  return content;
}

}  // namespace

Result<std::string> read_schema_file_text(const std::filesystem::path& path) {
  HX_ASSIGN_OR_RETURN(std::string content, read_whole_file(path.native()));
  return checked_utf8(std::move(content));
}

Result<std::string> read_schema_pipe_text(const std::filesystem::path& path) {
  // A failed read returns from here with its own error, before the UTF-8 check.
  HX_ASSIGN_OR_RETURN(std::string content, read_whole_pipe(path.native(), kSchemaPipeWait, kMaxSchemaPipeText));
  return checked_utf8(std::move(content));
}

std::string path_display(const std::filesystem::path& path) { return utf8::lossy(path.native()); }

}  // namespace hx

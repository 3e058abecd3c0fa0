// Reading a whole schema file as UTF-8 text.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace hx {

// The file's content. A file that cannot be opened or read (missing, no
// permission, a directory) is the Io error of the system call; content that
// is not UTF-8 is the Io error "stream did not contain valid UTF-8". The path
// is not added: the caller names the file.
Result<std::string> read_schema_file_text(const std::filesystem::path& path);

// The path as text for messages; bytes that are not UTF-8 become U+FFFD.
std::string path_display(const std::filesystem::path& path);

}  // namespace hx

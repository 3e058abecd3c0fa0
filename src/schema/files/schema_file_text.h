// Reading a whole schema file as UTF-8 text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace hx {

// How long the read of a pipe given as a schema waits for each next piece
// of its text: its writer is a command started with the program (a shell's
// `<(cat schema.cql)`) or a moment before it, and one that sends nothing for
// this long is not going to.
inline constexpr std::chrono::milliseconds kSchemaPipeWait{10'000};

// The most text a pipe given as a schema may give: a pipe has no size to
// check before it is read, and a schema of tens of thousands of tables is
// far smaller.
inline constexpr std::uint64_t kMaxSchemaPipeText = std::uint64_t{256} << 20;

// The file's content. A file that cannot be opened or read (missing, no
// permission, a directory) is the Io error of the system call; content that
// is not UTF-8 is the Io error "stream did not contain valid UTF-8: ..."
// with where the first bad bytes are. The path is not added: the caller
// names the file.
Result<std::string> read_schema_file_text(const std::filesystem::path& path);

// The text of a pipe given as a schema, read once to its end (see
// os/pipe.h), checked as a file's is; its errors name the path.
Result<std::string> read_schema_pipe_text(const std::filesystem::path& path);

// The path as text for messages; bytes that are not UTF-8 become U+FFFD.
std::string path_display(const std::filesystem::path& path);

// The UTF-8 byte-order mark, which some editors write at the start of a
// text file and which is no part of CQL or JSON text.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

}  // namespace hx

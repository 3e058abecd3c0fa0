// Reading a pipe whole: a FIFO, or the /dev/fd/N a shell's `<(command)`
// passes, whose text can be read only once and has no size to check first.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace hx {

// The text the pipe at `path` gives until its last writer closes it. The
// open never waits (a FIFO opened the usual way waits for a writer for
// ever); the read then waits at most `wait` for each next piece of text,
// whether for a writer that has yet to open the pipe or for one that keeps
// it open and writes nothing, and fails with the Io error "<path>: nothing
// came through the pipe for <N> ms". What is not a pipe is the Io error
// "<path> is not a pipe (<what it is>)", text longer than `max_size` the Io
// error "<path>: the pipe gave more than <max_size> bytes". Open and read
// failures are Io errors naming the path, the OS error kept.
Result<std::string> read_whole_pipe(const std::string& path, std::chrono::milliseconds wait, std::uint64_t max_size);

}  // namespace hx

// A file written front to back through one buffer: appends are copied into
// the buffer and written out when it fills (a piece larger than the buffer
// is written through), so a writer that moves one partition at a time still
// issues large sequential writes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "os/writable_file.h"

namespace hx {

class DirHandle;

class BufferedFile {
 public:
  // Creates (or truncates) the file, with its directory and missing parents;
  // with `dir`, the file of the path's name in that held directory instead.
  // Storage errors name the step and the path.
  static Result<BufferedFile> create(const std::string& path, size_t buffer_size, const DirHandle* dir = nullptr);

  const std::string& path() const { return file_.path(); }
  // Bytes appended so far, written out or not.
  std::uint64_t position() const { return written_ + buffer_.size(); }

  Status append(std::span<const std::uint8_t> bytes);
  // The buffer, holding the bytes not yet written out, lent to a caller that
  // encodes straight after them; `position` does not count them until the
  // buffer is given back.
  std::vector<std::uint8_t> lend_buffer() { return std::move(buffer_); }
  // Takes the lent buffer back and writes it out once it is full.
  Status give_back(std::vector<std::uint8_t> buffer);
  // Writes the buffer out, syncs to stable storage and closes the file.
  Status finish();

 private:
  BufferedFile(WritableFile file, size_t buffer_size);
  Status flush();

  WritableFile file_;
  std::vector<std::uint8_t> buffer_;
  size_t capacity_ = 0;
  std::uint64_t written_ = 0;
};

// "<context> <path>: <operating-system error text>" as a Storage error.
Error storage_error(std::string_view context, const std::string& path, const Error& cause);

}  // namespace hx

/*
 * Passes the writer's bytes to the file under one mutex and counts them for Tell(), while an error
 * of the file is stored for failure() and reaches the writer as an IOError with the same text.
 */
#include "export/file_sink.h"

#include <span>

#include <arrow/status.h>

namespace hx::exporting::detail {

// The caller must already hold mu_, which cannot be locked twice by one thread.
arrow::Status FileSink::failed(Error error) {
  // Copied first, since the move below may empty the message.
  const std::string text = error.message();
  if (!failure_) failure_ = std::move(error);
  return arrow::Status::IOError(text);
}

arrow::Status FileSink::Write(const void* data, int64_t nbytes) {
  const std::lock_guard lock(mu_);
  if (!file_.valid()) return arrow::Status::Invalid("the export's file is closed");
  if (nbytes <= 0) return arrow::Status::OK();
  const std::span bytes(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(nbytes));
  if (Status written = file_.write_all(bytes); !written) return failed(std::move(written).error());
  // Reached only after a successful write.
  position_ += nbytes;
  return arrow::Status::OK();
}

arrow::Status FileSink::Close() {
  const std::lock_guard lock(mu_);
  if (Status closed = file_.close(); !closed) return failed(std::move(closed).error());
  return arrow::Status::OK();
}

arrow::Result<int64_t> FileSink::Tell() const {
  const std::lock_guard lock(mu_);
  return position_;
}

bool FileSink::closed() const {
  const std::lock_guard lock(mu_);
  return !file_.valid();
}

std::optional<Error> FileSink::failure() const {
  const std::lock_guard lock(mu_);
  return failure_;
}

}  // namespace hx::exporting::detail

// The stream the Parquet writer writes an export's file through: every
// byte goes through the OS layer's writes (and so its fault seam), and the
// first failure is kept as the OS layer's error, errno and all, so that the
// export can name its file and what the system said, where the writer only
// passes on a status text. Private to export/.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include <arrow/io/interfaces.h>

#include "base/error.h"
#include "os/writable_file.h"

namespace hx::exporting::detail {

class FileSink final : public arrow::io::OutputStream {
 public:
  // Writes through `file` (a descriptor of its own, closed by Close()).
  explicit FileSink(WritableFile file) : file_(std::move(file)) {}

  arrow::Status Write(const void* data, int64_t nbytes) override;
  arrow::Status Close() override;
  arrow::Result<int64_t> Tell() const override;
  bool closed() const override;

  // The first failure of a write or of the close, as the OS layer gave it.
  std::optional<Error> failure() const;

 private:
  arrow::Status failed(Error error);

  mutable std::mutex mu_;  // written on the encoding thread, read by the export's
  WritableFile file_;
  int64_t position_ = 0;
  std::optional<Error> failure_;
};

}  // namespace hx::exporting::detail

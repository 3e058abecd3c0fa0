/*
 * Streams bytes of Data.db through one of three sources held in a variant: buffered reads, a
 * shared memory map or aligned direct reads. A source keeps its own logical position, turns seeks
 * into absolute offsets through seek_target, and moves the position only once a read or seek has
 * succeeded. A read may return fewer bytes than asked, so callers repeat it until they have enough
 * or get 0. open_for_read picks the source from the resolved access mode and pairs it with a
 * mutex; no method here takes that lock, so the holder must.
 */
#include "sstable/data_source.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace hx {
namespace {

// Buffer size of buffered streaming reads.
constexpr size_t kStreamBufferSize = 8192;

// The position a seek leads to, given the current position and the length.
Result<std::uint64_t> seek_target(SeekFrom from, std::uint64_t position, std::uint64_t length) {
  // A start offset is returned unchecked and may lie past the end of the file; the next read then
  // returns 0.
  if (from.whence == SeekFrom::Whence::Start) return from.start_offset;
  const std::uint64_t base = from.whence == SeekFrom::Whence::End ? length : position;
  if (from.offset < 0) {
    // Negating the smallest int64 directly would overflow, so 1 is added before the negation and
    // again after it. An offset of -1 gives 0 + 1 = 1, and the minimum gives 2^63.
    const std::uint64_t back = static_cast<std::uint64_t>(-(from.offset + 1)) + 1;
    if (back > base) return fail(Error::io_other("invalid seek to a negative position"));
    return base - back;
  }
  const auto fwd = static_cast<std::uint64_t>(from.offset);
  // Compares against the room left above base, because base + fwd itself would wrap around.
  if (fwd > std::numeric_limits<std::uint64_t>::max() - base) {
    return fail(Error::io_other("invalid seek to an overflowing position"));
  }
  return base + fwd;
}

}  // namespace

Result<DirectFile> DirectFile::open(const std::string& path, std::uint64_t window_size_hint) {
  DirectFile f;
  HX_ASSIGN_OR_RETURN(f.fd_, open_direct(path));
  HX_ASSIGN_OR_RETURN(FileStat st, f.fd_.stat());
  f.file_length_ = st.size;
  // The window never exceeds the largest aligned single read.
  std::uint64_t capacity = std::clamp(window_size_hint, kDirectIoAlignment, kMaxDirectRead);
  // Rounds up to whole alignment units: a hint of 5000 becomes 9095 and is cut down to 8192.
  capacity = align_down(capacity + kDirectIoAlignment - 1, kDirectIoAlignment);
  HX_ASSIGN_OR_RETURN(f.buffer_, AlignedBuffer::allocate(capacity));
  return f;
}

Result<size_t> DirectFile::read(std::span<std::uint8_t> out) {
  if (position_ >= file_length_) return size_t{0};
  if (window_length_ == 0 || position_ < window_start_ || position_ >= window_start_ + window_length_) {
    // Direct reads need an aligned file offset, so the window starts at or before the position.
    // Position 10000 loads from 8192 and is served from delta 1808.
    const std::uint64_t start = align_down(position_, kDirectIoAlignment);
    HX_ASSIGN_OR_RETURN(size_t got, fd_.pread_some(start, buffer_.span()));
    window_start_ = start;
    window_length_ = got;
  }
  const std::uint64_t delta = position_ - window_start_;
  // A short read can end before the position. Without this test the subtraction below would wrap
  // and the copy would run past the window.
  if (window_length_ <= delta) return size_t{0};
  const size_t n = std::min<std::uint64_t>(out.size(), window_length_ - delta);
  std::memcpy(out.data(), buffer_.data() + delta, n);
  position_ += n;
  return n;
}

// The window stays loaded across a seek, so a read that lands inside it needs no new disk access.
Result<std::uint64_t> DirectFile::seek(SeekFrom from) {
  HX_ASSIGN_OR_RETURN(position_, seek_target(from, position_, file_length_));
  return position_;
}

BufferedFileSource::BufferedFileSource(FileDescriptor fd, std::optional<std::uint64_t> length)
    : fd_(std::move(fd)), length_(length), buffer_(kStreamBufferSize) {}

Result<size_t> BufferedFileSource::read(std::span<std::uint8_t> out) {
  if (out.empty()) return size_t{0};
  // A buffer length of 0 makes this false for any position, which is how a new or just sought
  // source is forced to read the file.
  const bool buffered = position_ >= buffer_start_ && position_ < buffer_start_ + buffer_length_;
  if (!buffered) {
    // Large reads bypass the buffer, as a buffered reader does.
    if (out.size() >= buffer_.size()) {
      // The buffer and its range are left alone here, since they still describe their own file
      // offsets.
      HX_ASSIGN_OR_RETURN(size_t n, fd_.pread_some(position_, out));
      position_ += n;
      return n;
    }
    HX_ASSIGN_OR_RETURN(size_t got, fd_.pread_some(position_, buffer_));
    buffer_start_ = position_;
    buffer_length_ = got;
    if (got == 0) return size_t{0};
  }
  const std::uint64_t delta = position_ - buffer_start_;
  // Serves only what is left in the buffer, even for a large request. With 8192 bytes buffered
  // from 0 and the position at 100, a 20000-byte request gets 8092 bytes, and the next call
  // bypasses the buffer.
  const size_t n = std::min<std::uint64_t>(out.size(), buffer_length_ - delta);
  std::memcpy(out.data(), buffer_.data() + delta, n);
  position_ += n;
  return n;
}

Result<std::uint64_t> BufferedFileSource::len() {
  if (!length_) {
    HX_ASSIGN_OR_RETURN(FileStat st, fd_.stat());
    length_ = st.size;
  }
  return *length_;
}

Result<std::uint64_t> BufferedFileSource::seek(SeekFrom from) {
  // Only a seek from the end needs the length, so the others avoid a stat that could fail;
  // seek_target ignores the 0 passed for them.
  std::uint64_t length = 0;
  if (from.whence == SeekFrom::Whence::End) {
    HX_ASSIGN_OR_RETURN(length, len());
  }
  HX_ASSIGN_OR_RETURN(position_, seek_target(from, position_, length));
  // A seek discards what was buffered.
  buffer_length_ = 0;
  return position_;
}

Result<size_t> MmapSource::read(std::span<std::uint8_t> out) {
  const auto bytes = map_->bytes();
  if (position_ >= bytes.size()) return size_t{0};
  const size_t n = std::min<std::uint64_t>(out.size(), bytes.size() - position_);
  std::memcpy(out.data(), bytes.data() + position_, n);
  // The check has to follow the copy to cover the bytes just taken from the map. When it fails,
  // `out` has been written but the position has not moved.
  HX_TRY(map_->intact());
  position_ += n;
  return n;
}

Result<std::uint64_t> MmapSource::seek(SeekFrom from) {
  HX_ASSIGN_OR_RETURN(position_, seek_target(from, position_, map_->size()));
  return position_;
}

Result<size_t> DataSource::read(std::span<std::uint8_t> out) {
  return std::visit([&](auto& s) { return s.read(out); }, source_);
}

Result<std::uint64_t> DataSource::seek(SeekFrom from) {
  return std::visit([&](auto& s) { return s.seek(from); }, source_);
}

Result<std::uint64_t> DataSource::len() {
  // The return type is spelled out because std::visit needs one type for all alternatives, while
  // two sources return a plain integer and one a Result.
  return std::visit([](auto& s) -> Result<std::uint64_t> { return s.len(); }, source_);
}

std::uint64_t DataSource::position() const {
  return std::visit([](const auto& s) { return s.position(); }, source_);
}

Result<std::shared_ptr<SharedDataSource>> DataSource::open_for_read(const std::string& path,
                                                                    const ResolvedAccess& access,
                                                                    std::uint64_t file_size) {
  // The source gets its own share of the map and so keeps it alive; the path and file size are not
  // used in this mode.
  if (const auto* mapped = std::get_if<ResolvedAccess::Mapped>(&access.mode)) {
    return std::make_shared<SharedDataSource>(std::in_place_type<MmapSource>, mapped->map);
  }
  if (const auto* direct = std::get_if<ResolvedAccess::Direct>(&access.mode)) {
    // Any error from the direct open falls through, including a failed stat or window allocation.
    // If the file itself cannot be opened, the buffered open below reports that.
    if (auto f = DirectFile::open(path, direct->window_size)) {
      return std::make_shared<SharedDataSource>(std::in_place_type<DirectFile>, std::move(*f));
    }
    // File systems without uncached reads (tmpfs, some overlays) refuse
    // O_DIRECT; the same bytes are then read buffered.
  }
  HX_ASSIGN_OR_RETURN(FileDescriptor fd, FileDescriptor::open_read_only(path));
  return std::make_shared<SharedDataSource>(std::in_place_type<BufferedFileSource>, std::move(fd), file_size);
}

}  // namespace hx

// Maps of files that another process cuts short while they are mapped.
//
// A read of a mapped page that lies past the file's end raises SIGBUS,
// whose default action ends the process. Every map of ours is watched: a
// process-wide SIGBUS handler finds the faulting address among the watched
// maps, puts zero-filled anonymous pages in place of the lost ones (from
// the faulting page to the map's end: a file cut short has lost them all),
// and records the damage in the map's slot. The read goes on over zeros and
// the layer that hands its bytes on checks the slot, so the read fails with
// an error naming the file and the process lives. (A cut within a page
// zeroes the rest of that page in place, with no fault: reads of those
// bytes before any fault see zeros that only a checksum catches.)
//
// A SIGBUS at any other address, or one sent by another process, goes to
// the handler that was installed before ours (Python's faulthandler, a
// sanitizer's), or takes the default action. The handler is installed with
// the first watched map, and put back by a later one, or by the first read
// of a watched map on each thread after a statement starts
// (guard_reads_from_here()), whenever another handler has taken its place
// since (Python's signal.signal() or faulthandler after an open): it chains
// to that one, and a chain that leads back to it ends in the default
// action. A handler that takes its place after that read is not seen until
// the next statement: a fault in a watched map meanwhile goes to it.
//
// The handler takes no lock and allocates nothing: the watched maps are a
// fixed array of slots, each changed under a version counter that the
// handler reads around the slot's bounds, so it never acts on half-written
// bounds. A map is watched from just after mmap until just before munmap,
// so a watched range is always ours.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/error.h"

namespace hx {

// Marks where a statement, or a fetch of a streamed statement's rows,
// starts: each thread's next read of a watched map first puts the handler
// back where another has taken its place since, so the reads the statement
// leads to are covered whatever was installed before it. One atomic add:
// a statement that reads no map (its blocks cached) costs no system call.
void guard_reads_from_here();

// Called before each read of a watched map (MemoryMap::bytes()): puts the
// handler back when a statement has started since this thread last did.
// An atomic load and a compare; one system call on a thread's first read
// after each start, and none while no map is watched.
void guard_before_read();

// Puts the handler back now where another has taken its place while maps
// are watched. One system call while any map is watched, none while none
// is; fails only when the handler cannot be installed.
Status guard_mapped_reads();

// The slot of one watched map.
class MapWatch {
 public:
  // Watches [start, start + length), a map just made (start page-aligned),
  // installing the handler first where it is not the current one. Fails
  // when every slot is in use (the map should then not be read mapped) or
  // the handler cannot be installed.
  static Result<MapWatch> watch(const void* start, std::size_t length);

  MapWatch(MapWatch&& other) noexcept : slot_(other.slot_), lost_(other.lost_) { other.lost_ = nullptr; }
  MapWatch& operator=(MapWatch&& other) noexcept;
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;
  // Stops watching; the map must still be there (munmap comes after).
  ~MapWatch() { unwatch(); }
  void unwatch();

  // Whether a read of the map has met a page the file no longer holds;
  // once set, it stays set. One atomic load.
  bool damaged() const { return lost_ != nullptr && lost_->load(std::memory_order_acquire) != 0; }
  // The offset, from the map's start, of the first page found gone (the
  // lowest when several were); meaningful when damaged().
  std::uint64_t lost_from() const;

 private:
  MapWatch(std::uint32_t slot, const std::atomic<std::uint64_t>* lost) : slot_(slot), lost_(lost) {}

  std::uint32_t slot_ = 0;
  // The slot's record of the damage: 0 while intact, else 1 + the offset of
  // the first page found gone. Null once unwatched.
  const std::atomic<std::uint64_t>* lost_ = nullptr;
};

}  // namespace hx

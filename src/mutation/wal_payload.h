// The payload of one write-ahead-log record: one Mutation in a fixed-width
// little-endian encoding. The log's own frame (u32 LE length, u32 LE CRC-32,
// then the payload) is the write engine's; this is what the frame holds.
//
// Primitives (little-endian, no padding, no alignment):
//   bool      u8: 0 or 1, any other byte is an error
//   opt<T>    u8 tag: 0 absent | 1 then T; any other tag is an error
//   text      u64 n, then n bytes of valid UTF-8
//   bytes     u64 n, then n bytes
//   list<T>   u64 count, then count T
//   union     u32 variant index, then the variant's fields
//   f32/f64   the IEEE 754 bit pattern
//
// Tagged record, the only shape this system writes:
//   [4 "HXWL"][u32 version = 1][Mutation, elements 0-10][nothing after]
// Read as the u64 keyspace length every untagged shape starts with, the tag
// is at least 2^32: more than a u32-framed payload can hold, so no untagged
// decoder accepts a tagged record, and no untagged record starts with the
// tag. Within the tag, the version names exactly one layout.
//
// Mutation, element by element:
//   0  text keyspace, text table
//   1  list<key entry>                         partition key
//   2  opt<list<key entry>>                    clustering key
//   3  list<CellOperation>
//   4  i64 write_timestamp (µs)
//   5  tagged:   opt<(u32 ttl, u32 local_expiration_time)>
//      untagged: opt<u32 ttl>
//   6  opt<(i64 markedForDeleteAt, i32 localDeletionTime)>   partition deletion
//   7  list<RangeTombstone>
//   8  opt<u32> local_deletion_time
//   9  opt<(i64 markedForDeleteAt, i32 localDeletionTime)>   row tombstone
//   10 opt<list<(text column, i64 µs)>>         column_write_timestamps;
//      tagged: names strictly ascending
// key entry:      text column, Value
// CellOperation:  u32 index, then
//   0 Write                text column, Value
//   1 WriteWithTtl         text column, Value, u32 ttl, then tagged only: u32 local_expiration_time
//   2 DeleteColumn         text column, opt<u32> local_deletion_time (legacy shapes: text column only)
//   3 DeleteRow            nothing
//   4 WriteComplexElement  text column, bytes cell_path, opt<Value>, i64 timestamp,
//                          opt<u32> ttl, opt<u32> local_deletion_time, bool deleted
//   5 DeleteComplexColumn  text column, i64 markedForDeleteAt, u32 localDeletionTime
// RangeTombstone: bound start, bound end, i64 markedForDeleteAt, i32 localDeletionTime
// bound:          u32 index: 0 Inclusive list<key entry> | 1 Exclusive list<key entry> | 2 Bottom | 3 Top
// Value:          u32 kind (the order of Value::Kind), then
//   0 Null        nothing           14 Duration   i32 months, i32 days, i64 nanos
//   1 Boolean     bool              15 Json       none: refused by the encoder, an error to the decoder
//   2 Integer     i32               16 TinyInt    i8
//   3 BigInt      i64               17 SmallInt   i16
//   4 Counter     i64               18 Float32    f32
//   5 Float       f64               19 List       list<Value>
//   6 Text        text              20 Set        list<Value>
//   7 Blob        bytes             21 Map        list<(Value key, Value value)>
//   8 Timestamp   i64 ms            22 Tuple      list<Value>
//   9 Date        i32 days          23 Udt        text type_name, text keyspace, list<(text name, opt<Value>)>
//   10 Time       i64 ns            24 Frozen     Value
//   11 Uuid       16 bytes, no length
//   12 Varint     bytes             25 Tombstone  i64 deletion_time, u32 type (0-4), i64 local_deletion_time,
//   13 Decimal    i32 scale, bytes                opt<i64> ttl, opt<bytes> range_start, opt<bytes> range_end
//                                   26 Inet       bytes
//
// Untagged shapes, written by earlier versions of the log: no tag, and tried
// in this order on a record without one; the first that reads the whole
// payload wins.
//   UntaggedMutation        elements 0-10
//   PreCellWriteTimestamps  elements 0-9
//   PreRowTombstone         elements 0-8
//   LegacyWithLdt           elements 0-8, DeleteColumn holds the column only
//   Legacy                  elements 0-7, DeleteColumn holds the column only
//
// A tagged record holds only what the write path may log: every TTL is
// 1..kMaxTtlSeconds with its expiry at most kMaxLocalDeletionTime, and a
// deleted or expiring complex element has its local deletion time. The
// encoder refuses anything else, and the decoder treats it as corrupt, so a
// record that decodes re-encodes to the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "mutation/mutation.h"

namespace hx {

enum class WalShape : std::uint8_t {
  Tagged,
  UntaggedMutation,
  PreCellWriteTimestamps,
  PreRowTombstone,
  LegacyWithLdt,
  Legacy,
};

std::string_view wal_shape_name(WalShape shape);

// Deepest Value nesting either side accepts: far more than the 32 nested
// constructors a column type may have, and it bounds the decoder's recursion
// on a corrupt record.
inline constexpr int kMaxWalValueNesting = 64;

// The payload of `mutation` in `shape`. The write path logs the tagged shape;
// the untagged ones exist to produce records of older writers. InvalidInput
// when the mutation holds what the shape cannot carry (a Json value, a value
// nested too deep, an element the shape lacks, and for the tagged shape a
// TTL or expiry outside the rules above): a record that could not be read
// back is refused here, not found at replay.
Result<Bytes> encode_wal_record(const Mutation& mutation, WalShape shape = WalShape::Tagged);
// The same payload written at the end of `out`; on a refusal `out` is left
// as it was.
Status append_wal_record(Bytes& out, const Mutation& mutation, WalShape shape = WalShape::Tagged);
// The same payload written into `out` from `end` on, `end` moved past it.
// `out` is grown as needed and never shrunk, so what lies past `end` is room
// for the next write; on a refusal `end` is left as it was.
Status write_wal_record(Bytes& out, std::size_t& end, const Mutation& mutation, WalShape shape = WalShape::Tagged);

struct DecodedWalRecord {
  WalShape shape = WalShape::Tagged;
  Mutation mutation;
};

// The mutation a payload holds, or a Corruption error: a tagged record of an
// unknown version, a tagged record that does not read exactly, or an
// untagged record that no untagged shape reads exactly (the error of the
// shape that read furthest). Messages start with `what` (the caller names
// the log and the record's position there) and give the absolute offset,
// `payload_offset` being that of payload[0]. Nothing is read outside the
// payload, and no count or length from it sizes an allocation before it is
// checked against the bytes that remain.
Result<DecodedWalRecord> decode_wal_record(std::span<const std::uint8_t> payload,
                                           std::string_view what = "WAL record", std::uint64_t payload_offset = 0);

}  // namespace hx

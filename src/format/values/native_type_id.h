// One-byte type ids of the CQL native protocol, plus 0xFF for tombstones, as
// the typed binary values carry them.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace hx {

enum class NativeTypeId : std::uint8_t {
  Custom = 0x00,
  Ascii = 0x01,
  BigInt = 0x02,
  Blob = 0x03,
  Boolean = 0x04,
  Counter = 0x05,
  Decimal = 0x06,
  Double = 0x07,
  Float = 0x08,
  Int = 0x09,
  // 0x0A is not a valid id (the protocol retired it).
  Timestamp = 0x0B,
  Uuid = 0x0C,
  Text = 0x0D,
  Varint = 0x0E,
  TimeUuid = 0x0F,
  Inet = 0x10,
  Date = 0x11,
  Time = 0x12,
  SmallInt = 0x13,
  TinyInt = 0x14,
  Duration = 0x15,
  List = 0x20,
  Map = 0x21,
  Set = 0x22,
  Udt = 0x30,
  Tuple = 0x31,
  Tombstone = 0xFF,
};

// Whether the byte is one of the 27 valid ids.
bool is_native_type_id(std::uint8_t byte);

// The id of a byte; Corruption "Unknown CQL type ID: 0x0A" for any other byte.
Result<NativeTypeId> type_id_from_byte(std::uint8_t byte);

// The id of a column's CQL type text. Names that are not recognised are taken
// for user-defined types (0x30); never fails.
Result<NativeTypeId> cql_type_id(std::string_view type_text);

}  // namespace hx

// The zones a timestamp's text may name, as the JVM Cassandra runs on reads
// them, and the offsets of the tz database regions they stand for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace hx {

// The region (a tz database id) a zone's name stands for, as the JVM's
// formatters resolve the text after a timestamp's time: a region id it
// knows, which names itself (America/New_York, Asia/Calcutta, SystemV/EST5),
// or one of its English names of zones, short or long, which names the
// region the JVM's tables give it (PST and Pacific Standard Time are
// America/Los_Angeles, CET and MET Europe/Paris, EST America/New_York, IST
// Africa/Abidjan). Letters keep their case (pst is none); the Etc/GMT+n
// ids are none. None for any other text.
std::optional<std::string_view> region_of_zone_name(std::string_view name);

// A region's offset from UTC, in milliseconds, at a wall-clock time
// (milliseconds since 1970-01-01T00:00 on that clock), by the rules of the
// tz database ICU holds, as java.time places a local date-time in a zone: in
// a gap (a clock set forward) the offset before it, in an overlap (a clock
// set back) the earlier of the two. None where ICU does not know the region.
std::optional<std::int32_t> region_offset_at_local(std::string_view region, std::int64_t local_millis);

}  // namespace hx

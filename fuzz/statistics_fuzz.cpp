// Statistics.db: the table of contents, the metadata and stats components and
// the serialization header with its type names, under each format's gates.
#include "format/statistics/serialization_header.h"
#include "format/statistics/statistics.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  auto input = hxfuzz::bytes_of(data, size);
  const hx::StatisticsGates modern{.has_uint_deletion_time = true, .has_improved_min_max = true,
                                   .has_legacy_min_max = false};
  const hx::StatisticsGates legacy{};
  for (const auto& gates : {std::optional<hx::StatisticsGates>{}, std::optional(modern), std::optional(legacy)}) {
    (void)hx::parse_statistics(input, gates);
    (void)hx::decode_stats_component(input, gates);
  }
  (void)hx::read_serialization_header(input);
  return 0;
}

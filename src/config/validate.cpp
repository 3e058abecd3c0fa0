#include "config/config.h"

namespace hx {

// The rules are checked in a fixed order and the first broken one decides the
// message; nothing else is examined. Fields not named here (io_threads,
// max_sstable_size, time spans, ...) are accepted whatever they hold.
Status Config::validate() const {
  if (memory.max_memory == 0) return fail(Error::configuration("max_memory must be greater than 0"));

  // Added without wrap-around, whether or not each cache is enabled: three
  // caches near the u64 limit must not pass by overflowing to a small sum.
  const unsigned __int128 cache_total = static_cast<unsigned __int128>(memory.block_cache.max_size) +
                                        memory.row_cache.max_size + memory.query_cache.max_size;
  if (cache_total > memory.max_memory) return fail(Error::configuration("total cache size exceeds max_memory"));

  if (storage.block_size == 0) return fail(Error::configuration("block_size must be greater than 0"));
  if (storage.memtable_size_threshold == 0) {
    return fail(Error::configuration("memtable_size_threshold must be greater than 0"));
  }
  // Written so that NaN fails too.
  if (storage.enable_bloom_filters && !(storage.bloom_filter_fp_rate > 0.0 && storage.bloom_filter_fp_rate < 1.0)) {
    return fail(Error::configuration("bloom_filter_fp_rate must be between 0 and 1"));
  }
  return {};
}

}  // namespace hx

// Opening a real generation for a test, through the configured block cache
// or through one that keeps nothing (every read then decodes its chunks past
// the cache, only as far as it needs them), and damaging a file in place.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "sstable/block_cache.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"

namespace hx::test {

enum class Caching { Configured, KeepNothing };

inline std::string caching_name(Caching caching) {
  return caching == Caching::Configured ? "configured block cache" : "block cache keeping nothing";
}

struct OpenedGeneration {
  std::shared_ptr<SSTableReader> reader;
  std::shared_ptr<const GenerationDecoder> decoder;
};

inline OpenedGeneration open_generation(const std::string& file, Caching caching = Caching::Configured) {
  auto reader = caching == Caching::Configured
                    ? SSTableReader::open(file, Config::default_config(), nullptr)
                    : SSTableReader::open(file, Config::default_config(), nullptr, std::make_shared<BlockCache>(0));
  EXPECT_TRUE(reader) << reader.error().to_string();
  if (!reader) return {};
  auto decoder = GenerationDecoder::create(**reader);
  EXPECT_TRUE(decoder) << decoder.error().to_string();
  if (!decoder) return {};
  return {*reader, *decoder};
}

// Flips one bit of the byte at `offset`.
inline void flip_byte(const std::string& path, std::uint64_t offset) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  char c = 0;
  f.get(c);
  f.seekp(static_cast<std::streamoff>(offset));
  f.put(static_cast<char>(c ^ 0x40));
}

}  // namespace hx::test

// The configuration's JSON text, read and validated.
#include "config/config.h"
#include "config/json_reader.h"
#include "config/json_writer.h"
#include "support/fuzz_support.h"

// The defaults as the writer renders them: every key the reader knows.
extern "C" void HxFuzzSeedInputs(void (*add)(const std::uint8_t* data, size_t size)) {
  const std::string text = hx::config_to_json(hx::Config::default_config());
  add(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  (void)hx::parse_config_json(hxfuzz::text_of(data, size));
  return 0;
}

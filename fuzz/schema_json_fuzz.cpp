// A JSON schema file, in either of its two shapes.
#include "schema/files/json_loader.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  (void)hx::load_json_schema_file(hxfuzz::write_scratch("schema.json", hxfuzz::bytes_of(data, size)));
  return 0;
}

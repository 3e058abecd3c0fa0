// Type names from outside: CQL type text (schema files) and Cassandra's
// marshal class names (serialization headers), nested as deep as they go.
#include "types/marshal_type.h"
#include "support/fuzz_support.h"
#include "types/cql_type_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const auto text = hxfuzz::text_of(data, size);
  (void)hx::parse_cql_type(text);
  if (auto type = hx::parse_marshal_type(text)) (void)hx::marshal_type_to_cql(*type);
  return 0;
}

// A CQL schema file: statements split, CREATE TYPE / TABLE parsed, built
// and validated.
#include "schema/ddl/create_table.h"
#include "schema/files/cql_loader.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  (void)hx::load_cql_schema_file(hxfuzz::write_scratch("schema.cql", hxfuzz::bytes_of(data, size)));
  (void)hx::parse_create_table(hxfuzz::text_of(data, size));
  return 0;
}

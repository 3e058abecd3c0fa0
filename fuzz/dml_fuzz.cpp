// INSERT, UPDATE, DELETE and BATCH text; what parses is rendered again (the
// debug form the tests compare).
#include "cql/dml/batch_parser.h"
#include "cql/dml/delete_parser.h"
#include "cql/dml/dml_text.h"
#include "cql/dml/insert_parser.h"
#include "cql/dml/update_parser.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const auto text = hxfuzz::text_of(data, size);
  if (auto s = hx::cql::parse_insert(text)) (void)hx::cql::insert_text(*s);
  if (auto s = hx::cql::parse_update(text)) (void)hx::cql::update_text(*s);
  if (auto s = hx::cql::parse_delete(text)) (void)hx::cql::delete_text(*s);
  if (auto s = hx::cql::parse_batch(text)) (void)hx::cql::batch_text(*s);
  return 0;
}

// SELECT text: the statement parser and validator, and the keyword-cut
// parser of the generic planning path.
#include "cql/keyword/keyword_parser.h"
#include "cql/select/select_parser.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const auto text = hxfuzz::text_of(data, size);
  (void)hx::cql::parse_select(text);
  (void)hx::cql::parse_query(text);
  return 0;
}

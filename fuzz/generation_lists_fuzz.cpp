// TOC.txt and Cassandra's transaction logs: their text, and a log's file name.
#include <string_view>

#include "format/descriptor/component.h"
#include "format/descriptor/transaction_log.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)hx::parse_toc(text);
  if (auto log = hx::parse_transaction_log(text)) {
    for (const hx::TransactionRecord& r : log->records) {
      if (!r.type || !r.valid()) continue;
      // A valid record is written back as it was read, checksum included.
      const std::string again = hx::transaction_record_text(*r.type, r.path, r.update_time, r.file_count);
      if (hx::parse_transaction_log(again)->records.at(0).problem != "") __builtin_trap();
    }
  }
  (void)hx::is_transaction_log_name(text);
  return 0;
}

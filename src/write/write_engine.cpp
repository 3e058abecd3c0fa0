// The write path and close.
#include "write/write_engine.h"

#include <fmt/format.h>

#include "write/mutation_size.h"

namespace hx::write {
namespace {

constexpr const char* kCounterMessage =
    "counter writes are not supported via the standard mutation path; counter columns require server-side "
    "distributed increment semantics";

bool writes_counter(const Mutation& m) {
  for (const CellOperation& op : m.operations) {
    if (const auto* w = std::get_if<CellOperation::Write>(&op.op); w && w->value.kind() == Value::Kind::Counter) {
      return true;
    }
    if (const auto* w = std::get_if<CellOperation::WriteWithTtl>(&op.op);
        w && w->value.kind() == Value::Kind::Counter) {
      return true;
    }
  }
  return false;
}

// A flush failure as warnings tell one from another: its text with every
// run of digits as one mark, so that the same failure met again by the next
// attempt (which takes the next generation number) is not a new one.
std::string failure_identity(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (!digit) {
      out.push_back(text[i]);
    } else if (i == 0 || text[i - 1] < '0' || text[i - 1] > '9') {
      out.push_back('#');
    }
  }
  return out;
}

}  // namespace

Result<std::uint64_t> WriteEngine::execute(std::string_view statement) {
  if (closed_.load()) return fail(Error::invalid_input(kEngineClosedMessage));
  Result<std::uint64_t> applied = [&]() -> Result<std::uint64_t> {
    HX_TRY(statement_to_keyed_mutations(statement, config_.schema, config_.udts.get(), config_.clock, columns_,
                                        converted_));
    return apply_keyed(converted_.mutations, converted_.partition_keys);
  }();
  // The statement's values go now; its lists stay for the next one.
  converted_.recycle();
  return applied;
}

Result<std::uint64_t> WriteEngine::apply(std::vector<Mutation> mutations) {
  if (closed_.load()) return fail(Error::invalid_input(kEngineClosedMessage));
  std::vector<std::optional<Bytes>> no_keys;
  return apply_keyed(mutations, no_keys);
}

Result<std::uint64_t> WriteEngine::apply_keyed(std::vector<Mutation>& mutations,
                                              std::vector<std::optional<Bytes>>& partition_keys) {
  if (mutations.empty()) return std::uint64_t{0};
  // A poisoned log refuses before any other check: nothing can be logged
  // until the engine is reopened.
  if (wal_ && !config_.skip_wal) HX_TRY(wal_->refuse_if_poisoned());

  // Everything that can refuse the statement runs before its first record
  // is logged, so a refused statement leaves no trace.
  HX_ASSIGN_OR_RETURN(StorableCheck* const storable, storable_check());
  const std::uint64_t hard = config_.memtable_hard_limit;
  std::vector<MemtableKey> keys;
  std::vector<std::uint64_t> estimates;
  keys.reserve(mutations.size());
  estimates.reserve(mutations.size());
  std::uint64_t pending = memtable_.byte_count();
  const bool keyed = partition_keys.size() == mutations.size();
  for (std::size_t i = 0; i < mutations.size(); ++i) {
    const Mutation& m = mutations[i];
    if (writes_counter(m)) return fail(Error::invalid_operation(kCounterMessage));
    Bytes key;
    if (keyed && partition_keys[i]) {
      key = std::move(*partition_keys[i]);
    } else {
      HX_ASSIGN_OR_RETURN(key, m.partition_key_bytes(config_.schema.partition_keys));
    }
    const std::uint64_t est = estimate_mutation_size(m);
    if (est == kUnboundedSize) {
      return fail(Error::storage(
          "Write rejected: mutation size could not be bounded (estimator fail-closed sentinel); refusing admission"));
    }
    if (est > hard) {
      return fail(Error::storage(fmt::format(
          "Write rejected: single mutation estimated at {} bytes exceeds memtable hard limit {} bytes (a single "
          "mutation may not exceed the hard limit)",
          est, hard)));
    }
    if (saturating_add(pending, est) > hard) {
      // A memtable this full is one whose flush keeps failing: say why.
      return fail(Error::storage(fmt::format(
          "Write rejected: memtable {} + mutation {} would exceed hard limit {}{}", pending, est, hard,
          pending_flush_error_
              ? fmt::format(" (the flush that would empty it failed: {})", pending_flush_error_->to_string())
              : "")));
    }
    // What the flush could not write or a reader read back is refused here,
    // never logged: kept, it would fail every flush after it.
    HX_TRY(storable->check(m));
    pending = saturating_add(pending, est);
    keys.push_back(memtable_key(std::move(key)));
    estimates.push_back(est);
  }

  const std::uint64_t n = mutations.size();
  if (config_.skip_wal || !wal_) {
    for (std::size_t i = 0; i < mutations.size(); ++i) {
      memtable_.insert(std::move(keys[i]), std::move(mutations[i]), estimates[i]);
    }
  } else {
    // The records logged are the rows the memtable keeps.
    HX_TRY(frame_.encode(mutations));
    if (auto appended = wal_->append_frame(frame_); !appended) {
      frame_.release_if_large();
      return fail(std::move(appended).error());
    }
    for (std::size_t i = 0; i < mutations.size(); ++i) {
      memtable_.insert_record(keys[i].token, keys[i].key, frame_.record(i), estimates[i], mutations[i]);
    }
    frame_.release_if_large();
  }
  mutations_written_ = saturating_add(mutations_written_, n);

  // The statement is durable and applied whatever the flush does: a flush
  // that fails is reported through pending_flush_error() and tried again by
  // the next write, flush_run() or close(); admission bounds the memtable
  // meanwhile.
  if (memtable_.byte_count() >= config_.flush_threshold) {
    // A flush the caller stopped is no failure to report: the next write,
    // flush_run() or close() flushes.
    if (auto flushed = flush(); !flushed && flushed.error().kind() != ErrorKind::Interrupted) {
      const std::string cause = flushed.error().to_string();
      pending_flush_error_ = std::move(flushed).error();
      if (std::string identity = failure_identity(cause); identity != warned_flush_error_) {
        flush_warning_ = fmt::format(
            "The memtable's flush failed; the statement is logged and applied, and the flush is tried again by the "
            "next write, flush_run() or close(): {}",
            cause);
        warned_flush_error_ = std::move(identity);
      }
    }
  }
  return n;
}

Result<StorableCheck*> WriteEngine::storable_check() {
  if (!storable_) {
    HX_ASSIGN_OR_RETURN(StorableCheck made, StorableCheck::create(config_.schema, config_.udts));
    storable_.emplace(std::move(made));
  }
  return &*storable_;
}

Status WriteEngine::close() {
  if (closed_.exchange(true)) return {};
  if (!memtable_.empty()) {
    if (auto flushed = flush(); !flushed) {
      closed_.store(false);
      return fail(std::move(flushed).error());
    }
  }
  if (wal_) {
    if (Status synced = wal_->sync(); !synced) {
      closed_.store(false);
      return fail(std::move(synced).error());
    }
  }
  lock_.unlock();
  return {};
}

WriteStats WriteEngine::stats() const {
  WriteStats s;
  s.memtable_size = memtable_.byte_count();
  s.memtable_rows = memtable_.row_count();
  s.wal_size = wal_ ? wal_->size() : 0;
  s.l0_count = flush_count_;
  s.total_written = mutations_written_;
  return s;
}

}  // namespace hx::write

#include "write/compaction/purge_plan.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

#include "sstable/statistics_loading.h"
#include "write/compaction/input_statistics.h"

namespace hx {
namespace {

constexpr std::string_view kGcGraceOption = "gc_grace_seconds";
constexpr std::string_view kBlanks = " \t\n\v\f\r";

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// An optional sign, then digits only; nothing else, no overflow.
std::optional<std::int64_t> parse_decimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes a minus but no plus.
  const std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> gc_grace_seconds(const std::unordered_map<std::string, std::string>& options) {
  const auto it = options.find(std::string(kGcGraceOption));
  if (it == options.end()) return kDefaultGcGraceSeconds;
  const std::optional<std::int64_t> value = parse_decimal(trimmed(it->second));
  if (!value || *value < 0) return std::nullopt;
  return value;
}

PurgePlan plan_purge(const std::vector<std::filesystem::path>& l0, const std::vector<std::filesystem::path>& selection,
                     const std::unordered_map<std::string, std::string>& table_options, std::int64_t now_seconds,
                     std::optional<std::int64_t> unflushed_min_timestamp) {
  PurgePlan plan;
  const std::set<std::filesystem::path> selected(selection.begin(), selection.end());
  const std::set<std::filesystem::path> listed(l0.begin(), l0.end());
  for (const std::filesystem::path& p : l0) {
    if (!selected.contains(p)) plan.others.push_back(p);
  }
  plan.covers_all = !l0.empty() && selected == listed;
  std::vector<std::string> other_paths;
  for (const std::filesystem::path& p : plan.others) other_paths.push_back(p.string());
  if (!plan.covers_all) plan.overlap_min_timestamp = min_input_statistic(other_paths);
  // A tombstone may only go when nothing outside the compaction can hold
  // data it shadows; others whose statistics cannot be read could hold
  // anything, so then nothing is purged.
  if (plan.others.empty()) {
    plan.max_purgeable_timestamp = std::numeric_limits<std::int64_t>::max();
  } else {
    plan.max_purgeable_timestamp = plan.overlap_min_timestamp.value_or(std::numeric_limits<std::int64_t>::min());
  }
  if (unflushed_min_timestamp) {
    plan.max_purgeable_timestamp = std::min(plan.max_purgeable_timestamp, *unflushed_min_timestamp);
  }
  plan.now_seconds = std::max<std::int64_t>(now_seconds, 0);

  if (const std::optional<std::int64_t> grace = gc_grace_seconds(table_options)) {
    plan.gc_before = plan.now_seconds - *grace;
  }

  auto expired = [&]() -> std::vector<std::filesystem::path> {
    if (!plan.gc_before) return {};
    const std::int64_t gc_before = *plan.gc_before;
    std::vector<std::optional<InputStatistics>> stats;
    for (const std::filesystem::path& p : selection) stats.push_back(read_input_statistics(p));
    std::int64_t floor = std::numeric_limits<std::int64_t>::max();
    if (!plan.others.empty()) {
      const std::optional<std::int64_t> others_min = min_input_statistic(other_paths);
      if (!others_min) return {};
      floor = *others_min;
    }
    if (unflushed_min_timestamp) floor = std::min(floor, *unflushed_min_timestamp);
    for (const auto& s : stats) {
      if (!s || !s->stats || !s->stats->min_timestamp) return {};
    }
    // A selected generation that may still hold live data bounds what the
    // others may shadow by its least write timestamp (STATS'; the header's
    // is only an encoding base, above data written before it).
    for (const auto& s : stats) {
      if (s->stats->max_local_deletion_time >= gc_before) floor = std::min(floor, *s->stats->min_timestamp);
    }
    std::vector<std::filesystem::path> out;
    for (size_t i = 0; i < selection.size(); ++i) {
      const TombstoneStats& t = *stats[i]->stats;
      if (t.max_timestamp != std::numeric_limits<std::int64_t>::min() && t.max_local_deletion_time < gc_before &&
          t.max_timestamp < floor) {
        out.push_back(selection[i]);
      }
    }
    return out;
  };
  plan.fully_expired = expired();

  const std::set<std::filesystem::path> gone(plan.fully_expired.begin(), plan.fully_expired.end());
  for (const std::filesystem::path& p : selection) {
    if (!gone.contains(p)) plan.merge_inputs.push_back(p);
  }
  // Something must be merged for an output to exist; the first expired
  // generation is merged (and removed with the others afterwards).
  if (plan.merge_inputs.empty() && !plan.fully_expired.empty()) plan.merge_inputs.push_back(plan.fully_expired.front());
  return plan;
}

}  // namespace hx

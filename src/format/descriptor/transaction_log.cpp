#include "format/descriptor/transaction_log.h"

#include <array>
#include <charconv>
#include <limits>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "base/crc32.h"
#include "base/debug_quote.h"
#include "base/text_lines.h"
#include "base/utf8_validation.h"

namespace hx {
namespace {

constexpr std::string_view kLogSuffix = ".log";
constexpr std::string_view kTxnMark = "txn_";

// What Java's regular expressions take as line terminators: "." matches
// none of them, so no log name holds one.
constexpr std::array<std::string_view, 5> kLineTerminators = {"\n", "\r", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"};

// The byte offset just after `count` code points from `at`; none when the
// text ends first.
std::optional<size_t> after_code_points(std::string_view text, size_t at, int count) {
  for (int i = 0; i < count; ++i) {
    if (at >= text.size()) return std::nullopt;
    const int length = utf8_sequence_length(static_cast<std::uint8_t>(text[at]));
    if (length == 0) return std::nullopt;
    at += static_cast<size_t>(length);
  }
  return at <= text.size() ? std::optional<size_t>(at) : std::nullopt;
}

// "txn_<operation>_<id>" from `at`: Cassandra's "txn_(.*)_(.*)".
bool txn_part_at(std::string_view core, size_t at) {
  if (at > core.size() || !core.substr(at).starts_with(kTxnMark)) return false;
  return core.substr(at + kTxnMark.size()).find('_') != std::string_view::npos;
}

// "<two characters>_txn_..." from `at`: Cassandra's ".{2}_" then the rest.
bool version_part_at(std::string_view core, size_t at) {
  const auto after = after_code_points(core, at, 2);
  return after && *after < core.size() && core[*after] == '_' && txn_part_at(core, *after + 1);
}

constexpr std::string_view kTypeNames[] = {"ADD", "REMOVE", "COMMIT", "ABORT"};

std::string_view type_name(TransactionRecordType type) { return kTypeNames[static_cast<int>(type)]; }

std::optional<TransactionRecordType> type_of(std::string_view text) {
  for (int i = 0; i < 4; ++i) {
    const std::string_view name = kTypeNames[i];
    if (text.size() != name.size()) continue;
    bool same = true;
    for (size_t j = 0; j < name.size() && same; ++j) {
      char c = text[j];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == name[j];
    }
    if (same) return static_cast<TransactionRecordType>(i);
  }
  return std::nullopt;
}

// Java's Long.parseLong / Integer.parseInt of ASCII text: an optional sign,
// then at least one digit, in range.
template <typename T>
std::optional<T> java_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
  if (magnitude > limit) return std::nullopt;
  if (!negative) return static_cast<T>(magnitude);
  return magnitude == limit ? std::numeric_limits<T>::min() : static_cast<T>(-static_cast<T>(magnitude));
}

void add_int_be(std::uint32_t& crc, std::uint32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                 static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  crc = crc32_ieee(bytes, crc);
}

// The checksum of a record as Cassandra keeps it: no path, time or count
// for COMMIT and ABORT, no time for ADD.
std::uint32_t record_checksum(TransactionRecordType type, std::string_view path, std::int64_t update_time,
                              std::int32_t file_count) {
  const bool has_file = type == TransactionRecordType::Add || type == TransactionRecordType::Remove;
  if (!has_file) path = {};
  const std::uint64_t time = type == TransactionRecordType::Remove ? static_cast<std::uint64_t>(update_time) : 0;
  std::uint32_t crc = crc32_ieee(utf8_bytes(path));
  crc = crc32_ieee(utf8_bytes(type_name(type)), crc);
  add_int_be(crc, static_cast<std::uint32_t>(time));
  add_int_be(crc, static_cast<std::uint32_t>(time >> 32));
  add_int_be(crc, has_file ? static_cast<std::uint32_t>(file_count) : 0);
  return crc;
}

// One line, as Cassandra's pattern
//   (add|remove|commit|abort):\[([^,]*),?([^,]*),?([^,]*)\]\[(\d*)\]
// (case-insensitive, the whole line) and its Long.parseLong and
// Integer.parseInt of the fields take it.
TransactionRecord parse_record(std::string_view line, int number) {
  TransactionRecord record;
  record.line = number;
  const auto unparsable = [&](std::string why) {
    record.type.reset();
    record.problem = std::move(why);
    return record;
  };
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return unparsable("no record type");
  const auto type = type_of(line.substr(0, colon));
  if (!type) return unparsable("no record type");
  std::string_view rest = line.substr(colon + 1);
  // "[<fields>][<digits>]": the final bracket pair holds digits only.
  if (!rest.starts_with('[') || !rest.ends_with(']')) return unparsable("no bracketed fields");
  const size_t open = rest.rfind('[');
  const std::string_view digits = rest.substr(open + 1, rest.size() - open - 2);
  if (open == 0 || rest[open - 1] != ']' ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return unparsable("no checksum");
  }
  const std::string_view fields = rest.substr(1, open - 2);
  const size_t first = fields.find(',');
  const size_t second = first == std::string_view::npos ? first : fields.find(',', first + 1);
  if (second != std::string_view::npos && fields.find(',', second + 1) != std::string_view::npos) {
    return unparsable("more than three fields");
  }
  const std::string_view path = fields.substr(0, first);
  const std::string_view time_text =
      first == std::string_view::npos ? std::string_view{} : fields.substr(first + 1, second - first - 1);
  const std::string_view count_text = second == std::string_view::npos ? std::string_view{} : fields.substr(second + 1);
  const auto time = java_integer<std::int64_t>(time_text);
  const auto count = java_integer<std::int32_t>(count_text);
  const auto checksum = java_integer<std::int64_t>(digits);
  if (!time || !count || !checksum) return unparsable("a field is not a number");
  record.type = *type;
  const bool has_file = *type == TransactionRecordType::Add || *type == TransactionRecordType::Remove;
  if (has_file) {
    record.path = std::string(path);
    const size_t slash = path.rfind('/');
    record.file_prefix = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    record.file_count = *count;
  }
  if (*type == TransactionRecordType::Remove) record.update_time = *time;
  const std::uint32_t expected = record_checksum(*type, path, *time, *count);
  if (static_cast<std::uint64_t>(*checksum) != expected) {
    record.problem = fmt::format("checksum {} should have been {}", *checksum, expected);
  }
  return record;
}

// Cassandra compares records by type, path, time and count as it keeps
// them, not by checksum: two COMMIT lines are the same record, and so are
// two lines it cannot parse. The key orders records so alike.
using RecordKey = std::tuple<int, std::string_view, std::int64_t, std::int32_t>;

RecordKey record_key(const TransactionRecord& record) {
  return {record.type ? static_cast<int>(*record.type) : -1, record.path, record.update_time, record.file_count};
}

}  // namespace

bool is_transaction_log_name(std::string_view name) {
  for (std::string_view t : kLineTerminators) {
    if (name.find(t) != std::string_view::npos) return false;
  }
  if (!name.ends_with(kLogSuffix) || !is_valid_utf8(name)) return false;
  const std::string_view core = name.substr(0, name.size() - kLogSuffix.size());
  if (txn_part_at(core, 0) || version_part_at(core, 0)) return true;
  // "<format>-<version>_": lower-case letters and a dash first.
  for (size_t i = 0; i < core.size() && core[i] >= 'a' && core[i] <= 'z'; ++i) {
    if (i + 1 < core.size() && core[i + 1] == '-' && version_part_at(core, i + 2)) return true;
  }
  return false;
}

Result<TransactionLog> parse_transaction_log(std::string_view text) {
  if (auto problem = find_utf8_problem(utf8_bytes(text))) {
    return fail(Error::corruption(fmt::format("not UTF-8 text: {}", describe_utf8_problem(*problem))));
  }
  TransactionLog log;
  int number = 0;
  const std::vector<std::string_view> lines = text_lines(text);
  log.records.reserve(lines.size());
  // The line of each record met so far, by its key (whose path points into
  // `log.records`, reserved above so that it never moves).
  std::map<RecordKey, int> seen;
  for (const std::string_view line : lines) {
    ++number;
    TransactionRecord& record = log.records.emplace_back(parse_record(line, number));
    const auto [earlier, fresh] = seen.emplace(record_key(record), number);
    if (!fresh) {
      log.records.pop_back();
      log.damage = fmt::format("line {} repeats line {}: {}", number, earlier->second, debug_quote(line));
      return log;
    }
    const bool final = record.final();
    if (final && number != static_cast<int>(lines.size())) {
      log.damage = fmt::format("line {} ends the transaction, yet more lines follow", number);
      return log;
    }
  }
  return log;
}

std::string transaction_record_text(TransactionRecordType type, std::string_view path, std::int64_t update_time,
                                    std::int32_t file_count) {
  const bool has_file = type == TransactionRecordType::Add || type == TransactionRecordType::Remove;
  if (!has_file) path = {};
  if (type != TransactionRecordType::Remove) update_time = 0;
  if (!has_file) file_count = 0;
  return fmt::format("{}:[{},{},{}][{}]", type_name(type), path, update_time, file_count,
                     record_checksum(type, path, update_time, file_count));
}

}  // namespace hx

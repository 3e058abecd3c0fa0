/*
 * Works out a table's schema from its SSTable generations, taking types from their headers and
 * filling in from sampled rows what the headers leave open. Both discover_table_schema members
 * lead into discover, which answers from the cache or opens the generations, merges their user
 * types, picks one generation to speak for the key and checks the others against it. It then names
 * the columns, samples rows through RowSampler and settles a type and a confidence for each
 * column, and to_table_schema turns that result into a validated schema. The order matters: header
 * texts are merged before they are compared, and names are fixed before sampling because samples
 * are found by column name. The cache is the state that calls share, and cache_mutex_ guards it.
 */
#include "engine/schema_discovery.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <span>
#include <utility>

#include "base/ascii_case.h"
#include "format/rows/column_value.h"
#include "format/values/partition_key_codec.h"
#include "sstable/row_decoder.h"
#include "sstable/scan.h"

namespace hx {
namespace {

// Below this share of agreeing samples a sampled type is doubtful.
constexpr double kLowConfidence = 0.7;
// An index is suggested for a column whose share of distinct values is above
// this, once it has more than kMinDistinctSamples samples.
constexpr double kDistinctShare = 0.7;
// worth_indexing tests with >=, so a column is judged from its 11th sample on: 8 distinct values
// of 11 make 0.727 and pass, 7 make 0.636 and do not.
constexpr size_t kMinDistinctSamples = 11;
// Cassandra's names for key columns a table never named: "key", "key2", ...
// and "column1", "column2", ...
constexpr std::string_view kPartitionKeyBase = "key";
constexpr std::string_view kClusteringBase = "column";

// The kinds that count as agreeing with an inferred type name.
bool sample_matches(const Value& v, std::string_view type_name) {
  // The whole type name is compared, so a List value agrees with "list" but not with "list<int>".
  // A kind with no case of its own never agrees, which lowers the column's confidence in discover.
  switch (v.kind()) {
    case Value::Kind::Boolean: return type_name == "boolean";
    case Value::Kind::Integer: return type_name == "int";
    case Value::Kind::BigInt: return type_name == "bigint";
    case Value::Kind::Float: return type_name == "double";
    case Value::Kind::Text: return type_name == "text";
    case Value::Kind::Blob: return type_name == "blob";
    case Value::Kind::Timestamp: return type_name == "timestamp";
    case Value::Kind::Uuid: return type_name == "uuid";
    case Value::Kind::List: return type_name == "list";
    case Value::Kind::Set: return type_name == "set";
    case Value::Kind::Map: return type_name == "map";
    case Value::Kind::Tuple: return type_name == "tuple";
    case Value::Kind::Udt: return type_name == "udt";
    default: return false;
  }
}

// The error with the generation's path in it, said once.
Error naming(const std::string& path, const Error& error) {
  const std::string text = error.to_string();
  // An error that already carries the path is passed on untouched, with its kind.
  if (text.find(path) != std::string::npos) return error;
  // A kind accepted here is kept and only its message gains the path. Other kinds become a storage
  // error around the full text, so a caller that branches on the kind sees storage for them.
  if (is_one_text_kind(error.kind())) return Error::make(error.kind(), fmt::format("{}: {}", path, error.message()));
  return Error::storage(fmt::format("{}: {}", path, text));
}

// Tries base plus a number until a name is free, and records it in used. The caller's next moves
// past the number taken, so a series never tries a number twice: with "column1" already in used,
// the first call gives "column2" and leaves next at 3. With bare_first, number 1 is the base
// alone; if a column is already called "key", the first partition key becomes "key2".
std::string unused_name(std::string_view base, bool bare_first, size_t& next, std::set<std::string>& used) {
  for (;; ++next) {
    std::string candidate = (bare_first && next == 1) ? std::string(base) : fmt::format("{}{}", base, next);
    if (used.insert(candidate).second) {
      ++next;
      return candidate;
    }
  }
}

// The key columns of one generation's header, in key order.
struct HeaderKeys {
  // These point into the column vector handed to keys_of, which must outlive them and must not be
  // resized.
  std::vector<const HeaderColumn*> partition;
  std::vector<const HeaderColumn*> clustering;
};

HeaderKeys keys_of(const std::vector<HeaderColumn>& columns) {
  HeaderKeys keys;
  for (const HeaderColumn& c : columns) {
    if (!c.is_key_column) continue;
    (c.is_clustering_column ? keys.clustering : keys.partition).push_back(&c);
  }
  // A key column without a position counts as 0, and the stable sort keeps header order among
  // equals. Columns A at 1, B with none and C at 0 come out as B, C, A.
  const auto by_position = [](const HeaderColumn* a, const HeaderColumn* b) {
    return a->key_position.value_or(0) < b->key_position.value_or(0);
  };
  std::stable_sort(keys.partition.begin(), keys.partition.end(), by_position);
  std::stable_sort(keys.clustering.begin(), keys.clustering.end(), by_position);
  return keys;
}

// Compares number, order, type text and direction of the key columns, and leaves names out. The
// type texts must already be merged, or a user type in the key that gained a field would make two
// generations of one table look different.
bool same_keys(const HeaderKeys& a, const HeaderKeys& b) {
  const auto same = [](const std::vector<const HeaderColumn*>& x, const std::vector<const HeaderColumn*>& y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (x[i]->column_type != y[i]->column_type || x[i]->is_reversed != y[i]->is_reversed) return false;
    }
    return true;
  };
  return same(a.partition, b.partition) && same(a.clustering, b.clustering);
}

// Text for the mismatch error: partition types A and B with a reversed clustering type C give "(A,
// B), C DESC".
std::string describe_keys(const HeaderKeys& keys) {
  std::string out = "(";
  for (size_t i = 0; i < keys.partition.size(); ++i) out += (i ? ", " : "") + keys.partition[i]->column_type;
  out += ")";
  for (const HeaderColumn* c : keys.clustering) out += fmt::format(", {}{}", c->column_type, c->is_reversed ? " DESC" : "");
  return out;
}

DiscoveredColumn declared_column(std::string name, const HeaderColumn& h, DiscoveredKind kind, std::uint64_t position) {
  DiscoveredColumn c;
  c.name = std::move(name);
  c.data_type = h.column_type;
  c.kind = kind;
  c.position = position;
  c.order = h.is_reversed ? ClusteringOrder::Desc : ClusteringOrder::Asc;
  // An empty type text in the header marks the column as Sampled, which makes discover take its
  // type from the values read.
  c.type_source = h.column_type.empty() ? TypeSource::Sampled : TypeSource::Header;
  return c;
}

// Values seen per column name, in the order they were read.
struct Samples {
  // Nulls are left out, so the vectors differ in length and the same index in two columns need not
  // mean the same row.
  std::map<std::string, std::vector<Value>> by_column;
  std::uint64_t rows = 0;
};

// The column names of one generation as discovery names them: its key
// columns by position, its other columns by their own names.
struct GenerationNames {
  // Holds one name per entry of key_columns, in the same order, when a header gave the key
  // structure. When the keys are guessed by name, key_columns stays empty.
  std::vector<std::string> partition;
  std::vector<std::string> clustering;
  std::vector<KeyColumn> key_columns;  // for decoding its partition keys
};

// Turns the partitions of one generation into samples per column. The key is decoded once per
// partition, and take adds its values again for each row it counts, so a partition of three rows
// gives three samples of each key column. Names, layout and samples are held by reference and must
// outlive the sampler.
class RowSampler {
 public:
  RowSampler(const GenerationNames& names, const ColumnLayout& layout, std::uint64_t limit, Samples& samples)
      : names_(names), layout_(layout), limit_(limit), samples_(samples) {}

  // False once the limit is reached.
  bool partition(const Partition& p) {
    key_values_.clear();
    // A key that does not decode is no error: it leaves no key values, and the partition's rows
    // are still sampled. The loop stops at the shorter of the decoded values and the names.
    if (auto decoded = decode_partition_key(p.key, names_.key_columns)) {
      for (size_t i = 0; i < decoded->size() && i < names_.partition.size(); ++i) {
        key_values_.emplace_back(names_.partition[i], std::move((*decoded)[i].second));
      }
    }
    if (p.static_row && !take(*p.static_row)) return false;
    for (const Unfiltered& u : p.unfiltereds) {
      // Only rows are taken from the list; its other entries are passed over and do not count
      // towards the limit.
      if (const Row* row = std::get_if<Row>(&u); row && !take(*row)) return false;
    }
    return true;
  }

  std::uint64_t taken() const { return taken_; }

 private:
  bool take(const Row& row) {
    // The limit is tested before a row is counted, so the refusal comes with the row after the
    // last one taken: a limit of 2 takes two rows and returns false on the third.
    if (taken_ >= limit_) return false;
    // A row deleted whole says nothing about its columns' types.
    if (row.cells.empty() && row.deletion) return true;
    // The row counts towards the limit even if all its values turn out null, so the limit bounds
    // the rows read and not the useful ones.
    ++taken_;
    bool any = false;
    const auto add = [&](const std::string& name, Value v) {
      if (v.is_null()) return;
      samples_.by_column[name].push_back(std::move(v));
      any = true;
    };
    for (const auto& [name, value] : key_values_) add(name, value);
    // A static row belongs to the whole partition and has no clustering values to add.
    if (!row.is_static) {
      for (size_t i = 0; i < row.clustering.size() && i < names_.clustering.size(); ++i) {
        add(names_.clustering[i], row.clustering[i]);
      }
    }
    // ColumnCells.column is an index into one of two lists, so the row's kind must pick the list
    // first; the wrong one would file values under another column's name.
    const std::vector<ColumnInfo>& columns = row.is_static ? layout_.statics : layout_.regular;
    const std::span<const Cell> cells(row.cells);
    for (const ColumnCells& cc : row.columns) {
      // Entries that point outside the layout or the cells are skipped. The range is tested by
      // subtraction because first + count could wrap around, and the test of first must come
      // before it to keep the subtraction from going below zero. With 5 cells and first 3, a count
      // of 2 passes and a count of 3 is skipped.
      if (cc.column >= columns.size() || cc.first > cells.size() || cc.count > cells.size() - cc.first) continue;
      add(columns[cc.column].name, column_value(columns[cc.column], cells.subspan(cc.first, cc.count)));
    }
    // Only rows that gave at least one value are counted here, so rows can be lower than taken_.
    if (any) ++samples_.rows;
    return true;
  }

  const GenerationNames& names_;
  const ColumnLayout& layout_;
  std::uint64_t limit_;
  Samples& samples_;
  std::uint64_t taken_ = 0;
  std::vector<std::pair<std::string, Value>> key_values_;
};

// Reads rows of one generation into the samples, at most `limit` of them.
Result<std::uint64_t> sample_generation(const SSTableReader& reader, const GenerationNames& names,
                                        std::uint64_t limit, Samples& samples) {
  HX_ASSIGN_OR_RETURN(const auto decoder, GenerationDecoder::create(reader));
  RowSampler sampler(names, decoder->layout(), limit, samples);
  bool full = false;
  auto walked = scan_partitions(reader, *decoder, ScanOptions{}, [&](Partition& p) -> Status {
    if (sampler.partition(p)) return {};
    full = true;
    // Returning an error is how the visitor ends the walk early. The flag set above marks it as a
    // wanted stop, so the check after the walk does not report it as a failure.
    return fail(Error::internal("sample complete"));
  });
  if (!walked && !full) return fail(walked.error());
  return sampler.taken();
}

// The column names as a header with no key structure suggests them: the
// first column and names that read like identifiers are partition keys, the
// second column and time-like names clustering columns.
bool looks_like_key_column(const std::string& name, std::uint64_t position) {
  // The first column is a key whatever its name. After that "key" may stand anywhere in the name,
  // while "id" must be the whole name or a "_id" ending: "user_id" matches, "paid" does not.
  if (position == 0) return true;
  const std::string lower = ascii_lower(name);
  return lower.find("key") != std::string::npos || lower == "id" || (lower.size() >= 3 && lower.ends_with("_id"));
}

// Used when no generation's header declares a partition key. The key test comes first, so a second
// column with a key-like name joins the partition key and not the clustering columns. For example
// "a", "user_id", "event_time", "note" give the partition key (a, user_id), the clustering column
// event_time and the regular column note.
void classify_by_name(std::vector<DiscoveredColumn> all, SchemaDiscoveryResult& out) {
  std::uint64_t p = 0;
  for (DiscoveredColumn& c : all) {
    c.position = p;
    const std::string lower = ascii_lower(c.name);
    if (looks_like_key_column(c.name, p)) {
      c.kind = DiscoveredKind::PartitionKey;
      out.partition_keys.push_back(std::move(c));
    } else if (p == 1 || lower.find("time") != std::string::npos || lower.find("date") != std::string::npos ||
               lower.find("order") != std::string::npos) {
      c.kind = DiscoveredKind::Clustering;
      out.clustering_keys.push_back(std::move(c));
    } else {
      c.kind = DiscoveredKind::Regular;
      out.columns.push_back(std::move(c));
    }
    ++p;
  }
  if (out.partition_keys.empty() && !out.columns.empty()) {
    out.partition_keys.push_back(std::move(out.columns.front()));
    out.partition_keys.back().kind = DiscoveredKind::PartitionKey;
    out.columns.erase(out.columns.begin());
  }
  // Positions within each group count from 0, as the schema's do.
  for (size_t i = 0; i < out.partition_keys.size(); ++i) out.partition_keys[i].position = i;
  for (size_t i = 0; i < out.clustering_keys.size(); ++i) out.clustering_keys[i].position = i;
  for (size_t i = 0; i < out.columns.size(); ++i) out.columns[i].position = i;
}

// Each collection or tuple value yields one candidate, typed by the most common type among its own
// elements, and the first candidate after sorting stands for the column. Values of other kinds are
// skipped, and a column without candidates gets no entry.
void detect_collections_from_samples(const std::string& column, const std::vector<Value>& sample,
                                     std::map<std::string, CollectionTypeInfo>& out) {
  std::vector<CollectionTypeInfo> candidates;
  for (const Value& v : sample) {
    CollectionTypeInfo info;
    if (const auto* list = v.get_if<Value::Kind::List>()) {
      info.kind = CollectionKind::List;
      info.element_type = most_common_type_name(*list);
    } else if (const auto* set = v.get_if<Value::Kind::Set>()) {
      info.kind = CollectionKind::Set;
      info.element_type = most_common_type_name(*set);
    } else if (const auto* map = v.get_if<Value::Kind::Map>()) {
      // Keys and values are split so that each side gets its own most common type.
      std::vector<Value> keys, values;
      for (const MapEntry& e : *map) {
        keys.push_back(e.key);
        values.push_back(e.value);
      }
      info.kind = CollectionKind::Map;
      info.key_type = most_common_type_name(keys);
      info.value_type = most_common_type_name(values);
    } else if (v.kind() == Value::Kind::Tuple) {
      info.kind = CollectionKind::Tuple;
    } else {
      continue;
    }
    candidates.push_back(std::move(info));
  }
  if (candidates.empty()) return;
  sort_collection_candidates(candidates);
  out[column] = std::move(candidates.front());
}

// Describes a user type from the first Udt value of a sampled column and ignores later values. The
// type is named after the column, so "address" gives "address_udt", and each field is recorded as
// text whatever its value holds. A type already listed under that name is left as it is.
void detect_udts_from_samples(const std::string& column, const std::vector<Value>& sample, const std::string& keyspace,
                              std::vector<DiscoveredUdt>& out) {
  const std::string name = column + "_udt";
  for (const Value& v : sample) {
    const auto* udt = v.get_if<Value::Kind::Udt>();
    if (!udt) continue;
    if (std::any_of(out.begin(), out.end(), [&](const DiscoveredUdt& u) { return u.name == name; })) return;
    DiscoveredUdt found{keyspace, name, {}};
    for (size_t i = 0; i < udt->fields.size(); ++i) {
      found.fields.push_back(DiscoveredUdtField{udt->fields[i].name, "text", i, true});
    }
    out.push_back(std::move(found));
    return;
  }
}

bool worth_indexing(const std::string& column, const std::vector<Value>& sample) {
  const std::string lower = ascii_lower(column);
  // "id" anywhere in the name is enough, so "width" qualifies as well, and the samples are then
  // not looked at.
  if (lower.find("id") != std::string::npos) return true;
  if (sample.size() >= kMinDistinctSamples) {
    // Each value is compared with all the distinct ones found so far, so the cost grows with the
    // square of the sample when most values differ. max_sample_rows keeps that in bounds.
    std::vector<const Value*> distinct;
    for (const Value& v : sample) {
      if (std::none_of(distinct.begin(), distinct.end(), [&](const Value* d) { return values_equal(*d, v); })) {
        distinct.push_back(&v);
      }
    }
    if (static_cast<double>(distinct.size()) / static_cast<double>(sample.size()) > kDistinctShare) return true;
  }
  if (lower.ends_with("_ref") || lower.find("email") != std::string::npos || lower.find("username") != std::string::npos) {
    return true;
  }
  return std::any_of(sample.begin(), sample.end(), [](const Value& v) { return v.kind() == Value::Kind::Uuid; });
}

}  // namespace

// Each key column is entered twice, in its key list with its position and again among all columns.
// Key types go in as discovered, while static and regular types read from a header pass through
// schema_type_text first. A result without a partition key is refused, since no valid schema can
// be built from it.
Result<TableSchema> SchemaDiscoveryResult::to_table_schema() const {
  if (partition_keys.empty()) {
    return fail(Error::schema(fmt::format("no partition key could be discovered for table {}.{} from {} SSTable(s)",
                                          keyspace, table, sstable_paths.size())));
  }
  TableSchema schema;
  schema.keyspace = keyspace;
  schema.table = table;
  for (const DiscoveredColumn& c : partition_keys) {
    schema.partition_keys.push_back(KeyColumn{c.name, c.data_type, c.position, {}});
    schema.columns.push_back(ColumnSchema{c.name, c.data_type, false, false, {}});
  }
  for (const DiscoveredColumn& c : clustering_keys) {
    schema.clustering_keys.push_back(ClusteringColumn{c.name, c.data_type, c.position, c.order, {}});
    schema.columns.push_back(ColumnSchema{c.name, c.data_type, false, false, {}});
  }
  for (const DiscoveredColumn& c : columns) {
    std::string type = c.data_type;
    // A sampled type is already a plain type name, so only header texts need converting.
    if (c.type_source == TypeSource::Header) {
      HX_ASSIGN_OR_RETURN(type, schema_type_text(c.data_type, keyspace));
    }
    schema.columns.push_back(ColumnSchema{c.name, std::move(type), true, c.kind == DiscoveredKind::Static, {}});
  }
  HX_TRY(schema.validate());
  // Header texts name their user types with their fields; a name alone stays
  // a name until the table's reads know the headers' user types.
  resolve_column_types(schema, nullptr);
  return schema;
}

// An empty clock is replaced by the system clock, so clock_ can be called without a test. The same
// clock gives the cache its ages and the result its discovery time.
SchemaDiscovery::SchemaDiscovery(Config config, DiscoveryConfig settings, std::shared_ptr<const Platform> platform,
                                 Clock clock)
    : config_(std::move(config)),
      settings_(settings),
      platform_(std::move(platform)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

// Files are opened through the callback, which discover calls only after a cache miss, so a cached
// answer opens none of them.
Result<SchemaDiscoveryResult> SchemaDiscovery::discover_table_schema(
    const std::string& keyspace, const std::string& table, const std::vector<std::string>& sstable_paths) const {
  return discover(keyspace, table, sstable_paths, [&](size_t i) -> Result<std::shared_ptr<const SSTableReader>> {
    auto reader = SSTableReader::open(sstable_paths[i], config_, platform_);
    if (!reader) return fail(naming(sstable_paths[i], reader.error()));
    return std::shared_ptr<const SSTableReader>(std::move(*reader));
  });
}

// Names given by the caller win over those in the first reader's header. With no readers and no
// names both stay empty, and the result has no columns, which to_table_schema then refuses.
Result<SchemaDiscoveryResult> SchemaDiscovery::discover_table_schema(
    const std::vector<std::shared_ptr<const SSTableReader>>& readers,
    const std::optional<SSTableKeyspaceTable>& names) const {
  std::vector<std::string> paths;
  for (const auto& r : readers) {
    if (!r) return fail(Error::invalid_input("schema discovery was handed no generation"));
    paths.push_back(r->path());
  }
  std::string keyspace;
  std::string table;
  if (names) {
    keyspace = names->keyspace;
    table = names->table;
  } else if (!readers.empty()) {
    keyspace = readers.front()->header().keyspace;
    table = readers.front()->header().table_name;
  }
  // The readers are already open, so the callback only hands them over. It refers to the caller's
  // vector, which is enough because discover does not keep it.
  return discover(keyspace, table, paths,
                  [&](size_t i) -> Result<std::shared_ptr<const SSTableReader>> { return readers[i]; });
}

Result<std::shared_ptr<const TableSchema>> SchemaDiscovery::discover_schema(
    const std::vector<std::shared_ptr<const SSTableReader>>& readers,
    const std::optional<SSTableKeyspaceTable>& names) const {
  HX_ASSIGN_OR_RETURN(const SchemaDiscoveryResult result, discover_table_schema(readers, names));
  HX_ASSIGN_OR_RETURN(TableSchema schema, result.to_table_schema());
  return std::make_shared<const TableSchema>(std::move(schema));
}

// The returned hook holds a plain pointer to this object, so the SchemaDiscovery must outlive
// every copy of the hook.
SchemaDiscoveryHook SchemaDiscovery::hook() const {
  return [this](const std::vector<std::shared_ptr<const SSTableReader>>& readers,
                const std::optional<SSTableKeyspaceTable>& names) { return discover_schema(readers, names); };
}

// Expired entries are counted too, because cached skips them without removing them.
std::size_t SchemaDiscovery::cached_tables() const {
  std::shared_lock lock(cache_mutex_);
  return cache_.size();
}

std::optional<SchemaDiscoveryResult> SchemaDiscovery::cached(const std::string& qualified,
                                                             const std::vector<std::string>& paths,
                                                             std::chrono::system_clock::time_point now) const {
  // Lookups share the lock, and the result is copied out before it is released, so a later store
  // cannot change what the caller holds.
  std::shared_lock lock(cache_mutex_);
  const auto it = cache_.find(qualified);
  if (it == cache_.end()) return std::nullopt;
  // A clock that went backwards makes the age unknown: discover again.
  if (now < it->second.stored_at) return std::nullopt;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - it->second.stored_at).count();
  // The age is cut to whole seconds: with a lifetime of 60, an entry 59.9 seconds old still serves
  // and one of 60 does not. A lifetime of 0 never gives a hit.
  if (static_cast<std::uint64_t>(age) >= settings_.cache_ttl_secs) return std::nullopt;
  // A refreshed set of generations may declare more columns.
  if (it->second.result.sstable_paths != paths) return std::nullopt;
  return it->second.result;
}

void SchemaDiscovery::store(const std::string& qualified, const SchemaDiscoveryResult& result) const {
  std::unique_lock lock(cache_mutex_);
  cache_[qualified] = CacheEntry{result, clock_()};
  // Storing a table again replaces its entry and does not grow the map. When a new table takes it
  // over the bound, a scan of all entries finds the one stored earliest and drops it.
  while (cache_.size() > kMaxDiscoveredTables) {
    auto oldest = cache_.begin();
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (it->second.stored_at < oldest->second.stored_at) oldest = it;
    }
    cache_.erase(oldest);
  }
}

// The callback must return the reader for paths[i]; it is called in order, once per path. Any
// failure returns before the result is stored, so failed discoveries are not cached and the next
// call tries again.
Result<SchemaDiscoveryResult> SchemaDiscovery::discover(
    const std::string& keyspace, const std::string& table, const std::vector<std::string>& paths,
    const std::function<Result<std::shared_ptr<const SSTableReader>>(size_t)>& open) const {
  const auto started = clock_();
  const std::string qualified = fmt::format("{}.{}", keyspace, table);
  if (settings_.enable_cache) {
    // A hit needs the same paths in the same order, not only the same table name.
    if (auto hit = cached(qualified, paths, started)) return std::move(*hit);
  }

  SchemaDiscoveryResult out;
  out.keyspace = keyspace;
  out.table = table;
  out.sstable_paths = paths;

  std::vector<std::shared_ptr<const SSTableReader>> readers;
  readers.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    HX_ASSIGN_OR_RETURN(auto reader, open(i));
    // Every table has a partition key, so a generation that declares no
    // column lost its serialization header.
    if (reader->header().columns.empty()) {
      std::string why;
      for (const std::string& w : reader->warnings()) why += "; " + w;
      return fail(Error::corruption(
          fmt::format("{}: the generation declares no column to discover table {} from{}", paths[i], qualified, why)));
    }
    readers.push_back(std::move(reader));
  }

  // A user type that gained fields is declared with fewer of them by the
  // generations written before: every generation's columns are read with
  // each type's longest field list, as Cassandra reads old values with its
  // current type.
  auto merged = merged_user_types(declared_types_of(readers), keyspace);
  if (!merged) return fail(Error::schema(fmt::format("table {}: {}", qualified, merged.error().message())));
  // Key lists and column lists below keep pointers into these vectors. A map does not move its
  // entries when others are added, but the vectors themselves must not change once this loop is
  // done.
  std::map<const SSTableReader*, std::vector<HeaderColumn>> declared;
  for (const auto& r : readers) {
    std::vector<HeaderColumn>& columns = declared[r.get()];
    columns = r->header().columns;
    for (HeaderColumn& c : columns) {
      auto text = merged_type_text(c.column_type, keyspace, *merged);
      if (!text) {
        return fail(Error::schema(
            fmt::format("table {}: column '{}' of {}: {}", qualified, c.name, r->path(), text.error().message())));
      }
      // From here on each type is compared in its merged form. If an older generation knows a user
      // type with fields a and b and a newer one with a, b and c, both now read a, b, c and count
      // as equal.
      c.column_type = std::move(*text);
    }
  }

  // The newest generation with key columns speaks for the table; the others
  // must agree with it, or they are not generations of one table.
  const SSTableReader* reference = nullptr;
  HeaderKeys reference_keys;
  for (const auto& r : readers) {
    HeaderKeys keys = keys_of(declared.at(r.get()));
    // A generation without partition key columns cannot speak for the table, and the loop below
    // does not check it either.
    if (keys.partition.empty()) continue;
    // Of generations 3, 7 and 5 the reference is 7. On equal numbers the one given first stays.
    if (reference == nullptr || r->generation() > reference->generation()) {
      reference = r.get();
      reference_keys = std::move(keys);
    }
  }
  // This needs a second pass, because the reference is known only once all generations have been
  // seen.
  for (const auto& r : readers) {
    const HeaderKeys keys = keys_of(declared.at(r.get()));
    if (reference == nullptr || keys.partition.empty() || same_keys(keys, reference_keys)) continue;
    return fail(Error::schema(fmt::format(
        "the generations given as table {} do not share one primary key: {} has key types {}, {} has {}", qualified,
        reference->path(), describe_keys(reference_keys), r->path(), describe_keys(keys))));
  }

  // Static and regular columns: every column a generation declares, the
  // newest declaration of each first.
  std::vector<const SSTableReader*> order;
  // The reference's declaration of a column wins over the others. The rest follow in the order
  // given, not by generation number, so between two of them the one given first wins.
  if (reference) order.push_back(reference);
  for (const auto& r : readers) {
    if (r.get() != reference) order.push_back(r.get());
  }
  std::vector<std::pair<const HeaderColumn*, const SSTableReader*>> plain;
  // Collects the names of the declared columns so that the key names made up below cannot collide
  // with them.
  std::set<std::string> used;
  for (const SSTableReader* r : order) {
    for (const HeaderColumn& h : declared.at(r)) {
      // Key columns are left out only when a reference exists. Without one they stay in, so that
      // classify_by_name sees every declared column.
      if (reference && h.is_key_column) continue;
      const auto seen = std::find_if(plain.begin(), plain.end(), [&](const auto& p) { return p.first->name == h.name; });
      if (seen == plain.end()) {
        plain.emplace_back(&h, r);
        used.insert(h.name);
      } else if (seen->first->column_type != h.column_type || seen->first->is_static != h.is_static) {
        // A conflicting declaration is a warning and not an error; the column keeps the type and
        // kind seen first.
        out.warnings.push_back(DiscoveryWarning{
            fmt::format("column '{}' is declared as {}{} in {} and as {}{} in {}; the first is used", h.name,
                        seen->first->column_type, seen->first->is_static ? " static" : "", seen->second->path(),
                        h.column_type, h.is_static ? " static" : "", r->path()),
            h.name});
      }
    }
  }

  // Key names: the header has none to give.
  GenerationNames reference_names;
  if (reference) {
    size_t next = 1;
    for (size_t i = 0; i < reference_keys.partition.size(); ++i) {
      std::string name = unused_name(kPartitionKeyBase, true, next, used);
      out.partition_keys.push_back(
          declared_column(name, *reference_keys.partition[i], DiscoveredKind::PartitionKey, i));
      // The sampler must use the same names as the result's columns, because settle finds a
      // column's samples by name.
      reference_names.partition.push_back(name);
      reference_names.key_columns.push_back(KeyColumn{name, reference_keys.partition[i]->column_type, i, {}});
    }
    next = 1;
    for (size_t i = 0; i < reference_keys.clustering.size(); ++i) {
      std::string name = unused_name(kClusteringBase, false, next, used);
      out.clustering_keys.push_back(declared_column(name, *reference_keys.clustering[i], DiscoveredKind::Clustering, i));
      reference_names.clustering.push_back(std::move(name));
    }
    // Static and regular columns share one count, in the order in which they were first seen.
    std::uint64_t position = 0;
    for (const auto& [h, r] : plain) {
      out.columns.push_back(
          declared_column(h->name, *h, h->is_static ? DiscoveredKind::Static : DiscoveredKind::Regular, position++));
    }
  } else {
    std::vector<DiscoveredColumn> all;
    // The kind and position given here are placeholders that classify_by_name overwrites.
    for (const auto& [h, r] : plain) all.push_back(declared_column(h->name, *h, DiscoveredKind::Regular, 0));
    classify_by_name(std::move(all), out);
  }

  // Samples, generation by generation in the given order, until enough rows.
  Samples samples;
  std::uint64_t taken = 0;
  for (const auto& r : readers) {
    // The row limit is shared by all generations. With a limit of 100 and 70 rows taken from the
    // first, the second may give 30, and if it does the third is not read.
    if (taken >= settings_.max_sample_rows) break;
    // The reference's names and key types serve for the other generations too, since any that
    // declares different key types was refused above.
    GenerationNames names = reference_names;
    if (!reference) {
      for (const DiscoveredColumn& c : out.partition_keys) names.partition.push_back(c.name);
    }
    auto n = sample_generation(*r, names, settings_.max_sample_rows - taken, samples);
    if (!n) return fail(naming(r->path(), n.error()));
    taken += *n;
  }
  out.rows_sampled = samples.rows;

  // Types: declared ones stand; the samples say the rest.
  const auto settle = [&](DiscoveredColumn& c) -> Status {
    const auto it = samples.by_column.find(c.name);
    // Inference takes its input over, so it works on a copy: the confidence count and the
    // collection, user type and index steps below still read the originals.
    std::vector<Value> sample = it == samples.by_column.end() ? std::vector<Value>{} : it->second;
    const size_t n = sample.size();
    auto inferred = inferencer_.infer_column_type(std::move(sample));
    // A failed inference does not stop discovery; the declared type text stands in for the
    // inferred name.
    c.inferred = inferred ? std::move(*inferred) : InferredType{c.data_type, {}, {}, {}, {}, {}, {}};
    // A declared type is not weighed against the samples, so it has full confidence even when no
    // row was read. A header type that cannot be converted to CQL ends the discovery.
    if (c.type_source == TypeSource::Header) {
      c.confidence = 1.0;
      HX_ASSIGN_OR_RETURN(c.cql_type, header_type_to_cql(c.data_type));
      return {};
    }
    size_t agreeing = 0;
    if (it != samples.by_column.end()) {
      for (const Value& v : it->second) agreeing += sample_matches(v, c.inferred.type_name) ? 1 : 0;
    }
    // The share of samples that agree with the inferred type: 6 of 10 give 0.6, which is below
    // kLowConfidence. A column without samples gets 0.0, which also avoids dividing by zero.
    c.confidence = n == 0 ? 0.0 : static_cast<double>(agreeing) / static_cast<double>(n);
    c.data_type = c.inferred.type_name;
    c.cql_type = c.inferred.type_name;
    return {};
  };
  for (auto* group : {&out.partition_keys, &out.clustering_keys, &out.columns}) {
    for (DiscoveredColumn& c : *group) {
      if (auto settled = settle(c); !settled) {
        return fail(Error::schema(fmt::format("table {}: column '{}': {}", qualified, c.name,
                                              settled.error().to_string())));
      }
    }
  }

  // Holds pointers into the three groups, so no column may be added to or removed from them after
  // this point.
  std::vector<const DiscoveredColumn*> all;
  for (const auto* group : {&out.partition_keys, &out.clustering_keys, &out.columns}) {
    for (const DiscoveredColumn& c : *group) all.push_back(&c);
  }
  if (settings_.detect_udts) {
    std::set<std::string> seen;
    for (const DiscoveredColumn* c : all) {
      if (c->type_source == TypeSource::Sampled) {
        if (const auto it = samples.by_column.find(c->name); it != samples.by_column.end()) {
          detect_udts_from_samples(c->name, it->second, keyspace, out.user_types);
        }
        continue;
      }
      HX_ASSIGN_OR_RETURN(auto udts, user_types_in(c->data_type, keyspace));
      for (DiscoveredUdt& u : udts) {
        // A user type used by several columns is listed once, as first met.
        if (seen.insert(u.name).second) out.user_types.push_back(std::move(u));
      }
    }
    // Sorting by name makes the list independent of the order of the columns.
    std::sort(out.user_types.begin(), out.user_types.end(),
              [](const DiscoveredUdt& a, const DiscoveredUdt& b) { return a.name < b.name; });
  }
  if (settings_.detect_collections) {
    for (const DiscoveredColumn* c : all) {
      if (c->type_source == TypeSource::Header) {
        if (auto info = parse_collection_type(c->cql_type)) out.collection_types[c->name] = std::move(*info);
      } else if (const auto it = samples.by_column.find(c->name); it != samples.by_column.end()) {
        detect_collections_from_samples(c->name, it->second, out.collection_types);
      }
    }
  }
  if (settings_.detect_indexes) {
    // This walks the samples and not the columns, so a column that gave no value is not suggested
    // even if its name would qualify. Key columns are considered as well.
    for (const auto& [column, sample] : samples.by_column) {
      if (worth_indexing(column, sample)) out.index_candidates.push_back(IndexCandidate{column + "_idx", column});
    }
  }

  // How far the types can be trusted: keys and non-key columns count,
  // clustering columns (always typed by their comparator) do not.
  size_t counted = 0;
  size_t doubtful = 0;
  for (const auto* group : {&out.partition_keys, &out.columns}) {
    for (const DiscoveredColumn& c : *group) {
      ++counted;
      doubtful += c.confidence < kLowConfidence ? 1 : 0;
    }
  }
  // The half is rounded down: of 5 counted columns, 3 doubtful ones give Low, 1 or 2 give Medium
  // and none gives High. A single doubtful column gives Low, as 1 is above 0.
  if (counted == 0 || doubtful > counted / 2) {
    out.confidence = ConfidenceLevel::Low;
  } else {
    out.confidence = doubtful == 0 ? ConfidenceLevel::High : ConfidenceLevel::Medium;
  }
  // Only static and regular columns get a warning; a doubtful partition key shows in its own
  // confidence and in the overall level.
  for (const DiscoveredColumn& c : out.columns) {
    if (c.confidence < kLowConfidence) {
      out.warnings.push_back(DiscoveryWarning{
          fmt::format("Low confidence type inference for column '{}': {:.2f}", c.name, c.confidence), c.name});
    }
  }

  const auto finished = clock_();
  out.discovered_at = finished;
  // If the clock went backwards the duration is 0, because a negative count cast to unsigned would
  // become a huge number.
  out.discovery_millis =
      finished < started
          ? 0
          : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(finished - started).count());
  if (settings_.enable_cache) store(qualified, out);
  return out;
}

Result<std::shared_ptr<const TableSchema>> discover_table_schema(
    const std::vector<std::shared_ptr<const SSTableReader>>& readers,
    const std::optional<SSTableKeyspaceTable>& names) {
  DiscoveryConfig settings;
  // The discovery object lives only for this call, so a cached result could never be used again.
  settings.enable_cache = false;
  // No platform is needed here: it is used for opening paths, and these readers are already open.
  const SchemaDiscovery discovery(Config::default_config(), settings, nullptr);
  return discovery.discover_schema(readers, names);
}

}  // namespace hx

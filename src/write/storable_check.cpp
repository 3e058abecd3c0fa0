/*
 * Checks that the values and times of a mutation can be written and read back.
 * StorableCheck::create resolves the schema into a layout and indexes its columns by name; check
 * then walks the mutation's times, clustering values, range bounds and operations, looking each
 * column up there. check_value settles simple kinds directly and encodes and decodes the rest.
 * That trial goes through the member buffer scratch_, so one object must not run two checks at
 * once.
 */
#include "write/storable_check.h"

#include <fmt/format.h>

#include "base/utf8_validation.h"
#include "format/rows/row_encoder.h"
#include "format/values/value_encoder.h"

namespace hx::write {
namespace {

using K = CqlType::Kind;
using VK = Value::Kind;

// Searches nested type arguments as well, so map<text, frozen<list<time>>> counts. For columns the
// answer is kept at creation, which spares values of other types the walk through their elements.
bool type_holds_time(const CqlType& type) {
  if (type.kind == K::Time) return true;
  for (const CqlType& arg : type.args) {
    if (type_holds_time(arg)) return true;
  }
  return false;
}

// The first time of day outside the day anywhere in `v`: a reader has no
// time to show for it (Cassandra refuses one in a statement).
const std::int64_t* time_outside_day(const Value& v) {
  // The result points into `v` itself, so it must be used while the value is alive; null means
  // that no bad time was found. Containers are searched depth first and the search stops at the
  // first hit.
  switch (v.kind()) {
    case VK::Time: {
      const std::int64_t& t = v.get<VK::Time>();
      // The day is half open: 0 and kNanosPerDay - 1 pass, while -1 and kNanosPerDay are returned.
      return t < 0 || t >= kNanosPerDay ? &t : nullptr;
    }
    case VK::Frozen: return time_outside_day(*v.get<VK::Frozen>());
    case VK::List:
    case VK::Set:
    case VK::Tuple:
      for (const Value& e : v.kind() == VK::List ? v.get<VK::List>()
                            : v.kind() == VK::Set ? v.get<VK::Set>()
                                                  : v.get<VK::Tuple>()) {
        if (const auto* t = time_outside_day(e)) return t;
      }
      return nullptr;
    case VK::Map:
      for (const MapEntry& e : v.get<VK::Map>()) {
        if (const auto* t = time_outside_day(e.key)) return t;
        if (const auto* t = time_outside_day(e.value)) return t;
      }
      return nullptr;
    case VK::Udt:
      for (const UdtField& f : v.get<VK::Udt>().fields) {
        // A field without a value has nothing to look into.
        if (!f.value) continue;
        if (const auto* t = time_outside_day(*f.value)) return t;
      }
      return nullptr;
    default: return nullptr;
  }
}

Status check_time(std::optional<std::uint32_t> t, std::string_view what) {
  // An absent time passes, and the limit itself is still accepted. Above it, nb_local_time is
  // called just for its error.
  if (!t || *t <= kNbMaxLocalTime) return {};
  return fail(nb_local_time(*t, what).error());
}

}  // namespace

Result<StorableCheck> StorableCheck::create(const TableSchema& schema, std::shared_ptr<const UdtRegistry> udts) {
  StorableCheck out;
  out.udts_ = std::move(udts);
  out.keyspace_ = schema.keyspace;
  HX_ASSIGN_OR_RETURN(ColumnLayout layout, ColumnLayout::build(nullptr, &schema, out.udts_.get(), out.keyspace_));
  // The layout lives on the heap because columns_ holds pointers to its types and column infos.
  // Moving the StorableCheck then moves the owning pointer and leaves those addresses valid.
  out.layout_ = std::make_unique<ColumnLayout>(std::move(layout));
  const ColumnLayout& l = *out.layout_;
  for (std::size_t i = 0; i < l.partition_key_names.size() && i < l.partition_key_types.size(); ++i) {
    // The time flag can stay false: check passes neither clustering values nor cell writes under a
    // partition key's name to check_value.
    out.columns_[l.partition_key_names[i]] = Column{&l.partition_key_types[i], nullptr, Role::PartitionKey, false};
  }
  for (const ClusteringInfo& c : l.clustering) {
    out.columns_[c.name] = Column{&c.type, nullptr, Role::Clustering, type_holds_time(c.type)};
  }
  for (const auto* group : {&l.regular, &l.statics}) {
    // Cells alone carry their ColumnInfo, which check_element needs to tell sets, user types and
    // other complex columns apart.
    for (const ColumnInfo& c : *group) out.columns_[c.name] = Column{&c.type, &c, Role::Cell, type_holds_time(c.type)};
  }
  return out;
}

Status StorableCheck::check_value(const CqlType& type, const Value& value, bool holds_time, std::string_view what) {
  // Nothing is written for a null: the writer makes a tombstone, or no cell.
  if (value.is_null_unwrapped()) return {};
  // This must precede the fixed-width shortcut below, which would otherwise let a time pass
  // without its range being looked at.
  if (holds_time) {
    if (const std::int64_t* t = time_outside_day(value)) {
      return fail(Error::invalid_input(
          fmt::format("{}: the time {} ns is outside the day (0 to {} ns)", what, *t, kNanosPerDay - 1)));
    }
  }
  // A time's range is checked above.
  if (is_plain_fixed_width(type, value)) return {};
  // Text and blobs are written as their bytes, and read back as they are
  // but for text's UTF-8 check: the reader's check is made on the value.
  if (value.kind() == VK::Blob && type.kind == K::Blob) return {};
  // These kinds skip the trial encoding, as valid UTF-8 is the one condition their bytes must
  // meet.
  if (value.kind() == VK::Text && (type.kind == K::Text || type.kind == K::Varchar || type.kind == K::Ascii)) {
    if (is_valid_utf8(std::string_view(value.get<VK::Text>()))) return {};
    return fail(Error::invalid_input(
        fmt::format("{}: the value would be written as bytes no reader reads back (text that is not UTF-8)", what)));
  }
  const ValueDecodeContext context{udts_.get(), keyspace_};
  scratch_.clear();
  // The buffer is lent to the writer and taken back afterwards, so its memory can serve the next
  // value. Taking it back comes before the status is tested, so that a failed encoding returns it
  // as well.
  ByteWriter encoded(std::move(scratch_));
  const Status appended = append_cassandra_value(type, value, context, encoded, what);
  scratch_ = encoded.take();
  HX_TRY(appended);
  // What counts is that decoding succeeds; the decoded value is not compared with the original.
  if (auto read = decode_cassandra_value(type, scratch_, context, what); !read) {
    return fail(Error::invalid_input(
        fmt::format("{}: the value would be written as bytes no reader reads back ({})", what, read.error().message())));
  }
  return {};
}

Status StorableCheck::check_element(const Column& column, const CellOperation::WriteComplexElement& e) {
  const std::string_view what = e.column;
  HX_TRY(check_time(e.local_deletion_time, what));
  // Key columns have no info and simple columns no elements, so for both the time check above is
  // all there is.
  if (column.info == nullptr || column.info->complex == ComplexKind::None) return {};
  const ColumnInfo& info = *column.info;
  const ValueDecodeContext context{udts_.get(), keyspace_};
  // The path is decoded before deleted elements are let go, so a tombstone with an unreadable path
  // is refused too.
  HX_ASSIGN_OR_RETURN(const Value path, decode_cassandra_value(info.path_type, e.cell_path, context, what));
  if (!e.value || e.deleted) return {};
  const CqlType* value_type = &info.value_type;
  // A set's element is its path, which has just been decoded, so no separate value remains to
  // check.
  if (info.complex == ComplexKind::Set) return {};
  if (info.complex == ComplexKind::Udt) {
    // For a user type the path holds the field's position as a smallint. With three fields, 0 to 2
    // select a type, while -1 and 3 are refused before field_types is indexed.
    const auto* index = path.get_if<VK::SmallInt>();
    if (index == nullptr || *index < 0 || static_cast<std::size_t>(*index) >= info.field_types.size()) {
      return fail(Error::invalid_input(fmt::format("{}: a cell names no field of its user type", what)));
    }
    value_type = &info.field_types[static_cast<std::size_t>(*index)];
  }
  // The flag is worked out for the element's own type, since the column's covers the whole type:
  // in a map<time, text> the column holds a time but its values do not.
  return check_value(*value_type, *e.value, type_holds_time(*value_type), what);
}

Status StorableCheck::check(const Mutation& m) {
  // The expiration time counts only when the mutation has a TTL; without one an empty time is
  // passed, which succeeds.
  HX_TRY(check_time(m.ttl ? m.local_expiration_time : std::nullopt, "expiration time"));
  HX_TRY(check_time(m.local_deletion_time, "deletion time"));
  // Values of the clustering and of range bounds go into rows and markers.
  auto check_clustering = [&](const Clustering& values) -> Status {
    for (const auto& [name, v] : values) {
      const auto it = columns_.find(name);
      // Names that are unknown or not clustering columns are passed over here, not refused.
      if (it == columns_.end() || it->second.role != Role::Clustering) continue;
      HX_TRY(check_value(*it->second.type, v, it->second.holds_time, name));
    }
    return {};
  };
  if (m.clustering_key) HX_TRY(check_clustering(m.clustering_key->values));
  // Both ends are checked, as each bound carries clustering values of its own.
  for (const RangeTombstone& rt : m.range_tombstones) {
    HX_TRY(check_clustering(rt.start.clustering));
    HX_TRY(check_clustering(rt.end.clustering));
  }
  for (const CellOperation& op : m.operations) {
    // Stays null for operations that leave no value to check below. Deletions have just their time
    // checked, and check_element handles a complex element completely.
    const std::string* name = nullptr;
    const Value* value = nullptr;
    if (const auto* w = std::get_if<CellOperation::Write>(&op.op)) {
      name = &w->column;
      value = &w->value;
    } else if (const auto* t = std::get_if<CellOperation::WriteWithTtl>(&op.op)) {
      HX_TRY(check_time(t->local_expiration_time, t->column));
      name = &t->column;
      value = &t->value;
    } else if (const auto* d = std::get_if<CellOperation::DeleteColumn>(&op.op)) {
      HX_TRY(check_time(d->local_deletion_time, d->column));
    } else if (const auto* c = std::get_if<CellOperation::DeleteComplexColumn>(&op.op)) {
      HX_TRY(check_time(c->local_deletion_time, c->column));
    } else if (const auto* e = std::get_if<CellOperation::WriteComplexElement>(&op.op)) {
      const auto it = columns_.find(e->column);
      if (it != columns_.end()) HX_TRY(check_element(it->second, *e));
    }
    if (name == nullptr) continue;
    const auto it = columns_.find(*name);
    // A column the table lacks is the flush's refusal to name; the key
    // columns' writes are the row's liveness, their values the keys'.
    if (it == columns_.end() || it->second.role != Role::Cell) continue;
    HX_TRY(check_value(*it->second.type, *value, it->second.holds_time, *name));
  }
  return {};
}

}  // namespace hx::write
